// The unmount and mount windows against a scripted privileged shell and a
// made-up mount listing: which lines they send, when they close, what they
// report, and that no command of theirs still runs once they have closed.

#include "core/gOstrelleGlobals.h"
#include "platform/MountQueries.h"
#include "platform/Platform.h"
#include "shell/ShellSupport.h"
#include "shell/mount/gDriveMountWindow.h"
#include "shell/mount/gDriveUnmountWindow.h"
#include "shell/testing/gScriptedShell.h"
#include "windowkit/gCanvasButton.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Drives both windows without real disks by letting a fixture play the operating system.
// Constructor returns only once a window has closed, so a test sets up the made-up state first,
// runs Constructor, then reads the window's result and the recorded commands. Each command the
// scripted shell runs goes to Respond, which edits the mounted list, and the listing is built
// afresh from that list whenever a window asks. Success therefore follows from the listing
// changing. Hooks and timers act on a window while Constructor is still waiting.
class FakeMounts : public platform::MountQueries {
public:
    // A nonzero value makes the windows use disktool; tests set 0 to get the plain umount and
    // mount lines instead.
    int pid = 77;
    QStringList mounted;  // BSD names, in mount order
    // Returned whatever disk is asked about, so a test fills in the slices of the one disk it
    // uses.
    QString slices;
    int arbitrationPid() override { return pid; }
    QString mountListing() override
    {
        // The root volume is listed even when nothing else is mounted, so the windows have to pick
        // their device out of a listing that is never empty.
        QString listing = QStringLiteral("/dev/disk0s2 on / (hfs, local, journaled)\n");
        for (const QString& name : mounted)
            listing += QStringLiteral("/dev/") + name + QStringLiteral(" on /Volumes/") + name
                + QStringLiteral(" (hfs, local)\n");
        return listing;
    }
    QString sliceListing(const QString&) override { return slices; }
    platform::MountCommandWords words() override
    {
        // disktool comes as a bare word and as a full path: unmount and repair lines use the
        // first, the first mount line the second. Respond matches on "disktool -m", which both
        // forms contain.
        return {QStringLiteral("disktool"),  QStringLiteral("/usr/sbin/disktool"), QStringLiteral("fsck_hfs"),
                QStringLiteral("/Volumes/"), QStringLiteral("hfs"),                QStringLiteral("msdos")};
    }
};

// The device a command names as its last word.
QString LastWord(const QString& command)
{
    // Trimmed first, since a trailing space would make the last section empty. "umount
    // /dev/disk2s3" and "disktool -p disk2s3" both give "disk2s3", while "fsck_hfs -p
    // /dev/rdisk2s1" gives "rdisk2s1".
    QString word = command.trimmed().section(QLatin1Char(' '), -1);
    if (word.startsWith(QLatin1String("/dev/")))
        word = word.mid(5);
    return word;
}

// Holds the made-up system's state for one test. The factory and hooks installed in the windows
// are static and point back into this object, so TearDown has to clear them before it goes away.
class MountWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One application serves all tests in the process. argc and argv are static because
        // QApplication keeps referring to them after its constructor returns.
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "mount_windows";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        ASSERT_TRUE(dir.isValid());
        platform::testing::SetPreferencesFolder(dir.path());
        // Without the root setting, lines start with "sudo " and end by dropping the sudo
        // credentials; AsRoot turns both off.
        Global_SetCommandPrefixes(false);
        Shell_WipeRootPass();
        mounts = std::make_shared<FakeMounts>();
        platform::testing::SetMountQueries(mounts);
        auto factory = [this](QObject* parent) -> gPrivilegedShell* {
            auto* shell = new gScriptedShell(parent);
            // Copied when the shell is made, so AsRoot must come before Constructor. The blocks
            // function is looked up for each command instead.
            shell->Root = root;
            shell->Responder = [this](const QString& command) { return Respond(command); };
            // An empty std::function throws when called, hence the check first; tests that leave
            // it unset block nothing.
            shell->Blocks = [this](const QString& command) { return blocks && blocks(command); };
            shells.push_back(shell);
            return shell;
        };
        gDriveUnmountWindow::SetShellFactoryForTesting(factory);
        gDriveMountWindow::SetShellFactoryForTesting(factory);
    }
    void TearDown() override
    {
        gDriveUnmountWindow::SetShellFactoryForTesting(nullptr);
        gDriveMountWindow::SetShellFactoryForTesting(nullptr);
        gDriveUnmountWindow::SetOpenedHookForTesting(nullptr);
        gDriveMountWindow::SetOpenedHookForTesting(nullptr);
        platform::testing::SetMountQueries(nullptr);
        platform::testing::SetPreferencesFolder(std::nullopt);
        Global_SetCommandPrefixes(false);
        Shell_WipeRootPass();
    }
    // Switches the scripted shell and the command prefixes together, so that the lines sent match
    // the rights the shell has.
    void AsRoot()
    {
        root = true;
        Global_SetCommandPrefixes(true);
    }

    // What the made-up system does for each command the windows run.
    QList<QByteArray> Respond(const QString& command)
    {
        // Recorded before any effect and without "sudo ", so a command that is refused as busy
        // still shows up here. Lines() keeps the prefix.
        run << command;
        const QString device = LastWord(command);
        if ((command.contains(QLatin1String("disktool -p")) || command.contains(QLatin1String("disktool -u"))
             || command.startsWith(QLatin1String("umount")))
            && !busy.contains(device)) {
            // Takes out the device and its slices. The added "s" keeps numbers apart: unmounting
            // disk1 removes disk1s2 but leaves disk10s2. A slice name such as disk2s1 removes just
            // itself and not disk2s10.
            mounted().erase(std::remove_if(mounted().begin(), mounted().end(),
                                           [&](const QString& m) {
                                               return m == device || m.startsWith(device + QLatin1Char('s'));
                                           }),
                            mounted().end());
        }
        // A volume that needs repair ignores this until fsck_hfs has run on it. Plain mount
        // commands have no effect here, so nothing gets mounted when arbitration is missing.
        if (command.contains(QLatin1String("disktool -m")) && mountable.contains(device)
            && !(needsRepair.contains(device) && !repaired.contains(device)))
            mounted() << device;
        // The repair names the raw device, so the leading "r" is dropped to make the name
        // comparable with needsRepair and with the later mount command.
        if (command.contains(QLatin1String("fsck_hfs -p")))
            repaired << device.mid(1);  // "rdisk2s3"
        return {};
    }
    // Refers to the object made in SetUp, even if a test installs another one.
    QStringList& mounted() { return mounts->mounted; }

    // The commands sent, with their "sudo " prefixes: the windows' lines cut
    // at ";" as the scripted bash runs them.
    QStringList Lines() const { return shells.LinesWritten(); }
    bool AnyShellRunning() const { return shells.AnyRunning(); }

    QTemporaryDir dir;
    std::shared_ptr<FakeMounts> mounts;
    gScriptedShellList shells;
    bool root = false;
    std::function<bool(const QString&)> blocks;
    // Names are without "/dev/", as LastWord returns them. Tests fill busy, mountable and
    // needsRepair; Respond fills run and repaired.
    QStringList run, busy, mountable, needsRepair, repaired;
};

TEST_F(MountWindows, UnmountOfADeviceThatIsNotMountedSucceedsAtTheFirstPoll)
{
    gDriveUnmountWindow window;
    QElapsedTimer clock;
    clock.start();
    window.Constructor(QStringLiteral("disk2s3"));
    EXPECT_TRUE(window.success);
    // Well below the 14 seconds that a failing unmount waits at least, so this tells an early poll
    // from the deadline.
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_EQ(window.commands, QStringLiteral("sudo disktool -p disk2s3 ; sudo -k ; exit"));
    EXPECT_EQ(window.StaticText1->text(), QStringLiteral("disk2s3"));
    EXPECT_FALSE(AnyShellRunning());
    // The icon in its normal look, taking no mouse input.
    EXPECT_TRUE(window.gCanvasButton1->flag_enabled);
    EXPECT_FALSE(window.gCanvasButton1->isEnabled());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Unmount"));
}

TEST_F(MountWindows, WholeDiskUnmountsItsSlicesLastFirstThenTheDisk)
{
    AsRoot();
    // Listed in ascending order, so the expected line shows that the window reverses it. disk2s2
    // is not mounted and still gets its command.
    mounts->slices = QStringLiteral("/dev/disk2s1\n/dev/disk2s2\n/dev/disk2s3\n");
    mounted() << QStringLiteral("disk2s1") << QStringLiteral("disk2s3") << QStringLiteral("disk10s1");
    gDriveUnmountWindow window;
    window.Constructor(QStringLiteral("disk2"));
    EXPECT_TRUE(window.success);
    EXPECT_EQ(window.commands, QStringLiteral("disktool -p disk2s3 ; disktool -p disk2s2 ; disktool -p disk2s1 ; "
                                              "disktool -u disk2 ; exit"));
    ASSERT_GE(run.size(), 4) << run.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(run.mid(0, 4), (QStringList{QStringLiteral("disktool -p disk2s3"), QStringLiteral("disktool -p disk2s2"),
                                          QStringLiteral("disktool -p disk2s1"), QStringLiteral("disktool -u disk2")}));
    // disk10's volume stays mounted and does not count for disk1 or disk2.
    EXPECT_EQ(mounted(), QStringList{QStringLiteral("disk10s1")});
    EXPECT_FALSE(AnyShellRunning());
}

TEST_F(MountWindows, DiskOneIsFreeWhileDiskTenStaysMounted)
{
    // "disk1" is the beginning of "disk10s2", and that volume is busy. A plain prefix comparison
    // would go on finding it in the listing and fail at the deadline.
    mounted() << QStringLiteral("disk10s2") << QStringLiteral("disk1s2");
    mounts->slices = QStringLiteral("/dev/disk1s2\n");
    busy << QStringLiteral("disk10s2");
    gDriveUnmountWindow window;
    window.Constructor(QStringLiteral("disk1"));
    EXPECT_TRUE(window.success);
    EXPECT_TRUE(mounted().contains(QStringLiteral("disk10s2")));
}

TEST_F(MountWindows, BusyVolumeFailsAtTheDeadlineAndItsCommandIsEndedFirst)
{
    AsRoot();
    mounted() << QStringLiteral("disk4s2");
    // Keeps the volume in the listing even though the command is recorded, so the polls never see
    // it gone.
    busy << QStringLiteral("disk4s2");
    // The unmount never returns, as on a volume whose file stays open.
    blocks = [](const QString& command) { return command.contains(QLatin1String("disktool -p")); };
    gDriveUnmountWindow window;
    QElapsedTimer clock;
    clock.start();
    window.Constructor(QStringLiteral("disk4s2"));
    EXPECT_FALSE(window.success);
    // The lower bound shows that the window waited out its time instead of giving up at once.
    EXPECT_GE(clock.elapsed(), 14000);
    ASSERT_FALSE(shells.isEmpty());
    EXPECT_TRUE(run.contains(QStringLiteral("disktool -p disk4s2")));
    EXPECT_FALSE(AnyShellRunning()) << "the window closed while its unmount still ran";
}

TEST_F(MountWindows, WithoutArbitrationTheBashStaysOpenUntilTheWindowEndsIt)
{
    mounts->pid = 0;
    mounted() << QStringLiteral("disk2s3");
    gDriveUnmountWindow window;
    window.Constructor(QStringLiteral("disk2s3"));
    // This line has no "exit", so bash would wait for more input after umount; the window has to
    // end it once the listing is free of the device.
    EXPECT_EQ(window.commands, QStringLiteral("sudo umount /dev/disk2s3"));
    EXPECT_TRUE(window.success) << run.join(QLatin1Char('|')).toStdString() << " / "
                                << Lines().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(run.contains(QStringLiteral("umount /dev/disk2s3")));
    EXPECT_TRUE(Lines().contains(QStringLiteral("sudo umount /dev/disk2s3")));
    EXPECT_FALSE(AnyShellRunning());
}

TEST_F(MountWindows, RefusedNamesRunNothing)
{
    // One name that would add a second command to the line, one given as a path, and one empty.
    for (const QString& name : {QStringLiteral("disk2s3 ; reboot"), QStringLiteral("/dev/disk2"), QString()}) {
        shells.clear();
        gDriveUnmountWindow unmount;
        unmount.Constructor(name);
        EXPECT_FALSE(unmount.success) << name.toStdString();
        EXPECT_TRUE(unmount.commands.isEmpty());
        // Constructor returned without starting its polling or its deadline, so nothing can fire
        // later on a refused name.
        EXPECT_FALSE(unmount.Timer1.isActive());
        EXPECT_FALSE(unmount.Timer2.isActive());
        gDriveMountWindow mount;
        mount.Constructor(name);
        EXPECT_FALSE(mount.success);
        EXPECT_FALSE(mount.Timer_Closer.isActive());
        // A shell object may have been made; what counts is that it never started a bash.
        for (const auto& shell : shells)
            EXPECT_EQ(shell->BashesStarted(), 0) << name.toStdString();
    }
    EXPECT_TRUE(run.isEmpty());
}

TEST_F(MountWindows, CommandWordsThatCouldChangeALineRunNothing)
{
    class OddWords final : public FakeMounts {
    public:
        platform::MountCommandWords words() override
        {
            auto w = FakeMounts::words();
            // The space would split the path into two words on a bash line. The mount window's
            // first line uses the other, well-formed path, but its repair line uses this word, so
            // it must refuse as well.
            w.disktool = QStringLiteral("/opt/odd folder/disktool");
            return w;
        }
    };
    auto odd = std::make_shared<OddWords>();
    odd->mounted << QStringLiteral("disk2s3");
    platform::testing::SetMountQueries(odd);
    gDriveUnmountWindow unmount;
    unmount.Constructor(QStringLiteral("disk2s3"));
    EXPECT_FALSE(unmount.success);
    gDriveMountWindow mount;
    mount.Constructor(QStringLiteral("disk2s3"));
    for (const auto& shell : shells)
        EXPECT_EQ(shell->BashesStarted(), 0);
    EXPECT_TRUE(run.isEmpty());
}

TEST_F(MountWindows, CancelGestureEndsTheUnmountWithFailure)
{
    AsRoot();
    mounted() << QStringLiteral("disk3s1");
    busy << QStringLiteral("disk3s1");
    // The hook is the way in while Constructor has not returned. The window is the timer's
    // context, so the key press is dropped if the window is destroyed first.
    gDriveUnmountWindow::SetOpenedHookForTesting([](gDriveUnmountWindow* w) {
        QTimer::singleShot(700, w, [w] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Period, Qt::ControlModifier, QStringLiteral("."));
            QApplication::sendEvent(w, &press);
        });
    });
    gDriveUnmountWindow window;
    QElapsedTimer clock;
    clock.start();
    window.Constructor(QStringLiteral("disk3s1"));
    EXPECT_FALSE(window.success);
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST_F(MountWindows, CloseBoxEndsTheUnmountWithFailure)
{
    mounted() << QStringLiteral("disk3s1");
    // Without this the unmount could succeed before the close arrives, and the failure would prove
    // nothing.
    busy << QStringLiteral("disk3s1");
    gDriveUnmountWindow::SetOpenedHookForTesting(
        [](gDriveUnmountWindow* w) { QTimer::singleShot(300, w, [w] { w->close(); }); });
    gDriveUnmountWindow window;
    window.Constructor(QStringLiteral("disk3s1"));
    EXPECT_FALSE(window.success);
    EXPECT_FALSE(AnyShellRunning());
}

TEST_F(MountWindows, MountOfAVolumeThatMountsSucceedsAtTheFirstCheck)
{
    mountable << QStringLiteral("disk2s3");
    gDriveMountWindow window;
    window.Constructor(QStringLiteral("disk2s3"));
    EXPECT_TRUE(window.success);
    EXPECT_EQ(window.StaticText1->text(), QStringLiteral("/dev/disk2s3"));
    EXPECT_TRUE(window.gCanvasButton1->flag_enabled);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Mount"));
    EXPECT_TRUE(Lines().contains(QStringLiteral("sudo /usr/sbin/disktool -m disk2s3 ; sudo -k ; exit")))
        << Lines().join(QLatin1Char('|')).toStdString();
    // The first line already mounted the volume, so the repair must not be started.
    EXPECT_FALSE(run.join(QLatin1Char('|')).contains(QLatin1String("fsck_hfs")));
}

TEST_F(MountWindows, AlreadyMountedWholeDiskCountsItsSlices)
{
    AsRoot();
    // The whole disk is not in mountable, so its mount command changes nothing; success comes from
    // the slice that is already listed.
    mounted() << QStringLiteral("disk2s1");
    gDriveMountWindow window;
    window.Constructor(QStringLiteral("disk2"));
    EXPECT_TRUE(window.success);
    EXPECT_TRUE(Lines().contains(QStringLiteral("/usr/sbin/disktool -m disk2 ; exit")));
}

TEST_F(MountWindows, VolumeThatMountsOnlyAfterItsRepair)
{
    AsRoot();
    mountable << QStringLiteral("disk2s1");
    // The first mount command has no effect. The repair line then adds disk2s1 to repaired, and
    // the mount command after it on the same line puts the volume in the listing.
    needsRepair << QStringLiteral("disk2s1");
    mounted() << QStringLiteral("disk2s10");  // a longer number does not count
    gDriveMountWindow window;
    window.Constructor(QStringLiteral("disk2s1"));
    EXPECT_TRUE(window.success);
    EXPECT_TRUE(Lines().contains(QStringLiteral("fsck_hfs -p /dev/rdisk2s1 ; disktool -m disk2s1 ; exit")))
        << Lines().join(QLatin1Char('|')).toStdString();
    // One shell for the first mount line and one for the repair line.
    EXPECT_EQ(shells.size(), 2);
    EXPECT_FALSE(AnyShellRunning());
}

TEST_F(MountWindows, SlowRepairIsEndedWhenTheClosingTimerFires)
{
    AsRoot();
    // disk6s2 is not mountable either, so the first mount fails and the window reaches the repair,
    // which then never returns.
    blocks = [](const QString& command) { return command.contains(QLatin1String("fsck_hfs")); };
    gDriveMountWindow window;
    QElapsedTimer clock;
    clock.start();
    window.Constructor(QStringLiteral("disk6s2"));
    EXPECT_FALSE(window.success);
    EXPECT_GE(clock.elapsed(), 9000);
    EXPECT_TRUE(run.join(QLatin1Char('|')).contains(QLatin1String("fsck_hfs -p /dev/rdisk6s2")));
    EXPECT_FALSE(AnyShellRunning()) << "the window closed while the repair still ran";
}

TEST_F(MountWindows, WithoutArbitrationTheMountsAreTriedInTurn)
{
    mounts->pid = 0;
    AsRoot();
    gDriveMountWindow window;
    window.Constructor(QStringLiteral("disk2s3"));
    EXPECT_TRUE(Lines().contains(
        QStringLiteral("mkdir /Volumes/disk2s3 ; mount -t hfs /dev/disk2s3 /Volumes/disk2s3 || "
                       "mount -t msdos /dev/disk2s3 /Volumes/disk2s3 || mount /dev/disk2s3 /Volumes/disk2s3 ; exit")))
        << Lines().join(QLatin1Char('|')).toStdString();
    // Nothing mounts it here: the repair line follows, and the timer ends it.
    EXPECT_FALSE(window.success);
}

// File > Close's shortcut closes either window while its command still runs:
// at once with success false, and only once that command has been ended.
TEST_F(MountWindows, CtrlWClosesEitherWindowMidJobWithFailure)
{
    AsRoot();
    mounted() << QStringLiteral("disk3s1");
    // Both windows' lines contain this word, so either job is still running when the shortcut
    // arrives.
    blocks = [](const QString& command) { return command.contains(QLatin1String("disktool")); };
    auto pressCtrlW = [](QDialog* w) {
        // A shortcut works only in the active window, and activation can take a while. The timer
        // repeats until the window is active, and as its child it goes away with it.
        auto* press = new QTimer(w);
        QObject::connect(press, &QTimer::timeout, w, [w, press] {
            if (!w->isActiveWindow()) {
                w->activateWindow();
                return;
            }
            // Stopped before the key is sent, since the key closes the window and must not be sent
            // twice.
            press->stop();
            QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
        });
        press->start(300);
    };
    for (bool mountWindow : {false, true}) {
        SCOPED_TRACE(mountWindow ? "mount" : "unmount");
        // Emptied each round, so that the mount round cannot pass on the unmount round's commands.
        run.clear();
        QElapsedTimer clock;
        clock.start();
        // Starts as true, so the check below passes only if the window itself reported failure.
        bool success = true;
        if (mountWindow) {
            mountable << QStringLiteral("disk4s1");
            gDriveMountWindow::SetOpenedHookForTesting([&](gDriveMountWindow* w) { pressCtrlW(w); });
            gDriveMountWindow window;
            window.Constructor(QStringLiteral("disk4s1"));
            success = window.success;
        } else {
            gDriveUnmountWindow::SetOpenedHookForTesting([&](gDriveUnmountWindow* w) { pressCtrlW(w); });
            gDriveUnmountWindow window;
            window.Constructor(QStringLiteral("disk3s1"));
            success = window.success;
        }
        EXPECT_FALSE(success);
        // Below both waits seen in the other tests, 14 seconds for a busy unmount and 9 for a slow
        // repair.
        EXPECT_LT(clock.elapsed(), 7000) << "closed by its deadline, not by the shortcut";
        EXPECT_TRUE(run.join(QLatin1Char('|')).contains(QLatin1String("disktool"))) << "closed before its job ran";
        EXPECT_FALSE(AnyShellRunning());
    }
}

} // namespace
