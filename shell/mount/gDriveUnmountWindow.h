#pragma once
// The unmount window: unmounts, as root, every volume of a whole disk or the
// volume of one partition, and tells its caller whether the device is free.
// Used as a function: construct, call Constructor(disk) (shows the window
// modally and returns when it has closed), then read `success`.
//
// The verdict comes from the system's mount listing, polled twice a second;
// the commands' own output is never read. The window closes at the latest
// 15 s after its creation, and only once its shell's bash has ended (see
// gDriveVolumeWindow).

#include "shell/mount/gDriveVolumeWindow.h"

#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class gDriveUnmountWindow : public gDriveVolumeWindow {
    Q_OBJECT
public:
    explicit gDriveUnmountWindow(QWidget* parent = nullptr);
    ~gDriveUnmountWindow() override;

    void Constructor(const QString& disk);

    QString commands;
    QTimer Timer1;   // the poll, every 500 ms
    QTimer Timer2;   // the deadline, 15 s after creation
    QPointer<gPrivilegedShell> gAuthenticatedShell1;

    // Test seams: the shell each new window owns, and a call made once the
    // window is shown modally.
    static void SetShellFactoryForTesting(ShellFactory factory);
    static void SetOpenedHookForTesting(std::function<void(gDriveUnmountWindow*)> hook);

protected:
    void showEvent(QShowEvent* event) override;
    void StopTimers() override;

private:
    void Timer1_Action();
    void Timer2_Action();
    void gAuthenticatedShell1_ReadyToStart();
    void gCanvasButton1_Open();
    void Poll();
};
