// The defragment window against a scripted privileged shell whose engine
// prints transcripts: the three runs and their lines, the pause answers, the
// end of a run in every way it can end, and what `success` says then.

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "defrag/gDriveDefragmentWindow.h"
#include "platform/MountQueries.h"
#include "platform/Platform.h"
#include "shell/ShellSupport.h"
#include "shell/mount/gDriveMountWindow.h"
#include "shell/mount/gDriveUnmountWindow.h"
#include "shell/testing/gScriptedShell.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gDialogWindow.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kVolume = QStringLiteral("disk5s2");
const QRgb kFreeColour = qRgb(0x38, 0x37, 0x3F);
const QRgb kUsedColour = qRgb(0xD1, 0xA5, 0xDE);
const QRgb kMovedColour = qRgb(0xE8, 0xF4, 0x7E);

// The volume is mounted until an unmount line names it.
class VolumeMounts : public platform::MountQueries {
public:
    bool mounted = true;
    int arbitrationPid() override { return 77; }
    QString mountListing() override
    {
        return mounted ? QStringLiteral("/dev/") + kVolume + QStringLiteral(" on /Volumes/Data (hfs, local)\n")
                       : QString();
    }
    QString sliceListing(const QString&) override { return QString(); }
    platform::MountCommandWords words() override
    {
        return {QStringLiteral("disktool"),  QStringLiteral("/usr/sbin/disktool"), QStringLiteral("fsck_hfs"),
                QStringLiteral("/Volumes/"), QStringLiteral("hfs"),                QStringLiteral("msdos")};
    }
};

// An engine of 2,048 blocks: header, a map whose first 110 blocks and 64
// blocks at 1,000 are used, and a defragment told as segments, a pause
// between two of them.
struct Engine {
    QList<QByteArray> header = {"Extentor,GetBitMap,firstunusedblock,110", "Extentor,GetBitMap,lastusedblock,1064",
                                "VDB,signature,482b", "VDB,totalBlocks,2048", "VDB,freeBlocks,1874",
                                "VDB,nextAllocation,198"};
    QList<QByteArray> map;
    QList<QList<QByteArray>> segments;
    QStringList answers;  // what the window typed at the pauses
    int segment = 0;
    bool stopped = false;

    Engine()
    {
        QByteArray bytes(256, '\0');
        for (int b = 0; b < 110; ++b)
            bytes[b / 8] = static_cast<char>(bytes[b / 8] | (0x80 >> (b % 8)));
        for (int b = 1000; b < 1064; ++b)
            bytes[b / 8] = static_cast<char>(bytes[b / 8] | (0x80 >> (b % 8)));
        map = {"Extentor,GetBitMap,firstunusedblock,110", "Extentor,GetBitMap,lastusedblock,1064", "Bitmap,Length,256",
               "", "Bitmap,Content," + bytes.toHex()};
        segments = {{"Extentor,GetBitMap,firstunusedblock,110", "Extentor,GetBitMap,lastusedblock,1064",
                     "PROGRESS,Processing the extents btree,1,2,1,2", "PROGRESS,Processing the catalog btree,5,10,1,5",
                     "DATA,AnalyseBitmap,USEDBLOCKS,174,FREEBLOCKS,1874,TOTALBLOCKS,2048",
                     "PROGRESS,DefragToStart,1000,110,174,40", "Progress,UpdateExtent,7,110,40,1000,40", "datafork",
                     ""},
                    {"PROGRESS,DefragToStart,1040,150,174,24", "Progress,UpdateExtent,8,150,24,1040,24",
                     "DATA,DefragToStart,Completed"}};
    }

    static bool Is(const QString& command, const char* mode)
    {
        return command.contains(QLatin1String("Extentor /dev/r") + kVolume + QLatin1Char(' ') + QLatin1String(mode));
    }
    QList<QByteArray> Segment()
    {
        QList<QByteArray> out = segments.value(segment);
        ++segment;
        if (segment < segments.size())
            out << "PAUSE,DefragToStart,Continue?";
        return out;
    }
    QList<QByteArray> Respond(const QString& command)
    {
        if (Is(command, "2"))
            return header;
        if (Is(command, "3"))
            return map;
        if (Is(command, "9"))
            return Segment();
        return {};
    }
    bool Blocks(const QString& command) const
    {
        return Is(command, "9") && !stopped && segment < segments.size();
    }
    QList<QByteArray> Answer(const QString& typed)
    {
        answers << typed;
        if (typed.trimmed() != QLatin1String("0")) {
            stopped = true;  // the engine writes its bitmap and ends, saying nothing
            return {};
        }
        return Segment();
    }
};

class DefragWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        platform::testing::SetPreferencesFolder(dir.path());
        platform::testing::SetSupportFolder(QStringLiteral("/opt/support/"));
        Global_SetCommandPrefixes(false);
        Shell_WipeRootPass();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        mounts = std::make_shared<VolumeMounts>();
        platform::testing::SetMountQueries(mounts);
        auto volumeShells = [this](QObject* parent) -> gPrivilegedShell* {
            auto* shell = new gScriptedShell(parent);
            shell->Responder = [this](const QString& command) {
                volumeCommands << command;
                if (command.contains(QLatin1String("disktool -p")))
                    mounts->mounted = false;
                if (command.contains(QLatin1String("disktool -m")))
                    mounts->mounted = true;
                return QList<QByteArray>();
            };
            return shell;
        };
        gDriveUnmountWindow::SetShellFactoryForTesting(volumeShells);
        gDriveMountWindow::SetShellFactoryForTesting(volumeShells);
        gDriveDefragmentWindow::SetShellFactoryForTesting([this](QObject* parent) -> gPrivilegedShell* {
            auto* shell = new gScriptedShell(parent);
            shell->Responder = [this](const QString& command) {
                if (onCommand)
                    onCommand(command);
                return engine.Respond(command);
            };
            shell->Blocks = [this](const QString& command) { return engine.Blocks(command); };
            shell->Typed = [this](const QString&, const QString& typed) {
                auto out = engine.Answer(typed);
                if (onAnswer)
                    onAnswer(typed);
                return out;
            };
            this->shell = shell;
            return shell;
        });
        // Every message dialog is answered with OK, and its text kept.
        gDialogTesting::SetDialogObserver([this](gDialogWindow* d) {
            messages << d->StaticText1->text();
            QTimer::singleShot(0, d, [d] { d->buttons[0]->DoAction(); });
        });
    }
    void TearDown() override
    {
        gDriveDefragmentWindow::SetShellFactoryForTesting(nullptr);
        gDriveDefragmentWindow::SetOpenedHookForTesting(nullptr);
        gDriveUnmountWindow::SetShellFactoryForTesting(nullptr);
        gDriveMountWindow::SetShellFactoryForTesting(nullptr);
        gDialogTesting::SetDialogObserver({});
        platform::testing::SetMountQueries(nullptr);
        platform::testing::SetSupportFolder(std::nullopt);
        platform::testing::SetPreferencesFolder(std::nullopt);
        QLocale::setDefault(QLocale::system());
        Shell_WipeRootPass();
    }

    // Presses Start as soon as the window offers it (manual mode).
    void PressStartWhenOffered()
    {
        gDriveDefragmentWindow::SetOpenedHookForTesting([](gDriveDefragmentWindow* w) {
            QTimer* poll = new QTimer(w);
            QObject::connect(poll, &QTimer::timeout, w, [w, poll] {
                if (!w->buttons[0]->flag_enabled)
                    return;
                poll->stop();
                w->buttons[0]->DoAction();
            });
            poll->start(20);
        });
    }
    // Keeps each window in `seen` and calls then(window) once its map is in
    // (manual mode).
    void WhenTheMapIsIn(QPointer<gDriveDefragmentWindow>& seen, std::function<void(gDriveDefragmentWindow*)> then)
    {
        gDriveDefragmentWindow::SetOpenedHookForTesting([&seen, then](gDriveDefragmentWindow* w) {
            seen = w;
            QTimer* poll = new QTimer(w);
            QObject::connect(poll, &QTimer::timeout, w, [then, w, poll] {
                if (!w->mapready)
                    return;
                poll->stop();
                then(w);
            });
            poll->start(20);
        });
    }
    bool Unmounted() const { return volumeCommands.filter(QStringLiteral("disktool -p")).size() > 0; }
    bool MountTried() const { return volumeCommands.filter(QStringLiteral("disktool -m")).size() > 0; }
    QStringList Written() const { return shell ? shell->CommandsRun : QStringList(); }

    QTemporaryDir dir;
    std::shared_ptr<VolumeMounts> mounts;
    Engine engine;
    QPointer<gScriptedShell> shell;
    std::function<void(const QString&)> onCommand;
    std::function<void(const QString&)> onAnswer;
    QStringList volumeCommands;
    QStringList messages;
};

TEST_F(DefragWindow, AutomaticRunReadsTheMapDefragmentsAndSucceedsOnTheEnginesCompletion)
{
    gDriveDefragmentWindow window;
    window.Constructor(kVolume, true);
    EXPECT_TRUE(window.success);
    EXPECT_FALSE(window.cancelled);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(shell->IsRunning());
    EXPECT_EQ(engine.answers, QStringList{QStringLiteral("0")});
    // The three lines, the map's typed only after the header's end.
    EXPECT_EQ(window.HeaderLine(), QStringLiteral("sudo nice -n -10 /opt/support/Extentor /dev/rdisk5s2 2 ; echo HEADERDONE"));
    EXPECT_EQ(window.MapLine(),
              QStringLiteral("sudo nice -n -10 /opt/support/Extentor /dev/rdisk5s2 3 1 ; echo GOTBITMAP ; sudo -k ; exit"));
    EXPECT_EQ(window.DefragLine(),
              QStringLiteral("sudo nice -n -10 /opt/support/Extentor /dev/rdisk5s2 9 ; echo FINISHED DEFRAG ; sudo -k ; exit"));
    EXPECT_EQ(shell->CommandsRun, (QStringList{QStringLiteral("nice -n -10 /opt/support/Extentor /dev/rdisk5s2 2"),
                                               QStringLiteral("nice -n -10 /opt/support/Extentor /dev/rdisk5s2 3 1"),
                                               QStringLiteral("nice -n -10 /opt/support/Extentor /dev/rdisk5s2 9")}));
    EXPECT_EQ(shell->BashesStarted(), 2);
    EXPECT_EQ(window.totalblocks, 2048);
    EXPECT_EQ(window.freeblocks, 1874);
    EXPECT_EQ(window.factor, 1);
    EXPECT_EQ(window.bitmapstring.size(), 256);
    // Unmounted for the run, and left unmounted for the caller.
    EXPECT_TRUE(Unmounted());
    EXPECT_FALSE(MountTried());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();

    // The map: 364 units a row; the moved extents' old places free, their
    // new places (blocks 110 to 173) in the moved colour, the rest as read.
    ASSERT_FALSE(window.bitmap.isNull());
    EXPECT_EQ(window.bitmap.width(), 364);
    EXPECT_EQ(window.bitmap.height(), 2048 / 364 + 10);
    auto unit = [&](int u) { return window.bitmap.pixel(u % 364, u / 364); };
    EXPECT_EQ(unit(0), kUsedColour);
    EXPECT_EQ(unit(109), kUsedColour);
    EXPECT_EQ(unit(110), kMovedColour);
    EXPECT_EQ(unit(173), kMovedColour);
    EXPECT_EQ(unit(174), kFreeColour);
    EXPECT_EQ(unit(1000), kFreeColour);
    EXPECT_EQ(unit(1063), kFreeColour);
    EXPECT_EQ(unit(2047), kFreeColour);
}

struct FailedRun {
    const char* name;
    QList<QList<QByteArray>> segments;
};

class DefragFailure : public DefragWindow, public ::testing::WithParamInterface<FailedRun> {};

// Nothing but the engine's own completion line is success.
TEST_P(DefragFailure, EndsWithoutSuccessAndLeavesTheVolumeUnmounted)
{
    engine.segments = GetParam().segments;
    gDriveDefragmentWindow window;
    window.Constructor(kVolume, true);
    EXPECT_FALSE(window.success);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(shell->IsRunning());
    EXPECT_FALSE(window.executing);
    EXPECT_TRUE(Unmounted());
    EXPECT_FALSE(MountTried());
}

INSTANTIATE_TEST_SUITE_P(
    Transcripts, DefragFailure,
    ::testing::Values(
        FailedRun{"error_line", {{"ERROR,Cannot open /dev/rdisk5s2,-1"}}},
        FailedRun{"error_line_of_an_image_operation",
                  {{"Extentor,GetBitMap,firstunusedblock,110", "Error,Unable to read", "DATA,DefragToStart,Completed"}}},
        FailedRun{"missing_tool", {{"bash: /opt/support/Extentor: No such file or directory"}}},
        FailedRun{"crashed_engine",
                  {{"Extentor,GetBitMap,firstunusedblock,110", "PROGRESS,DefragToStart,1000,110,174,40",
                    "Segmentation fault"}}},
        FailedRun{"no_completion_line",
                  {{"Extentor,GetBitMap,firstunusedblock,110", "PROGRESS,DefragToStart,1000,110,174,40",
                    "Progress,UpdateExtent,7,110,40,1000,40"}}},
        FailedRun{"completion_printed_by_another_program", {{"echo: DATA,DefragToStart,Completed"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DefragWindow, FatalLineMidRunIsAnsweredAtThePauseAndTheEngineIsNotKilled)
{
    engine.segments = {{"PROGRESS,DefragToStart,1000,110,174,40", "Progress,UpdateExtent,7,110,40,1000,40",
                        "FATALDISKERROR: Unable to find necessary information from the btree (7,110,0)"},
                       {"PROGRESS,DefragToStart,1040,150,174,24", "DATA,DefragToStart,Completed"}};
    PressStartWhenOffered();
    gDriveDefragmentWindow window;
    window.Constructor(kVolume, false);
    EXPECT_FALSE(window.success);
    EXPECT_TRUE(window.fataldiskerror);
    EXPECT_FALSE(window.isVisible());
    // The pause after the fatal line got "1"; the engine's line ran to its
    // end marker, so nothing killed it.
    EXPECT_EQ(engine.answers, QStringList{QStringLiteral("1")});
    ASSERT_TRUE(shell);
    EXPECT_TRUE(shell->Bash()->CommandsRun.contains(QStringLiteral("echo FINISHED DEFRAG")));
    EXPECT_EQ(engine.segment, 1);
    // The window's text, with the engine's reason after it (the dialog
    // shows a carriage return as a line break).
    EXPECT_EQ(messages, QStringList{QString(gOstrelleLanguageStrings::kText_FatalDiskError()).replace(u'\r', u'\n') +
                                    QStringLiteral("\n\nUnable to find necessary information from the btree (7,110,0)")});
    // Not mounted after a fatal error, in manual mode too.
    EXPECT_FALSE(MountTried());
}

// A defragment the engine refuses, naming why and what to do, is no damage:
// the user reads that it did not finish and the engine's reason, not that
// the volume must be rebuilt.
TEST_F(DefragWindow, ARefusalIsToldWithTheEnginesReasonAndNotAsDamage)
{
    const QByteArray reason = "Defragmentation stopped: extent 12 (900 blocks at block 9000) needs a free run of its "
                              "size to move safely and the volume has none; free some space and try again.";
    engine.segments = {{"PROGRESS,DefragToStart,1000,110,174,40", "Progress,UpdateExtent,7,110,40,1000,40",
                        "FATALDISKERROR: " + reason, "DATA,DefragToStart,Completed"}};
    PressStartWhenOffered();
    gDriveDefragmentWindow window;
    window.Constructor(kVolume, true);
    EXPECT_FALSE(window.success);
    ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(messages.at(0), QString(gDriveDefragmentWindow::kText_DefragNotFinished()).replace(u'\r', u'\n') +
                                  QStringLiteral("\n\n") + QString::fromLatin1(reason));
    EXPECT_FALSE(messages.at(0).contains(gOstrelleLanguageStrings::kText_FatalDiskError()));
}

TEST(DefragFatalMessage, TheEnginesTextIsOneParagraphAndOnlyARefusalIsNoDamage)
{
    const QString fatal = gOstrelleLanguageStrings::kText_FatalDiskError();
    const QString refused = gDriveDefragmentWindow::kText_DefragNotFinished();
    const struct {
        QByteArray reason;
        QString message;
    } cases[] = {
        {"", fatal},
        {"MoveExtentData Write Failed", fatal + QStringLiteral("\r\rMoveExtentData Write Failed")},
        {"no room; free some space and try again.", refused + QStringLiteral("\r\rno room; free some space and try again.")},
        {"a\rGOTBITMAP\n\x01" "b", fatal + QStringLiteral("\r\ra GOTBITMAP b")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gDriveDefragmentWindow::FatalMessage(c.reason), c.message) << c.reason.toStdString();
}

// File > Close's shortcut, pressed in the window (made the active one first).
void PressFileClose(QWidget* w)
{
    w->activateWindow();
    QApplication::processEvents();
    ASSERT_TRUE(w->isActiveWindow());
    QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
}

TEST_F(DefragWindow, CancelIsAnsweredOneAtTheNextPauseAndTheWindowStaysUntilTheRunHasEnded)
{
    engine.segments << QList<QByteArray>{"PROGRESS,DefragToStart,1100,174,174,8", "DATA,DefragToStart,Completed"};
    engine.segments[1].removeLast();  // the completion comes only after the last segment
    QPointer<gDriveDefragmentWindow> seen;
    bool refused = false;
    onAnswer = [&](const QString&) {
        if (engine.answers.size() != 1 || !seen)
            return;
        // The user closes the window during the run (File > Close's
        // shortcut): refused, and a cancel.
        PressFileClose(seen);
        refused = seen->isVisible() && seen->executing;
    };
    bool startWasOffered = false;
    // Start is offered only once the map has been read and its bash has ended.
    WhenTheMapIsIn(seen, [&](gDriveDefragmentWindow* w) {
        startWasOffered = w->buttons[0]->flag_enabled && w->buttons[3]->flag_enabled;
        w->buttons[0]->DoAction();
    });
    // While the map runs, Start is not offered.
    bool startDuringMap = true;
    onCommand = [&](const QString& command) {
        if (Engine::Is(command, "3") && seen)
            startDuringMap = seen->buttons[0]->flag_enabled || seen->buttons[3]->flag_enabled;
    };
    QTimer closer;
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // Once the run has ended and its report is done, the window closes.
        if (seen && seen->started && !seen->executing && engine.segment > 0 && !seen->Timer1.isActive() &&
            QApplication::activeModalWidget() == seen)
            PressFileClose(seen);
    });
    closer.start();
    gDriveDefragmentWindow window;
    window.Constructor(kVolume, false);
    EXPECT_FALSE(startDuringMap);
    EXPECT_TRUE(startWasOffered);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(window.cancelled);
    EXPECT_FALSE(window.success);
    EXPECT_EQ(engine.answers, (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
    EXPECT_EQ(engine.segment, 2);
    // A clean stop: the volume comes back once, no completion message.
    EXPECT_EQ(volumeCommands.filter(QStringLiteral("disktool -m")).size(), 1);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
}

// File > Close's key (Control-W): the window has no menu bar of its own on
// Linux, and the key still reaches it. Before the run it closes the window;
// during the run it is refused like every close and turns into a cancel at
// the next pause.
TEST_F(DefragWindow, ControlWClosesTheWindowBeforeTheRunAndCancelsDuringIt)
{
    for (const bool duringRun : {false, true}) {
        SCOPED_TRACE(duringRun ? "during the run" : "before the run");
        engine = Engine();
        // A pause after the first segment and after the second.
        engine.segments << QList<QByteArray>{"PROGRESS,DefragToStart,1100,174,174,8", "DATA,DefragToStart,Completed"};
        engine.segments[1].removeLast();
        volumeCommands.clear();
        QPointer<gDriveDefragmentWindow> seen;
        bool refused = false;
        bool stayedOpen = false;
        auto controlW = [](gDriveDefragmentWindow* w) {
            // The unmount window was in front a moment ago.
            w->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(w, 2000));
            QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
        };
        onAnswer = [&](const QString&) {
            if (!duringRun || engine.answers.size() != 1 || !seen)
                return;
            controlW(seen);
            refused = seen->isVisible() && seen->executing;
        };
        WhenTheMapIsIn(seen, [&](gDriveDefragmentWindow* w) {
            if (duringRun) {
                w->buttons[0]->DoAction();
                return;
            }
            controlW(w);
            // A key that did nothing leaves the window open.
            QTimer::singleShot(3000, w, [&, w] {
                stayedOpen = true;
                w->close();
            });
        });
        QTimer closer;
        closer.setInterval(50);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (duringRun && seen && seen->started && !seen->executing && !seen->Timer1.isActive() &&
                QApplication::activeModalWidget() == seen)
                seen->close();
        });
        closer.start();
        gDriveDefragmentWindow window;
        window.Constructor(kVolume, false);
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(window.success);
        if (duringRun) {
            EXPECT_TRUE(refused);
            EXPECT_TRUE(window.cancelled);
            EXPECT_EQ(engine.answers, (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
        } else {
            EXPECT_FALSE(stayedOpen);
            EXPECT_FALSE(window.started);
            EXPECT_FALSE(Unmounted());
            EXPECT_TRUE(engine.answers.isEmpty());
        }
    }
}

TEST_F(DefragWindow, AHeaderThatCannotBeReadOffersNoStartAndTheWindowStillCloses)
{
    // A device that cannot be opened, a header without its totals, and one
    // whose total is 0: no map can be drawn from any of them.
    const QList<QList<QByteArray>> headers = {
        {"ERROR,Cannot open /dev/rdisk5s2,-1"},
        {"Extentor,GetBitMap,firstunusedblock,110", "VDB,signature,482b"},
        {"Extentor,GetBitMap,firstunusedblock,0", "VDB,totalBlocks,0", "VDB,freeBlocks,0"}};
    for (int c = 0; c < 6; ++c) {
        const bool automatic = c % 2 == 0;
        engine.header = headers[c / 2];
        volumeCommands.clear();
        bool closedByUser = false;
        gDriveDefragmentWindow::SetOpenedHookForTesting([&](gDriveDefragmentWindow* w) {
            if (automatic)
                return;
            QTimer* poll = new QTimer(w);
            QObject::connect(poll, &QTimer::timeout, w, [&, w, poll] {
                if (w->gAuthenticatedShell1->IsRunning())
                    return;
                poll->stop();
                EXPECT_FALSE(w->buttons[0]->flag_enabled);
                EXPECT_EQ(w->Rollover[1]->text(), gDriveDefragmentWindow::kText_DefragNotFinished());
                closedByUser = true;
                w->close();
            });
            poll->start(20);
        });
        gDriveDefragmentWindow window;
        window.Constructor(kVolume, automatic);
        EXPECT_FALSE(window.success) << c;
        EXPECT_FALSE(window.isVisible()) << c;
        EXPECT_FALSE(window.mapready) << c;
        EXPECT_EQ(closedByUser, !automatic) << c;
        // No map line was typed and nothing was unmounted.
        EXPECT_TRUE(Written().filter(QStringLiteral("Extentor /dev/rdisk5s2 3")).isEmpty()) << c;
        EXPECT_FALSE(Unmounted()) << c;
    }
}

TEST_F(DefragWindow, TheBashEndingMidRunEndsTheRunAsAFailure)
{
    // The engine blocks for good; then its bash goes away.
    engine.segments = {{"PROGRESS,DefragToStart,1000,110,174,40"}, {"never"}};
    onCommand = [&](const QString& command) {
        if (Engine::Is(command, "9"))
            QTimer::singleShot(100, shell, [this] { shell->Bash()->Close(); });
    };
    gDriveDefragmentWindow window;
    window.Constructor(kVolume, true);
    EXPECT_FALSE(window.success);
    EXPECT_FALSE(window.executing);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(DefragWindow, TheFormGrowsOnlyInHeightAroundTheMap)
{
    gDriveDefragmentWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Defragment"));
    EXPECT_EQ(window.Rollover[0]->text(), QStringLiteral("Defragment"));
    EXPECT_EQ(window.Rollover[1]->text(),
              QStringLiteral("Click on the \"Start\" button to begin defragmenting this volume."));
    EXPECT_EQ(window.caption[2]->text(), QStringLiteral("Show Help"));
    EXPECT_EQ(window.caption[1]->text(), QStringLiteral("Close"));
    EXPECT_EQ(window.caption[0]->text(), QStringLiteral("Start"));
    // Start is offered only once a map has been read; Close and Help at once.
    EXPECT_FALSE(window.buttons[0]->flag_enabled);
    EXPECT_FALSE(window.buttons[3]->flag_enabled);
    EXPECT_TRUE(window.buttons[1]->flag_enabled);
    EXPECT_TRUE(window.buttons[2]->flag_enabled);
    EXPECT_EQ(window.ProgressBar1->maximum(), 0);
    EXPECT_TRUE(window.Timer5.isActive());
    EXPECT_FALSE(window.Timer1.isActive() || window.Timer3.isActive() || window.Timer4.isActive());
    EXPECT_EQ(window.minimumSize(), QSize(400, 450));
    EXPECT_EQ(window.maximumWidth(), 400);

    window.show();
    window.resize(400, 450);
    QApplication::processEvents();
    EXPECT_EQ(window.Canvas2->height(), 105);
    EXPECT_EQ(window.ScrollBar1->height(), 105);
    const QRect bar = window.ProgressBar1->geometry(), big = window.buttons[3]->geometry();
    window.resize(400, 650);
    QApplication::processEvents();
    EXPECT_EQ(window.Canvas2->height(), 305);
    EXPECT_EQ(window.Canvas2->width(), 364);
    EXPECT_EQ(window.ProgressBar1->geometry(), bar.translated(0, 200));
    EXPECT_EQ(window.buttons[3]->geometry(), big);
    window.hide();
}

TEST_F(DefragWindow, ANameThatIsNoVolumeRunsNothing)
{
    for (const char* name : {"disk5", "disk5s2; rm -rf /", "", "../disk5s2"}) {
        gDriveDefragmentWindow window;
        window.Constructor(QString::fromUtf8(name), true);
        EXPECT_FALSE(window.success) << name;
        EXPECT_EQ(shell ? shell->BashesStarted() : 0, 0) << name;
    }
}

} // namespace
