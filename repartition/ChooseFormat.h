#pragma once
// The scheme chooser of Rebuild: two radio buttons (the Apple partition map,
// the GUID partition table), Show Help, Cancel and OK. Used as a function:
// construct, call Constructor(scheme, parent) (preselects the scheme's
// button, shows the sheet modally within parent, returns when it closed),
// then read `result` (OK pressed) and `form` (0 Apple, 1 GUID).

#include <QDialog>

class QGroupBox;
class QLabel;
class QRadioButton;
class gCanvasButton;

class ChooseFormat : public QDialog {
    Q_OBJECT
public:
    explicit ChooseFormat(QWidget* parent = nullptr);

    bool result = false;
    qint32 form = 0;

    void Constructor(const QString& scheme, QWidget* parent);
    // Constructor up to showing the sheet (tests show it themselves).
    void Prepare(const QString& scheme);

    QLabel* StaticText1 = nullptr;
    QRadioButton* format[2] = {nullptr, nullptr};
    QGroupBox* GroupBox1 = nullptr;
    gCanvasButton* buttons[3] = {nullptr, nullptr, nullptr};
    QLabel* caption[3] = {nullptr, nullptr, nullptr};

    void buttons_Action(int index);

public slots:
    // Escape and the close box do not end the sheet: only its buttons do.
    void reject() override {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
