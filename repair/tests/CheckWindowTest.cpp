// The verify and repair window against a scripted privileged shell and a
// made-up machine: which lines each job sends, what its log shows, the
// verdict it hands its caller, and how it closes.

#include "core/gOstrelleGlobals.h"
#include "platform/MountQueries.h"
#include "platform/Platform.h"
#include "repair/gDriveCheckWindow.h"
#include "shell/ShellSupport.h"
#include "shell/mount/gDriveMountWindow.h"
#include "shell/mount/gDriveUnmountWindow.h"
#include "shell/testing/gScriptedShell.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gDialogWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The machine's state is the list of mounted names. The fixture's Respond takes names out and puts
// them in as the unmount and mount commands arrive, so a later mountListing shows the effect of
// the window's own commands.
class FakeMounts : public platform::MountQueries {
public:
    QStringList mounted;
    // Read at each call of words(), so a test sets it before it opens the window. With true and
    // the volume not mounted, the journal box is hidden.
    bool journalOnMounted = false;
    int arbitrationPid() override { return 77; }
    QString mountListing() override
    {
        QString listing;
        // One line for each name: disk6s2 gives "/dev/disk6s2 on /media/disk6s2 (hfsplus, local)".
        // With nothing mounted the listing is empty.
        for (const QString& name : mounted)
            listing += QStringLiteral("/dev/") + name + QStringLiteral(" on /media/") + name
                + QStringLiteral(" (hfsplus, local)\n");
        return listing;
    }
    QString sliceListing(const QString&) override { return {}; }
    // These paths come back in the commands the window sends. Respond and the expected command
    // lists match on them as text, so a path changed here must be changed there too.
    platform::MountCommandWords words() override
    {
        platform::MountCommandWords w{QStringLiteral("/sbin/disktool"), QStringLiteral("/sbin/disktool"),
                                      QStringLiteral("/sbin/fsck_hfs"), QStringLiteral("/media/"),
                                      QStringLiteral("hfsplus"),        QStringLiteral("vfat")};
        w.diskutil = QStringLiteral("/sbin/diskutil");
        w.journalOnMountedVolume = journalOnMounted;
        return w;
    }
};

// What the made-up tools print, by the step's tool.
struct Tools {
    // The engine's journal replay (the resize's verify runs it first).
    QList<QByteArray> journalReplay = {"DATA,ReplayJournal,Completed,0,0"};
    // The engine's verify ends with its analysis of the bitmap.
    QList<QByteArray> engineVerify = {"DATA,AnalyseBitmap,USEDBLOCKS,40,FREEBLOCKS,60,TOTALBLOCKS,100"};
    // Empty unless a test fills it: the rebuild step then prints nothing at all.
    QList<QByteArray> engineRebuild;
    // The log does not repeat these lines as they stand: the first is shown as "Analyzing an HFS
    // Plus volume.", "(10 %)" leaves no text, and the verdict loses its %@ and reads "The volume
    // appears to be OK."
    QList<QByteArray> fsckCheck = {"(S \"Checking HFS Plus volume.\" 0)", "(10 %)",
                                   "(S \"The volume %@ appears to be OK.\" 0)"};
    QList<QByteArray> fsckRepair = {"(S \"Repairing volume.\" 0)",
                                    "(S \"The volume %@ was repaired successfully.\" 0)"};
    QList<QByteArray> fsckRebuild = {"(S \"Rebuilding Catalog B-tree.\" 0)"};
    // Serves both the journal switch and Repair Permissions, since Respond answers any diskutil
    // command with it.
    QList<QByteArray> diskutil;
    // diskutil's journal switch fails (exit 1).
    bool journalRefused = false;
};

// Each test sets tools, busy, blocks, answers or onDialog first and then calls Constructor, which
// runs the window until it has closed. After that the test reads the window's flags and log, and
// run and dialogs for what was sent and shown. These lists grow over the whole test, so a test
// with several windows clears those it compares.
class CheckWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One QApplication serves all tests of the process and is not deleted. It keeps a
        // reference to argc and the argv pointers, so these are static and outlive SetUp.
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "repair_gui";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        // A failed assertion here keeps the test body from running, so no window works without its
        // own preferences folder.
        ASSERT_TRUE(dir.isValid());
        platform::testing::SetPreferencesFolder(dir.path());
        // The engine's expected command lines begin with this folder, as in
        // /opt/ostrelle/Extentor.
        platform::testing::SetSupportFolder(QStringLiteral("/opt/ostrelle/"));
        // Records the address instead of opening anything; FormAndKeys reads it back.
        platform::testing::SetOpener([this](bool, const QString& target) { helpOpened << target; });
        Global_SetCommandPrefixes(true);
        Shell_WipeRootPass();
        // Made anew for each test, so nothing is mounted until a test says so. The fixture keeps
        // its own pointer to change the machine while a window is running.
        mounts = std::make_shared<FakeMounts>();
        platform::testing::SetMountQueries(mounts);
        // The check, unmount and mount windows share this factory. The commands of all three thus
        // land in the one list run, in the order they were sent, and a test can compare an
        // unmount's place with a tool's.
        auto factory = [this](QObject* parent) -> gPrivilegedShell* {
            auto* shell = new gScriptedShell(parent);
            shell->Root = true;
            shell->Responder = [this](const QString& command) { return Respond(command); };
            // Looks at blocks when a command comes, so a test may set it after SetUp. The check
            // for an empty function comes first because calling an empty std::function throws.
            shell->Blocks = [this](const QString& command) { return blocks && blocks(command); };
            shells.push_back(shell);
            return shell;
        };
        gDriveCheckWindow::SetShellFactoryForTesting(factory);
        gDriveCheckWindow::SetStepPauseForTesting(20);
        gDriveUnmountWindow::SetShellFactoryForTesting(factory);
        gDriveMountWindow::SetShellFactoryForTesting(factory);
        // Answers each dialog without a user. The text is stored first, so onDialog can already
        // find it in dialogs, and the button is pressed last, so onDialog still sees the dialog
        // open.
        gDialogTesting::SetDialogObserver([this](gDialogWindow* d) {
            dialogs << d->StaticText1->text();
            // Answers are used up in order, and OK is the answer once none are left: {false, true}
            // presses buttons[1] for the first dialog, then buttons[0] for the second and any
            // later one.
            const bool yes = answers.isEmpty() ? true : answers.takeFirst();
            if (onDialog)
                onDialog(d);
            d->buttons[yes ? 0 : 1]->DoAction();
        });
    }
    // The hooks are global and several capture this fixture. Left in place they would point at a
    // destroyed object when the next test opens a window.
    void TearDown() override
    {
        gDriveCheckWindow::SetShellFactoryForTesting(nullptr);
        gDriveCheckWindow::SetStepPauseForTesting(0);
        gDriveCheckWindow::SetOpenedHookForTesting(nullptr);
        gDriveUnmountWindow::SetShellFactoryForTesting(nullptr);
        gDriveMountWindow::SetShellFactoryForTesting(nullptr);
        gDialogTesting::SetDialogObserver({});
        platform::testing::SetMountQueries(nullptr);
        platform::testing::SetOpener({});
        platform::testing::SetSupportFolder(std::nullopt);
        platform::testing::SetPreferencesFolder(std::nullopt);
        Global_SetCommandPrefixes(false);
    }

    // Runs each part of an "a && b || echo c" command as bash would.
    QList<QByteArray> Respond(const QString& command)
    {
        QList<QByteArray> out;
        QString line = command;
        QString orElse;
        // The text " || echo " is 9 characters long, hence k + 9. From "a && b || echo c" this
        // leaves "a && b" to run and "c" to print on failure.
        if (const qsizetype k = line.indexOf(QLatin1String(" || echo ")); k >= 0) {
            orElse = line.mid(k + 9);
            line = line.left(k);
        }
        for (const QString& part : line.split(QStringLiteral(" && "))) {
            // Recorded before its outcome is known, so a failed unmount is still found in run,
            // while the parts after it are not.
            run << part;
            if (part.startsWith(QLatin1String("/sbin/disktool -p "))) {
                // The name is the last word: "/sbin/disktool -p disk6s2" gives disk6s2.
                const QString name = part.section(QLatin1Char(' '), -1);
                if (busy.contains(name)) {
                    // The unmount failed: nothing after it runs.
                    if (!orElse.isEmpty())
                        out << orElse.toUtf8();
                    return out;
                }
                // Does nothing for a name that is not in the list, so unmounting a volume that was
                // not mounted counts as done.
                mounts->mounted.removeAll(name);
            } else if (part.startsWith(QLatin1String("/sbin/disktool -m "))) {
                mounts->mounted << part.section(QLatin1Char(' '), -1);
            } else if (part.contains(QLatin1String("Extentor")) && part.endsWith(QLatin1String(" 25"))) {
                // The engine's jobs differ only in the last word of the command: 25 replays the
                // journal, 11 verifies and 23 rebuilds. The leading space in the match keeps a
                // longer number from passing as one of them.
                out << tools.journalReplay;
            } else if (part.contains(QLatin1String("Extentor")) && part.endsWith(QLatin1String(" 11"))) {
                out << tools.engineVerify;
            } else if (part.contains(QLatin1String("Extentor")) && part.endsWith(QLatin1String(" 23"))) {
                out << tools.engineRebuild;
            } else if (part.contains(QLatin1String("fsck_hfs -n"))) {
                out << tools.fsckCheck;
            } else if (part.contains(QLatin1String("fsck_hfs -y"))) {
                out << tools.fsckRepair;
            } else if (part.contains(QLatin1String("fsck_hfs -r"))) {
                out << tools.fsckRebuild;
            } else if (part.contains(QLatin1String("diskutil"))) {
                out << tools.diskutil;
                // A refusal shows only through the command's own "|| echo" text, as in bash.
                // Repair Permissions has no "Journal" in its command and is not touched by the
                // flag.
                if (part.contains(QLatin1String("Journal")) && tools.journalRefused && !orElse.isEmpty())
                    out << orElse.toUtf8();
            }
        }
        return out;
    }
    // The tools run, in order, without the unmounts and mounts.
    QStringList ToolsRun() const
    {
        // Drops the parts that name disktool. Those of diskutil stay, since that word does not
        // contain the other.
        QStringList list;
        for (const QString& c : run)
            if (!c.contains(QLatin1String("disktool")))
                list << c;
        return list;
    }
    // Windows may already have destroyed their shells; the QPointer is null then and the entry is
    // skipped.
    bool AnyShellRunning() const
    {
        for (const auto& shell : shells)
            if (shell && shell->IsRunning())
                return true;
        return false;
    }

    QTemporaryDir dir;
    std::shared_ptr<FakeMounts> mounts;
    QList<QPointer<gScriptedShell>> shells;
    // A command for which this returns true keeps its shell running, which gives a test time to
    // close the window in the middle of a step.
    std::function<bool(const QString&)> blocks;
    std::function<void(gDialogWindow*)> onDialog;
    // busy holds names whose unmount is to fail. The other three are records: command parts,
    // dialog texts and opened help addresses.
    QStringList run, busy, dialogs, helpOpened;
    QList<bool> answers;
    Tools tools;
};

// The bare device name. The window makes /dev/rdisk6s2 of it for the engine and the checker,
// /dev/disk6s2 for the journal switch, and hands it as it is to disktool.
const QString kVolume = QStringLiteral("disk6s2");

// How the log shows an error: the caption, then " : ".
QString S_Error() { return QStringLiteral("Error : "); }

TEST_F(CheckWindow, AutomaticVerifyOfAHealthyVolumeSucceedsAndClosesByItself)
{
    // Of these lines only the names in the PROGRESS lines reach the log. The bitmap, SUCCESS and
    // DATA lines leave no text there, as the expected log below shows.
    tools.engineVerify = {"Extentor,GetBitMap,firstunusedblock,40", "PROGRESS,Processing the extents btree,1,4,1,1",
                          "PROGRESS,Processing the catalog btree,50,100,3,7", "SUCCESS: Btree Array Size=24",
                          "DATA,AnalyseBitmap,USEDBLOCKS,40,FREEBLOCKS,60,TOTALBLOCKS,100"};
    mounts->mounted << kVolume;
    bool sawVerify = false;
    // The opened hook runs inside Constructor, so it can look at the form during an automatic run:
    // the menu is set to Verify and locked.
    gDriveCheckWindow::SetOpenedHookForTesting([&](gDriveCheckWindow* w) {
        sawVerify = w->PopupMenu1->currentText() == QLatin1String("Verify") && !w->PopupMenu1->isEnabled();
    });
    gDriveCheckWindow window;
    // The second argument picks the run: 1 is the resize's Verify, 2 the automatic Repair, and 0 a
    // window the user operates, which waits for start() and has to be closed by someone.
    window.Constructor(kVolume, 1);
    EXPECT_TRUE(sawVerify);
    EXPECT_TRUE(window.success);
    EXPECT_FALSE(window.cancelled);
    // The resize's verify: the journal replayed first.
    EXPECT_EQ(ToolsRun(), (QStringList{QStringLiteral("/opt/ostrelle/Extentor /dev/rdisk6s2 25"),
                                       QStringLiteral("/opt/ostrelle/Extentor /dev/rdisk6s2 11"),
                                       QStringLiteral("/sbin/fsck_hfs -n -f -g /dev/rdisk6s2")}));
    // The automatic run leaves the volume unmounted, shows no dialog.
    EXPECT_FALSE(mounts->mounted.contains(kVolume));
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(window.LogText(), QStringLiteral("\nProcessing the extents btree\nProcessing the catalog btree.\n"
                                               "Analyzing an HFS Plus volume.\nThe volume appears to be OK.\n\n"));
    EXPECT_FALSE(AnyShellRunning());
}

TEST_F(CheckWindow, VerifyOfADamagedVolumeFailsAndAFatalEngineLineSkipsTheChecker)
{
    // The same text comes once as an E line and once as an S line. The log must show it once,
    // right before the verdict.
    tools.fsckCheck = {"(S \"Checking Catalog file.\" 0)", "(E \"Invalid sibling link\" 0)",
                       "(S \"Invalid sibling link\" 0)", "(S \"The volume %@ needs to be repaired.\" 0)"};
    {
        gDriveCheckWindow window;
        window.Constructor(kVolume, 1);
        EXPECT_FALSE(window.success);
        EXPECT_TRUE(window.LogText().contains(QLatin1String("Analyzing the catalog file.\nInvalid sibling link\n"
                                                            "The volume needs to be repaired.")))
            << window.LogText().toStdString();
    }
    // run still holds the first window's commands, which would spoil the comparison below.
    run.clear();
    tools.engineVerify = {"FATALDISKERROR: Invalid catalog btree."};
    // The checker would call this volume OK, so the failure can come only from the engine's fatal
    // line, and the command list shows the checker was not reached.
    tools.fsckCheck = {"(S \"The volume %@ appears to be OK.\" 0)"};
    gDriveCheckWindow window;
    window.Constructor(kVolume, 1);
    EXPECT_FALSE(window.success);
    EXPECT_EQ(ToolsRun(), (QStringList{QStringLiteral("/opt/ostrelle/Extentor /dev/rdisk6s2 25"),
                                       QStringLiteral("/opt/ostrelle/Extentor /dev/rdisk6s2 11")}));
    EXPECT_TRUE(window.LogText().contains(QLatin1String("\nError : Invalid catalog btree.\n")));
}

// The resize's verify writes the journal's transactions to the volume before
// anything checks it, and says so when there were any.
TEST_F(CheckWindow, TheResizesVerifyReplaysTheJournalFirst)
{
    // Another engine line stands in front, so the replay's line need not be the first one. The 2
    // and 7 in place of 0 and 0 are what makes the log mention the replay.
    tools.journalReplay = {"Extentor,GetBitMap,firstunusedblock,40", "DATA,ReplayJournal,Completed,2,7"};
    gDriveCheckWindow window;
    window.Constructor(kVolume, 1);
    EXPECT_TRUE(window.success);
    EXPECT_FALSE(window.journalNotReplayed);
    EXPECT_EQ(ToolsRun(), (QStringList{QStringLiteral("/opt/ostrelle/Extentor /dev/rdisk6s2 25"),
                                       QStringLiteral("/opt/ostrelle/Extentor /dev/rdisk6s2 11"),
                                       QStringLiteral("/sbin/fsck_hfs -n -f -g /dev/rdisk6s2")}));
    // The note opens the log, ahead of all that the verify and the checker print.
    EXPECT_TRUE(window.LogText().startsWith(QStringLiteral("\n") + gDriveCheckWindow::kText_JournalReplayed() +
                                            QStringLiteral("\n")))
        << window.LogText().toStdString();
    // A journal that held nothing is not mentioned.
    run.clear();
    // A fresh Tools gives back the default line, which ends in 0,0. The replay step still runs,
    // hence three tools below, but the log stays silent about it.
    tools.journalReplay = Tools().journalReplay;
    gDriveCheckWindow again;
    again.Constructor(kVolume, 1);
    EXPECT_TRUE(again.success);
    EXPECT_EQ(ToolsRun().size(), 3);
    EXPECT_FALSE(again.LogText().contains(gDriveCheckWindow::kText_JournalReplayed()));
}

// Without the replay's own line nothing after it runs and the resize is told
// the volume did not verify: the engine refused the journal, the engine did
// not run, or a line only looks like the replay's.
TEST_F(CheckWindow, TheResizesVerifyStopsWhereTheJournalWasNotReplayed)
{
    // The near misses show how strict the match is: one line lacks its last number, one has a word
    // before DATA, and one is the closing line of the engine's verify. The whole line has to fit,
    // from its first character.
    const QList<QList<QByteArray>> replays = {
        {"FATALDISKERROR: The volume's journal was not replayed (the journal cannot be replayed: the journal's "
         "transaction at byte 512: its block list header's checksum does not match); the volume cannot be changed "
         "until it is."},
        {"bash: /opt/ostrelle/Extentor: No such file or directory"},
        {"DATA,ReplayJournal,Completed,2"},
        {"echo DATA,ReplayJournal,Completed,0,0"},
        {"DATA,AnalyseBitmap,USEDBLOCKS,40,FREEBLOCKS,60,TOTALBLOCKS,100"},
        {}};
    for (const auto& replay : replays) {
        SCOPED_TRACE(replay.isEmpty() ? std::string("(nothing)") : replay.first().toStdString());
        run.clear();
        tools.journalReplay = replay;
        gDriveCheckWindow window;
        window.Constructor(kVolume, 1);
        EXPECT_FALSE(window.success);
        // This flag tells the caller that the check never took place, as distinct from a check
        // that found damage; success is false in both cases.
        EXPECT_TRUE(window.journalNotReplayed);
        EXPECT_EQ(ToolsRun(), QStringList{QStringLiteral("/opt/ostrelle/Extentor /dev/rdisk6s2 25")});
        EXPECT_TRUE(window.LogText().contains(S_Error() + gDriveCheckWindow::kText_JournalNotReplayed()))
            << window.LogText().toStdString();
        // "FATALDISKERROR: " is 16 characters long, so mid(16) is the engine's own reason. The log
        // must give it behind the caption, beside the window's general text.
        if (replay.size() == 1 && replay.first().startsWith("FATALDISKERROR: ")) {
            EXPECT_TRUE(window.LogText().contains(S_Error() + QString::fromUtf8(replay.first().mid(16))))
                << window.LogText().toStdString();
        }
    }
}

// A Verify the user starts, and the automatic Repair, replay nothing
// themselves (fsck_hfs -y replays a journal itself before it repairs).
TEST_F(CheckWindow, OnlyTheResizesVerifyRunsTheReplay)
{
    // The close is queued, not called here, because the dialog is still open: its button is
    // pressed after this returns, and the window closes on a later turn of the event loop. Other
    // tests below use the same pattern.
    onDialog = [](gDialogWindow* d) {
        QTimer::singleShot(0, d->parentWidget(), [w = d->parentWidget()] { w->close(); });
    };
    gDriveCheckWindow::SetOpenedHookForTesting([](gDriveCheckWindow* w) { w->start(); });
    {
        gDriveCheckWindow window;
        window.Constructor(kVolume, 0);
        EXPECT_TRUE(window.success);
    }
    gDriveCheckWindow::SetOpenedHookForTesting(nullptr);
    EXPECT_EQ(ToolsRun(), (QStringList{QStringLiteral("/opt/ostrelle/Extentor /dev/rdisk6s2 11"),
                                       QStringLiteral("/sbin/fsck_hfs -n -f -g /dev/rdisk6s2")}));
    run.clear();
    gDriveCheckWindow repair;
    repair.Constructor(kVolume, 2);
    EXPECT_TRUE(repair.success);
    // The resize's verify also counts three tools, so the number alone proves nothing; the next
    // line makes sure none of them is the replay.
    EXPECT_EQ(ToolsRun().size(), 3);
    EXPECT_FALSE(ToolsRun().join(QLatin1Char('|')).contains(QLatin1String(" 25")));
}

TEST_F(CheckWindow, ANameThatHoldsTheVerdictIsNoVerdict)
{
    // None of the first three lines is a verdict: the first lacks the (S "..." 0) form, the second
    // has other text before the sentence, and the third is an E line. Only the last one counts.
    tools.fsckCheck = {"The volume %@ appears to be OK.", "(S \"Checking file The volume %@ appears to be OK.\" 0)",
                       "(E \"The volume %@ appears to be OK.\" 0)",
                       "(S \"The volume %@ needs to be repaired.\" 0)"};
    gDriveCheckWindow window;
    window.Constructor(kVolume, 1);
    EXPECT_FALSE(window.success);
}

TEST_F(CheckWindow, EachJobDecidesItsVerdictAfresh)
{
    // A user run: Verify passes, then a Verify of the same window fails.
    mounts->journalOnMounted = true;
    int jobs = 0;
    // Called at each finish dialog. The first comes after the passing verdict, so the changed
    // checker output affects only the second job, and a success left over from the first would
    // show in the final flag.
    onDialog = [&](gDialogWindow*) {
        ++jobs;
        tools.fsckCheck = {"(S \"The volume %@ needs to be repaired.\" 0)"};
    };
    answers = {true, true};
    gDriveCheckWindow window;
    // After the first finish the dialog's observer changes the tools and
    // the second job starts from Return.
    gDriveCheckWindow::SetOpenedHookForTesting([&](gDriveCheckWindow* w) {
        w->start();
        QTimer* again = new QTimer(w);
        // The flag sent makes sure Return goes out once. Between the key and the second finish
        // dialog jobs is still 1, so another tick of the timer could otherwise start a further
        // job.
        QObject::connect(again, &QTimer::timeout, w, [w, again, &jobs, sent = false]() mutable {
            if (jobs == 1 && !w->executing && !sent) {
                sent = true;
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QCoreApplication::sendEvent(w, &enter);
            }
            // A user's window stays open after its jobs, so Constructor would not return without
            // this reject.
            if (jobs == 2 && !w->executing) {
                again->stop();
                w->reject();
            }
        });
        again->start(50);
    });
    window.Constructor(kVolume, 0);
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_EQ(dialogs[0], QStringLiteral("Completed"));
    EXPECT_EQ(dialogs[1], QStringLiteral("The volume needs to be repaired."));
    EXPECT_FALSE(window.success);
}

TEST_F(CheckWindow, RepairWhoseRecheckStillNeedsRepairFails)
{
    // The repair itself claims the volume is OK. The recheck says otherwise, and the recheck
    // decides.
    tools.fsckRepair = {"(S \"Repairing volume.\" 0)", "(S \"The volume %@ appears to be OK.\" 0)"};
    tools.fsckCheck = {"(S \"The volume %@ needs to be repaired.\" 0)"};
    gDriveCheckWindow::SetOpenedHookForTesting([](gDriveCheckWindow* w) {
        // Menu entries by index: 0 is Verify, 1 Repair, 2 the rebuild and 3 Repair Permissions.
        w->PopupMenu1->setCurrentIndex(1);
        w->start();
    });
    onDialog = [](gDialogWindow* d) {
        if (d->StaticText1->text() != QLatin1String("Completed"))
            QTimer::singleShot(0, d->parentWidget(), [w = d->parentWidget()] { w->close(); });
    };
    gDriveCheckWindow window;
    window.Constructor(kVolume, 0);
    EXPECT_FALSE(window.success);
    // The recheck consists of two steps, the engine's verify and then the checker without changes,
    // both after the repair.
    EXPECT_EQ(ToolsRun(), (QStringList{QStringLiteral("/sbin/fsck_hfs -y -f -g /dev/rdisk6s2"),
                                       QStringLiteral("/opt/ostrelle/Extentor /dev/rdisk6s2 11"),
                                       QStringLiteral("/sbin/fsck_hfs -n -f -g /dev/rdisk6s2")}));
    ASSERT_FALSE(dialogs.isEmpty());
    EXPECT_EQ(dialogs.last(), QStringLiteral("The volume could not be repaired."));
    // In a Repair the recheck's "needs to be repaired" is not shown as such: the log ends with the
    // sentence that the repair failed, the same as the dialog's.
    EXPECT_TRUE(window.LogText().endsWith(QLatin1String("Rechecking volume.\nThe volume could not be repaired.\n\n")))
        << window.LogText().toStdString();
    // The user run mounted the volume again at its end.
    EXPECT_TRUE(mounts->mounted.contains(kVolume));
}

TEST_F(CheckWindow, AutomaticRepairMendsAndSucceeds)
{
    gDriveCheckWindow window;
    window.Constructor(kVolume, 2);
    EXPECT_TRUE(window.success);
    // None of the tools prints anything about the catalog file here, so that heading is the
    // window's own for the engine's step. The repair's "was repaired successfully" does not appear
    // in the log.
    EXPECT_EQ(window.LogText(),
              QStringLiteral("\nRepairing volume.\n\n\nAnalyzing the catalog file.\n\nRechecking volume.\n"
                             "Analyzing an HFS Plus volume.\nThe volume appears to be OK.\n\n"));
}

TEST_F(CheckWindow, RebuildWithAFatalEngineLineNeverSucceeds)
{
    // In a Verify a fatal line ends the job. In a rebuild the later steps still run, but the line
    // is remembered and rules out success whatever the final check says.
    tools.engineRebuild = {"FATALDISKERROR: Cannot rebuild the extents file."};
    gDriveCheckWindow::SetOpenedHookForTesting([](gDriveCheckWindow* w) {
        w->PopupMenu1->setCurrentIndex(2);
        w->start();
    });
    onDialog = [](gDialogWindow* d) {
        QTimer::singleShot(0, d->parentWidget(), [w = d->parentWidget()] { w->close(); });
    };
    gDriveCheckWindow window;
    window.Constructor(kVolume, 0);
    // All five steps ran, the final check said OK, and still no success.
    EXPECT_EQ(ToolsRun().size(), 5) << ToolsRun().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(window.success);
    EXPECT_TRUE(window.LogText().contains(QLatin1String("The volume appears to be OK.")));
    ASSERT_FALSE(dialogs.isEmpty());
    EXPECT_EQ(dialogs.last(), QStringLiteral("The volume could not be repaired."));
}

TEST_F(CheckWindow, CloseDuringRepairAsksFirstThenEndsTheToolBeforeMounting)
{
    mounts->mounted << kVolume;
    // Holds the repair open, so the tool is still at work when Close is pressed.
    blocks = [](const QString& command) { return command.contains(QLatin1String("fsck_hfs -y")); };
    // Starts as true so that the check at the end also fails if the mount window never opens.
    bool toolRanAtRemount = true;
    gDriveCheckWindow* seen = nullptr;
    int question = 0;
    // The first question is answered Cancel, which must change nothing; the second is answered OK
    // and ends the job.
    answers = {false, true};
    onDialog = [&](gDialogWindow* d) {
        ++question;
        EXPECT_EQ(d->StaticText1->text(), QStringLiteral("Cancelling this process will corrupt your data. Are you "
                                                         "sure you wish to cancel ?"));
        EXPECT_TRUE(AnyShellRunning()) << "the tool was stopped before the question";
    };
    // Runs when the volume is about to be mounted again. The check window's shell must have
    // stopped by then, or the repair tool would still be writing to a mounted volume.
    gDriveMountWindow::SetOpenedHookForTesting(
        [&](gDriveMountWindow*) { toolRanAtRemount = seen && seen->gAuthenticatedShell1->IsRunning(); });
    gDriveCheckWindow::SetOpenedHookForTesting([&](gDriveCheckWindow* w) {
        seen = w;
        QTimer* press = new QTimer(w);
        QObject::connect(press, &QTimer::timeout, w, [&, w, press] {
            // Waits until the tool is really running; a press before that would not test the
            // question asked during a repair.
            if (!w->executing || !AnyShellRunning())
                return;
            w->buttons[1]->DoAction();  // Close: first answered Cancel
            // DoAction returns after the question was shown and answered, so question and the
            // window's state can be read on the very next line.
            if (question == 1) {
                EXPECT_TRUE(w->isVisible());
                EXPECT_FALSE(w->cancelled);
                EXPECT_TRUE(AnyShellRunning());
                w->buttons[1]->DoAction();  // again, answered OK
                press->stop();
            }
        });
        press->start(300);
    });
    gDriveCheckWindow window;
    window.Constructor(kVolume, 2);
    // TearDown does not clear this hook, and it refers to local variables of this test, so it has
    // to go before they do.
    gDriveMountWindow::SetOpenedHookForTesting(nullptr);
    ASSERT_EQ(seen, &window);
    EXPECT_EQ(question, 2);
    EXPECT_TRUE(window.cancelled);
    EXPECT_FALSE(window.success);
    EXPECT_FALSE(AnyShellRunning());
    EXPECT_FALSE(toolRanAtRemount);
    EXPECT_TRUE(mounts->mounted.contains(kVolume)) << "the volume was not mounted again";
}

TEST_F(CheckWindow, AnAutomaticRunThatEndsWhileTheQuestionIsOpenClosesOnceItIsAnswered)
{
    gDriveCheckWindow* seen = nullptr;
    int questions = 0;
    // The question stays open until the job has ended, then is answered Cancel.
    gDialogTesting::SetDialogObserver([&](gDialogWindow* d) {
        ++questions;
        auto* wait = new QTimer(d);
        QObject::connect(wait, &QTimer::timeout, d, [&seen, d, wait] {
            if (seen && !seen->executing) {
                wait->stop();
                d->buttons[1]->DoAction();
            }
        });
        wait->start(50);
    });
    gDriveCheckWindow::SetOpenedHookForTesting([&](gDriveCheckWindow* w) {
        seen = w;
        auto* press = new QTimer(w);
        QObject::connect(press, &QTimer::timeout, w, [w, press] {
            // Phase 3 is the last step of a Repair, so the job can finish by itself while the
            // question is open.
            if (w->executing && w->phase == 3) {
                press->stop();
                w->buttons[1]->DoAction();
            }
        });
        press->start(20);
    });
    gDriveCheckWindow window;
    window.Constructor(kVolume, 2);
    EXPECT_EQ(questions, 1);
    // The answer was Cancel, so the run's own result stands. The window could not close while its
    // question was open and had to do so after the answer, or Constructor would not have returned.
    EXPECT_TRUE(window.success);
    EXPECT_FALSE(window.cancelled);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(CheckWindow, CloseButtonDuringVerifyAsksNothingAndEscapeLeavesCancelledFalse)
{
    // The checker never gets to its verdict.
    tools.fsckCheck = {"(S \"Checking Catalog file.\" 0)"};
    // Keeps the checker running, so the close comes in the middle of its step. A Verify changes
    // nothing in the checker's step, so no question is due.
    blocks = [](const QString& command) { return command.contains(QLatin1String("fsck_hfs -n")); };
    for (bool closeButton : {true, false}) {
        dialogs.clear();
        gDriveCheckWindow::SetOpenedHookForTesting([closeButton, this](gDriveCheckWindow* w) {
            QTimer* press = new QTimer(w);
            QObject::connect(press, &QTimer::timeout, w, [=, this] {
                // The checker's step: the third of the resize's verify.
                if (!w->executing || w->phase != 3 || !AnyShellRunning())
                    return;
                // Stopped before the press, so that a tick during the closing does not press a
                // second time.
                press->stop();
                if (closeButton) {
                    w->buttons[1]->DoAction();
                } else {
                    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                    QCoreApplication::sendEvent(w, &escape);
                }
            });
            press->start(100);
        });
        gDriveCheckWindow window;
        window.Constructor(kVolume, 1);
        // Both ways end the tool without success, but only the Close button sets cancelled; after
        // Escape a caller finds both flags false.
        EXPECT_EQ(window.cancelled, closeButton);
        EXPECT_FALSE(window.success);
        EXPECT_TRUE(dialogs.isEmpty());
        EXPECT_FALSE(AnyShellRunning());
    }
}

TEST_F(CheckWindow, ProgressWithAZeroTotalOrPastTheEndStaysOnTheBar)
{
    // Three awkward lines: 5 of a total of 0, 900 of 10, and one without any numbers. No value
    // outside 0 to 100 may reach the bar.
    tools.engineVerify = {"PROGRESS,Processing the extents btree,5,0,1,1",
                          "PROGRESS,Processing the catalog btree,900,10,1,1", "PROGRESS,Processing the catalog btree"};
    QList<int> values;
    gDriveCheckWindow::SetOpenedHookForTesting([&](gDriveCheckWindow* w) {
        // Connected before the steps report, so the list holds each value the bar passes through,
        // not just its last one.
        QObject::connect(w->ProgressBar1, &QProgressBar::valueChanged, w, [&values](int v) { values << v; });
    });
    gDriveCheckWindow window;
    window.Constructor(kVolume, 1);
    for (int v : values) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 100);
    }
    // The resize's verify has three steps; the engine's verify is the second.
    EXPECT_TRUE(values.contains(66)) << "the catalog line past its total fills the engine's third";
    window.phase = 2;
    // A value that is not a number counts as no progress within the step. In phase 2 of 3 that
    // leaves the one finished third, 33.
    window.SetProgress(std::nan(""));
    EXPECT_EQ(window.ProgressBar1->value(), 33);
    // One finished third and 40 percent of the next make about 46.
    window.SetProgress(40);
    EXPECT_EQ(window.ProgressBar1->value(), 46);
    // A user's Verify has two.
    window.automatic = 0;
    window.SetProgress(std::nan(""));
    EXPECT_EQ(window.ProgressBar1->value(), 50);
    // With two steps the first is worth 50, and 40 percent of the second adds 20, which gives 70.
    window.SetProgress(40);
    EXPECT_EQ(window.ProgressBar1->value(), 70);
    // Repair has three steps again, so a full phase 3 would be the end of the bar. It stops at 99.
    window.PopupMenu1->setCurrentIndex(1);
    window.phase = 3;
    window.SetProgress(100);
    EXPECT_EQ(window.ProgressBar1->value(), 99);
    // Repair Permissions keeps to the same limit, even with a phase of 3.
    window.PopupMenu1->setCurrentIndex(3);
    window.SetProgress(10);
    EXPECT_EQ(window.ProgressBar1->value(), 99);
}

TEST_F(CheckWindow, AnUnmountThatFailsRunsNoToolAndLeavesTheWindowIdle)
{
    mounts->mounted << kVolume;
    // Makes Respond fail the unmount, so the rest of that command line does not run.
    busy << kVolume;
    gDriveCheckWindow::SetOpenedHookForTesting([](gDriveCheckWindow* w) {
        QTimer* poll = new QTimer(w);
        QObject::connect(poll, &QTimer::timeout, w, [w, poll] {
            // An automatic run that could not unmount does not close by itself. Once it is idle,
            // with Start enabled and the phase back at 1, the test closes it.
            if (!w->executing && w->buttons[0]->flag_enabled && w->phase == 1) {
                poll->stop();
                w->reject();
            }
        });
        poll->start(200);
    });
    gDriveCheckWindow window;
    window.Constructor(kVolume, 1);
    EXPECT_TRUE(ToolsRun().isEmpty()) << ToolsRun().join(QLatin1Char('|')).toStdString();
    ASSERT_FALSE(dialogs.isEmpty());
    EXPECT_EQ(dialogs.first(), QStringLiteral("Unable to unmount."));
    EXPECT_FALSE(window.success);
}

TEST_F(CheckWindow, NamesThatAreNoDeviceNamesRunNothing)
{
    // A name goes into a bash command line, where "disk6s2;reboot" would be two commands. A path
    // and an empty name are turned down as well.
    for (const QString& name : {QStringLiteral("disk6s2;reboot"), QStringLiteral("/dev/disk6s2"), QString()}) {
        shells.clear();
        run.clear();
        gDriveCheckWindow window;
        window.Constructor(name, 1);
        EXPECT_FALSE(window.success);
        EXPECT_TRUE(run.isEmpty()) << name.toStdString();
        // Reads the shells while the window still exists. It is not enough that no command was
        // sent: no bash may have been started.
        for (const auto& shell : shells)
            EXPECT_EQ(shell->BashesStarted(), 0);
    }
}

TEST_F(CheckWindow, JournalBoxSwitchesJournalingOnAnUnmountedVolume)
{
    int switched = 0;
    gDriveCheckWindow::SetOpenedHookForTesting([&](gDriveCheckWindow* w) {
        EXPECT_TRUE(w->CheckBox1->isVisible());
        EXPECT_FALSE(w->CheckBox1->isChecked());
        // Setting the box from code has the same effect as a click: it starts the journal switch
        // at once, without Start.
        w->CheckBox1->setChecked(true);  // the user's click
        ++switched;
    });
    onDialog = [](gDialogWindow* d) {
        QTimer::singleShot(0, d->parentWidget(), [w = d->parentWidget()] { w->close(); });
    };
    gDriveCheckWindow window;
    window.Constructor(kVolume, 0);
    EXPECT_EQ(switched, 1);
    // The two spaces before /dev are part of the command; contains() on a string list compares
    // whole entries.
    EXPECT_TRUE(run.contains(QStringLiteral("/sbin/diskutil enableJournal  /dev/disk6s2")))
        << run.join(QLatin1Char('|')).toStdString();
    const int unmount = run.indexOf(QStringLiteral("/sbin/disktool -p disk6s2"));
    // indexOf gives -1 for a missing entry, and -1 would pass the order check below, so the
    // unmount's presence is checked first.
    EXPECT_GE(unmount, 0);
    EXPECT_LT(unmount, run.indexOf(QStringLiteral("/sbin/diskutil enableJournal  /dev/disk6s2")));
    ASSERT_FALSE(dialogs.isEmpty());
    EXPECT_EQ(dialogs.last(), QStringLiteral("Completed"));
}

// A journal switch that diskutil refused, or whose unmount failed, leaves
// the volume as it was and says so; it is not "Completed".
TEST_F(CheckWindow, ARefusedJournalSwitchIsReportedAsRefused)
{
    for (const bool unmountFails : {false, true}) {
        SCOPED_TRACE(unmountFails ? "the unmount fails" : "diskutil refuses");
        dialogs.clear();
        run.clear();
        busy.clear();
        // Only one cause per turn. With a failing unmount Respond never reaches diskutil, yet the
        // window gets the same echoed text and must report the same refusal.
        tools.journalRefused = !unmountFails;
        if (unmountFails)
            busy << kVolume;
        gDriveCheckWindow::SetOpenedHookForTesting([](gDriveCheckWindow* w) { w->CheckBox1->setChecked(true); });
        onDialog = [](gDialogWindow* d) {
            QTimer::singleShot(0, d->parentWidget(), [w = d->parentWidget()] { w->close(); });
        };
        gDriveCheckWindow window;
        window.Constructor(kVolume, 0);
        EXPECT_TRUE(window.journalRefused);
        ASSERT_FALSE(dialogs.isEmpty());
        EXPECT_EQ(dialogs.last(), gDriveCheckWindow::kText_JournalSwitchRefused());
        EXPECT_NE(dialogs.last(), QStringLiteral("Completed"));
    }
}

// A Verify whose engine step could not run (the engine missing, or refusing
// the device) checked nothing: it does not succeed on the checker's verdict,
// and the resize that trusts it stops. The engine's closing line printed by
// another program, or echoed in the command line, does not count.
TEST_F(CheckWindow, AVerifyWhoseEngineStepDidNotRunDoesNotSucceed)
{
    // None of these holds the engine's closing line by itself: the second breaks off with an
    // error, and the third has "echo:" in front. The checker still says OK in all of them, so
    // success could come only from ignoring the engine.
    const QList<QList<QByteArray>> engines = {
        {"bash: /opt/ostrelle/Extentor: No such file or directory"},
        {"Extentor,GetBitMap,firstunusedblock,40", "ERROR,Cannot open /dev/rdisk6s2,-1"},
        {"echo: DATA,AnalyseBitmap,USEDBLOCKS,40,FREEBLOCKS,60,TOTALBLOCKS,100"},
        {}};
    // Both the resize's Verify and the user's must refuse; the user's needs start() and is also
    // checked for its dialog.
    for (int automatic : {1, 0}) {
        for (const auto& engine : engines) {
            SCOPED_TRACE(engine.isEmpty() ? std::string("(nothing)") : engine.first().toStdString());
            tools.engineVerify = engine;
            dialogs.clear();
            onDialog = [](gDialogWindow* d) {
                QTimer::singleShot(0, d->parentWidget(), [w = d->parentWidget()] { w->close(); });
            };
            gDriveCheckWindow::SetOpenedHookForTesting([automatic](gDriveCheckWindow* w) {
                if (!automatic)
                    w->start();
            });
            gDriveCheckWindow window;
            window.Constructor(kVolume, automatic);
            EXPECT_FALSE(window.success);
            EXPECT_TRUE(window.engineNotRun);
            EXPECT_TRUE(window.LogText().contains(gDriveCheckWindow::kText_EngineVerifyDidNotRun()))
                << window.LogText().toStdString();
            if (!automatic) {
                ASSERT_FALSE(dialogs.isEmpty());
                EXPECT_EQ(dialogs.last(), gDriveCheckWindow::kText_EngineVerifyDidNotRun());
            }
        }
    }
    // With the engine's own closing line the same Verify succeeds.
    tools.engineVerify = Tools().engineVerify;
    gDriveCheckWindow window;
    window.Constructor(kVolume, 1);
    EXPECT_TRUE(window.success);
    EXPECT_FALSE(window.engineNotRun);
}

// A newer checker names the volume with a numbered placeholder.
TEST_F(CheckWindow, TheNumberedFormOfTheVolumeMarkIsReadAsTheOlderOne)
{
    // Here %1$@ stands where the older checker prints %@. Both have to be dropped from the
    // sentence before it is compared and logged.
    tools.fsckCheck = {"(S \"Checking HFS Plus volume.\" 0)", "(S \"The volume %1$@ appears to be OK.\" 0)"};
    {
        gDriveCheckWindow window;
        window.Constructor(kVolume, 1);
        EXPECT_TRUE(window.success);
        // The line breaks on both sides make sure the sentence is a line of its own, with nothing
        // left of the placeholder.
        EXPECT_TRUE(window.LogText().contains(QLatin1String("\nThe volume appears to be OK.\n")))
            << window.LogText().toStdString();
    }
    tools.fsckCheck = {"(S \"The volume %1$@ needs to be repaired.\" 0)"};
    gDriveCheckWindow window;
    window.Constructor(kVolume, 1);
    EXPECT_FALSE(window.success);
    EXPECT_TRUE(window.LogText().contains(QLatin1String("\nThe volume needs to be repaired.\n")))
        << window.LogText().toStdString();
}

TEST_F(CheckWindow, AVolumeThatIsNotMountedHidesTheBoxWhereJournalingNeedsAMount)
{
    mounts->journalOnMounted = true;
    bool hidden = false;
    gDriveCheckWindow::SetOpenedHookForTesting([&](gDriveCheckWindow* w) {
        hidden = !w->CheckBox1->isVisible() && !w->CheckBox1->isChecked();
        // Closes the window without any job. Like Escape this leaves cancelled false, and since no
        // job ran, nothing is unmounted or mounted either.
        w->reject();
    });
    gDriveCheckWindow window;
    window.Constructor(kVolume, 0);
    EXPECT_TRUE(hidden);
    EXPECT_FALSE(window.cancelled);
    EXPECT_TRUE(run.isEmpty());
}

TEST_F(CheckWindow, RepairPermissionsErrorFinishesOnce)
{
    tools.diskutil = {"Error (-9973): permissions are not enabled"};
    gDriveCheckWindow::SetOpenedHookForTesting([](gDriveCheckWindow* w) {
        w->PopupMenu1->setCurrentIndex(3);
        w->start();
    });
    onDialog = [](gDialogWindow* d) {
        // The wait of 1500 ms gives a second finish time to show up; it would add an entry to
        // dialogs and break the exact comparison below.
        QTimer::singleShot(1500, d->parentWidget(), [w = d->parentWidget()] { w->close(); });
    };
    gDriveCheckWindow window;
    window.Constructor(kVolume, 0);
    EXPECT_EQ(ToolsRun(), QStringList{QStringLiteral("/sbin/diskutil repairPermissions disk6s2")});
    // One finish, and it does not call the failure complete.
    EXPECT_EQ(dialogs, QStringList{QStringLiteral("Permissions are not enabled on the disk")});
    EXPECT_TRUE(window.LogText().contains(QLatin1String("Permissions are not enabled on the disk")));
}

TEST_F(CheckWindow, FormAndKeys)
{
    // myurl is a global that other tests see too, so its value is kept here and put back after the
    // window has closed.
    const QString help = myurl;
    myurl = QStringLiteral("http://help.example/check");
    gDriveCheckWindow::SetOpenedHookForTesting([&](gDriveCheckWindow* w) {
        QKeyEvent help(QEvent::KeyPress, Qt::Key_Question, Qt::NoModifier, QStringLiteral("?"));
        QCoreApplication::sendEvent(w, &help);
        // Makes the window 600 wide; the log field must then follow with 580, that is 20 less.
        w->resize(600, 800);
        // Lets the resize be handled before the positions are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(w->EditField1->width(), 580);
        EXPECT_EQ(w->buttons[3]->x(), 462);
        w->reject();
    });
    gDriveCheckWindow window;
    // Read before Constructor is called, so the title, button text and menu entries are there as
    // soon as the object exists.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Verify"));
    EXPECT_EQ(window.Rollover[0]->text(), QStringLiteral("Start"));
    EXPECT_EQ(window.PopupMenu1->count(), 4);
    EXPECT_EQ(window.PopupMenu1->itemText(3), QStringLiteral("Repair Permissions"));
    window.Constructor(kVolume, 0);
    myurl = help;
    EXPECT_EQ(helpOpened, QStringList{QStringLiteral("http://help.example/check")});
    EXPECT_TRUE(run.isEmpty());
}

} // namespace
