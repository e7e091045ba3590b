#pragma once
// The unmount window: unmounts, as root, every volume of a whole disk or the
// volume of one partition, and tells its caller whether the device is free.
// Used as a function: construct, call Constructor(disk) (shows the window
// modally and returns when it has closed), then read `success`.
//
// The verdict comes from the system's mount listing, polled twice a second;
// the commands' own output is never read. The window closes at the latest
// 15 s after its creation. Before it closes it ends its shell's bash and
// whatever still runs in it, so that no unmount command outlives the window
// and touches the disk while the caller works on it.

#include "shell/mount/gDriveMountCommands.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QGroupBox;
class QLabel;
class QProgressBar;
class gCanvasButton;
class gPrivilegedShell;

class gDriveUnmountWindow : public QDialog {
    Q_OBJECT
public:
    explicit gDriveUnmountWindow(QWidget* parent = nullptr);
    ~gDriveUnmountWindow() override;

    void Constructor(const QString& disk);

    QString thedisk;
    bool success = false;
    QString commands;

    QGroupBox* GroupBox1 = nullptr;
    gCanvasButton* gCanvasButton1 = nullptr;
    QLabel* StaticText1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QTimer Timer1;   // the poll, every 500 ms
    QTimer Timer2;   // the deadline, 15 s after creation
    QPointer<gPrivilegedShell> gAuthenticatedShell1;

    // Test seams: the shell each new window owns (default: the authenticated
    // shell), and a call made once the window is shown modally.
    using ShellFactory = std::function<gPrivilegedShell*(QObject* parent)>;
    static void SetShellFactoryForTesting(ShellFactory factory);
    static void SetOpenedHookForTesting(std::function<void(gDriveUnmountWindow*)> hook);

    // The user's cancel request (Control-period, Command-period on Mac OS X):
    // the next poll closes the window with success false.
    bool UserCancelled() const { return cancelRequested_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

public slots:
    void reject() override;

private:
    void Timer1_Action();
    void Timer2_Action();
    void gAuthenticatedShell1_ReadyToStart();
    void gCanvasButton1_Open();
    void Poll();
    // Closes the window once its shell's bash has ended, ending it first.
    void CloseWindow();
    void FinishClose();
    void Refuse();

    bool cancelRequested_ = false;
    bool closing_ = false;
    bool finished_ = false;
    QTimer closeFallback_;
};
