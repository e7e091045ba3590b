#pragma once
// The progress sheet of the repartition window: a line of text and a bar, no
// buttons, shown window-modal over the repartition window while an edit
// chain runs, so the window takes no input meanwhile. Only the window's
// Progress_ methods change it; it closes only when the window closes it.

#include <QDialog>

class QLabel;
class QProgressBar;

class PartitionProgressWindow : public QDialog {
    Q_OBJECT
public:
    explicit PartitionProgressWindow(QWidget* parent);

    QLabel* StaticText1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;

    // Closes the sheet for good (the window's Progress_Close).
    void CloseSheet();

public slots:
    // Escape and the close box do nothing: the chain closes the sheet.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool closing_ = false;
};
