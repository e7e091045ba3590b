#pragma once
// The resize dialog: asks for the new size of one volume. Used as a function:
// construct, call Constructor (runs the boundary query in the dialog's own
// privileged shell, shows the dialog as a sheet of its parent, returns when it
// has closed), then read success, Value_Changed, Value_NewBlocks,
// Value_TotalBlocks, Value_EmbedOffset and Value_Defrag. It writes nothing to
// the disk.
//
// The query is the engine's boundary mode for an "Apple HFS" volume and an
// echoed line of the same form for any other (its whole entry in use, so it
// can only grow). The engine's sectors are turned into device blocks at once:
// every Value_ size is in the device blocks in which the caller writes the
// partition entry, on 512- and 4096-byte devices alike.
//
// A boundary line that cannot be right (a negative, zero or too large size,
// more used than the total, a wrapper offset off the device's blocks), or an
// engine line that reports a problem on the volume ("FATALDISKERROR:",
// "ERROR,"), refuses the resize: Start stays disabled and the dialog says why.
//
// The dialog closes only once its shell's bash has ended: a query still
// running is interrupted first (it only reads the volume).

#include "dialogs/gDriveResizeArithmetic.h"
#include "windowkit/gJobWindow.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QSlider;
class gCanvasButton;
class gPrivilegedShell;

class gDriveResizeVolumeWindow : public QDialog, public gJobWindowSeams<gDriveResizeVolumeWindow> {
    Q_OBJECT
public:
    explicit gDriveResizeVolumeWindow(QWidget* parent = nullptr);
    ~gDriveResizeVolumeWindow() override;

    void Constructor(const QString& volume, double additional, double blockSize, double length,
                     const QString& typeCaption, QWidget* parent);

    // The dialog's properties (sizes in device blocks).
    double Value_Max = 0;
    bool success = false;
    bool Value_Changed = false;
    double Value_Megs = 0;
    bool autoaction = false;
    QString thedrive;
    double Value_Additional = 0;
    QStringList List_Commands;
    qint32 Value_BlockSize = 0;
    double Value_EmbedOffset = 0;
    double Value_LastUsed = 0;
    double Value_UsedBlocks = 0;
    double Value_TotalBlocks = 0;
    bool Value_Defrag = false;
    double Value_NewBlocks = 0;
    QString Value_Type;
    bool closing = false;
    // The volume's allocation block in 512-byte sectors, 0 when not known.
    qint64 Value_AllocationSectors = 0;
    // Why the resize is refused ("" while it is not): shown once, keeps Start
    // disabled.
    QString Value_Refusal;

    // The form.
    QGroupBox* GroupBox1[2] = {};
    QSlider* Size_Slider = nullptr;
    QLabel* StaticText1[2] = {};
    QLineEdit* Size_EditField = nullptr;
    gCanvasButton* buttons[3] = {};  // 0 Start, 1 Close, 2 Show Help
    QLabel* caption[3] = {};
    QPointer<gPrivilegedShell> gAuthenticatedShell1;

    void Size_Slider_ValueChanged();
    void Size_EditField_LostFocus();
    // As the user types: a size above the largest one becomes the largest at
    // once (shown in the field), and the slider follows the field.
    void Size_EditField_TextEdited();
    void Size_EditField_KeyDown();
    void buttons_Open(int index);
    void buttons_Action(int index);
    void gAuthenticatedShell1_ReadyToStart();
    void gAuthenticatedShell1_GotLine(const QByteArray& line);
    void gAuthenticatedShell1_Done();

    // The boundary query for this volume, or "" when the volume's name is
    // not a device name (nothing is then sent).
    static QString BoundaryQuery(const QString& volume, const QString& typeCaption, double length,
                                 qint32 blockSize);

public slots:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReadBoundaries(const QByteArray& line);
    void Refuse(const QString& why);
    void CloseWith(bool start);
    void CloseRules();
    void FinishClose();

    qint64 lastUsedBlock_ = -1;  // the engine's lastusedblock line, -1 before it
    gCloseWait* closeWait_ = nullptr;
    QTimer refusalTimer_;
};
