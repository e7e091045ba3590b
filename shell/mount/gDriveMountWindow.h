#pragma once
// The mount window: mounts one device as root (a partition, or a whole disk
// whose volumes are to come back) and tells its caller whether the device
// then shows in the system's mount listing. When the first attempt does not
// show there, the volume is repaired (fsck_hfs -p) and mounted once more.
// Used as a function: construct, call Constructor(disk), read `success`.
//
// A closing timer ends the window 10 s after the first shell became ready
// (10 s after creation when it never does), and only once its shells'
// bashes have ended (see gDriveVolumeWindow).

#include "shell/mount/gDriveMountCommands.h"
#include "shell/mount/gDriveVolumeWindow.h"

#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class gDriveMountWindow : public gDriveVolumeWindow {
    Q_OBJECT
public:
    explicit gDriveMountWindow(QWidget* parent = nullptr);
    ~gDriveMountWindow() override;

    void Constructor(const QString& disk);

    QTimer Timer_Closer;        // 10 s, restarted when the first shell is ready
    QPointer<gPrivilegedShell> gAuthenticatedShell1;  // the mount attempt
    QPointer<gPrivilegedShell> gAuthenticatedShell2;  // the repair and second attempt
    QTimer Timer_Shell2Check;   // one tick, 2 s after the second bash ended
    QTimer Timer_Shell1Check;   // one tick, 2 s after the first bash ended

    // Test seams, as the unmount window's: the shells each new window owns
    // (called twice, first and second shell), and a call once shown.
    static void SetShellFactoryForTesting(ShellFactory factory);
    static void SetOpenedHookForTesting(std::function<void(gDriveMountWindow*)> hook);

protected:
    void showEvent(QShowEvent* event) override;
    void StopTimers() override;

private:
    void Timer_Closer_Action();
    void gAuthenticatedShell1_Done();
    void gAuthenticatedShell1_ReadyToStart();
    void gCanvasButton1_Open();
    void gAuthenticatedShell2_Done();
    void gAuthenticatedShell2_ReadyToStart();
    void Timer_Shell2Check_Action();
    void Timer_Shell1Check_Action();

    gDriveCommandWords words_;
};
