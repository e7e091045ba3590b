// The add and shift chains of the repartition window, driven line by line:
// the window's map is read from listing lines given to its line handler, the
// dialogs are answered, and the shell's bashes never end by themselves, so
// that each step's queue can be looked at. What is checked: the command lines
// and map-tool commands queued; that the format runs only on the new entry;
// that a shift's map rewrite is queued only after Slabshift's completion line
// for the whole count, and a failure line or a bash that ends without it
// leaves the map alone.
#include "core/gOstrelleGlobals.h"
#include "dialogs/gDriveNewPartitionWindow.h"
#include "dialogs/gDriveShiftPartitionWindow.h"
#include "platform/MoveRecords.h"
#include "platform/Platform.h"
#include "repartition/gDriveRepartitionWindow.h"
#include "shell/testing/gScriptedShell.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gDialogWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs Qt's event loop in slices of at most 20 ms until done() holds or limitMs has passed. Events
// are handled during the wait, so a chain can go forward, which a plain sleep would not allow.
bool SpinUntil(const std::function<bool()>& done, int limitMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more instead of returning a flag, so a condition that came true in the last slice
    // still counts as met.
    return done();
}

// The fields of one partition line. Start and length count device blocks, and number 0 marks free
// space.
struct Entry {
    int number;
    const char* type;
    qint64 start, length;
    const char* name = "Partition";
};

class Chains : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = gDriveRepartitionWindow::services();
        auto& s = gDriveRepartitionWindow::services();
        s.unmount = [this](const QString& disk, QWidget*) {
            unmounted << disk;
            return unmountWorks;
        };
        s.mount = [](const QString&, QWidget*) {};
        s.check = nullptr;
        s.shell = [this](QObject* parent) -> gPrivilegedShell* {
            auto* shell = new gScriptedShell(parent);
            shell->Root = true;
            // Every command keeps running: the test gives the lines itself.
            shell->Blocks = [](const QString&) { return true; };
            shells << shell;
            return shell;
        };
        gSudo.clear();
        gSudoKill = QStringLiteral(" ; exit");
        // Stands in for the user at the dialogs. Since answer is read when a dialog appears, a
        // test has to set it before the step that asks.
        gDialogTesting::SetDialogObserver([this](gDialogWindow* d) {
            told << d->StaticText1->text();
            d->result = answer;
            d->close();
        });
        Fresh();
    }
    // A new window for the next case, on disk5 of 512-byte blocks.
    void Fresh()
    {
        // After this, shells.last() means a shell of the new window. told and unmounted are kept,
        // so a case that looks at its own messages clears told itself.
        window.reset();
        shells.clear();
        window = std::make_unique<gDriveRepartitionWindow>();
        window->Device_Name = QStringLiteral("disk5");
        window->Device_BlockSize = 512;
    }
    void TearDown() override
    {
        window.reset();
        gDriveRepartitionWindow::services() = saved;
        gDialogTesting::SetDialogObserver({});
        gDriveNewPartitionWindow::SetOpenedHookForTesting({});
        gDriveShiftPartitionWindow::SetOpenedHookForTesting({});
        platform::testing::SetRecordedMoves({});
    }

    // Calls the window's handler directly, past the scripted shell, so the queues can be checked
    // in the very next statement.
    void Line(const QByteArray& line) { window->gAuthenticatedShell1_GotLine("\n" + line); }
    // Gives a whole listing between its Start and Finished lines. The entry {1, type, 40, 409600}
    // becomes "Mapsmith,Partition,1,type,Partition,40,409600".
    void Listing(const std::vector<Entry>& entries)
    {
        Line("Mapsmith,Partition,Start");
        for (const Entry& e : entries)
            Line(QByteArray("Mapsmith,Partition,") + QByteArray::number(e.number) + ',' + e.type + ',' + e.name + ','
                 + QByteArray::number(e.start) + ',' + QByteArray::number(e.length));
        Line("Mapsmith,Partition,Finished");
    }
    // A GUID map of 1 GiB: an HFS+ entry, free space of 100 MiB and more, and
    // another HFS+ entry after it.
    void GuidMap(qint64 freeBlocks = 204840)
    {
        window->Device_Kind = QStringLiteral("GUID_partition_scheme");
        // Each entry starts where the one before it ends: 40 + 409600 = 409640, and with the
        // default 204840 free blocks entry 2 starts at 614480. In 512-byte blocks that free space
        // is 100 MiB (204800 blocks) plus 40 blocks. Rows count from 0 in this order, so row 1 is
        // the free space.
        Listing({{1, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 40, 409600},
                 {0, "", 409640, freeBlocks},
                 {2, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 409640 + freeBlocks, 100000}});
    }
    void AnswerNewPartition(double megabytes, int format, const QString& name)
    {
        // Everything is captured by value because the hook runs after this function has returned,
        // when the window opens the dialog. The format is the popup's row, 0 for HFS+ and 1 for
        // Windows. The hook stays installed until another replaces it or TearDown clears it.
        gDriveNewPartitionWindow::SetOpenedHookForTesting([=](gDriveNewPartitionWindow* d) {
            d->Size_EditField->setText(QString::number(megabytes));
            d->PopupMenu1->setCurrentIndex(format);
            d->EditField1->setText(name);
            d->buttons_Action(3);
        });
    }
    // The direction is also the number of the button pressed: 0 moves the partition up, toward the
    // start of the disk, and 1 moves it down.
    void AnswerShift(int direction)
    {
        gDriveShiftPartitionWindow::SetOpenedHookForTesting([direction](gDriveShiftPartitionWindow* d) {
            d->buttons_Action(direction);   // the question is answered OK
        });
    }
    // The window's own map read of a GUID map with free space before entry
    // 2, answered line by line to its end.
    bool ReadMap()
    {
        window->Device_Kind = QStringLiteral("GUID_partition_scheme");
        window->Setup_GetPartitionMap();
        // The answers below make sense only once the map tool has been started, so its command
        // line is waited for first.
        if (!Sent(QStringLiteral("Tablewright /dev/rdisk5")))
            return false;
        Line("Mapsmith,Command");
        Listing({{1, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 40, 409600},
                 {0, "", 409640, 204840},
                 {2, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 614480, 100000}});
        Line("Mapsmith,Command");
        // The scripted command never ends by itself, so the bash has to be ended here before the
        // window can go on from the read.
        shells.last()->Cancel();
        return true;
    }
    // Waits until the running bash has been given a line that holds text.
    bool Sent(const QString& text)
    {
        // Lines already written count too, so a text sent before the call is found at once. A
        // shell may be gone or may have no bash, hence both tests.
        return SpinUntil([&] {
            for (const auto& shell : shells)
                if (shell && shell->Bash())
                    for (const QString& l : shell->Bash()->LinesWritten)
                        if (l.contains(text))
                            return true;
            return false;
        });
    }

    // Ends the running bash (its command would otherwise run for ever) and
    // waits until the next one has been given its line (one that holds text).
    void EndBashThenSent(const QString& text = QString())
    {
        // Taken before the Cancel, so that a bash started during the Cancel itself is still seen
        // as a new one.
        const int before = shells.last()->BashesStarted();
        shells.last()->Cancel();
        // The new bash counts as ready once it has been given two lines. A failed ASSERT here
        // leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(SpinUntil([&] {
            return shells.last()->BashesStarted() > before && shells.last()->Bash()
                && shells.last()->Bash()->LinesWritten.size() >= 2 && Sent(text);
        })) << text.toStdString();
    }

    gDriveRepartitionWindow::Services saved;
    std::unique_ptr<gDriveRepartitionWindow> window;
    // The list does not own the shells: its guarded pointers turn null when a shell is deleted.
    QList<QPointer<gScriptedShell>> shells;
    QStringList unmounted;
    QStringList told;
    bool unmountWorks = true;
    bool answer = true; // to every question
};

TEST_F(Chains, AddQueuesTheCreateOfTheChosenSizeInDeviceBlocks)
{
    // The size is typed in megabytes of 1048576 bytes and queued in device blocks: 100 * 1048576 /
    // 512 = 204800, and divided by 4096 it is 25600. The start, 409640, is in blocks already and
    // stays the same. The chosen format decides the last word.
    const struct {
        qint32 block;
        int format;
        const char* create;
    } cases[] = {{512, 0, "C 409640 204800 Partition hfs"},
                 {4096, 0, "C 409640 25600 Partition hfs"},
                 {512, 1, "C 409640 204800 Partition windows"}};
    for (const auto& c : cases) {
        window->Device_BlockSize = c.block;
        // 30000 blocks of 4096 bytes are about 117 MiB, enough for the 100 asked for.
        GuidMap(c.block == 512 ? 204840 : 30000);
        window->Setup_SelectRow(1);
        AnswerNewPartition(100, c.format, QStringLiteral("NEW"));
        window->Function_AddPartition();
        ASSERT_TRUE(window->ChainRunning()) << c.create;
        // The map entry is created under the name Partition although NEW was typed; the typed name
        // is kept apart in Created_Name.
        EXPECT_EQ(window->List_PCommands, QStringList({QString::fromLatin1(c.create), QStringLiteral("q 0 0 0 0")}));
        EXPECT_EQ(window->Created_Start, 409640);
        EXPECT_EQ(window->Created_Name, QStringLiteral("NEW"));
        EXPECT_EQ(window->Created_Format, c.format);
        // The shell runs the echo only if the map tool exits with success, so the marker stands
        // for a create step that ended well.
        ASSERT_TRUE(Sent(QStringLiteral("Tablewright /dev/rdisk5 && echo ADDPARTITIONCREATED")));
        // The chain is still waiting for its bash, so the next case needs a window of its own.
        Fresh();
    }
}

TEST_F(Chains, AddIsRefusedBeforeAnythingRunsWithTooLittleFreeSpace)
{
    // 32 MB would take 65536 blocks of 512 bytes.
    GuidMap(60000);   // 29.3 MB
    window->Setup_SelectRow(1);
    bool dialogShown = false;
    // Notices a dialog that should not open, and closes it so that a failure shows as a failed
    // check and not as a test that hangs.
    gDriveNewPartitionWindow::SetOpenedHookForTesting([&](gDriveNewPartitionWindow* d) {
        dialogShown = true;
        d->close();
    });
    window->Function_AddPartition();
    EXPECT_FALSE(dialogShown);
    EXPECT_FALSE(window->ChainRunning());
    // The refusal has to come before the unmount, or the disk would be unmounted for nothing.
    EXPECT_TRUE(unmounted.isEmpty());
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("smaller than 32 MB")));
}

TEST_F(Chains, TheFormatRunsOnlyOnTheNewEntry)
{
    // The create asks for 204800 blocks at 409640 with the HFS+ type, so the good map has that
    // entry and 40 free blocks left at 409640 + 204800 = 614440. In the other maps the space is
    // still free, the entry has taken all 204840 blocks, or its type is not HFS+. Formatting then
    // could erase something other than the partition that was asked for.
    const struct {
        const char* what;
        std::vector<Entry> after;
        bool formats;
    } cases[] = {
        {"the create took", {{1, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 40, 409600},
                             {3, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 409640, 204800},
                             {0, "", 614440, 40},
                             {2, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 614480, 100000}}, true},
        {"still free space", {{1, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 40, 409600},
                              {0, "", 409640, 204840},
                              {2, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 614480, 100000}}, false},
        {"another length", {{1, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 40, 409600},
                            {3, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 409640, 204840},
                            {2, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 614480, 100000}}, false},
        {"another type", {{1, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 40, 409600},
                          {3, "GPT_Part-EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", 409640, 204800},
                          {0, "", 614440, 40},
                          {2, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 614480, 100000}}, false},
    };
    for (const auto& c : cases) {
        GuidMap();
        window->Setup_SelectRow(1);
        AnswerNewPartition(100, 0, QStringLiteral("NEW"));
        told.clear();
        window->Function_AddPartition();
        ASSERT_TRUE(window->ChainRunning());
        // Each marker comes from its own step, once the map tool has its commands.
        ASSERT_TRUE(Sent(QStringLiteral("Tablewright /dev/rdisk5 && echo ADDPARTITIONCREATED"))) << c.what;
        // Two prompts, as many as there are queued map-tool commands: the create and the q.
        Line("Mapsmith,Command");
        Line("Mapsmith,Command");
        Line("ADDPARTITIONCREATED");
        EndBashThenSent();  // the unmount
        // The map is read again after the unmount. The command line is the same as the create's up
        // to the echo, so the marker is what tells the two steps apart.
        EndBashThenSent(QStringLiteral("Tablewright /dev/rdisk5 && echo ADDPARTITIONMAPPED"));
        Line("Mapsmith,Command");
        Listing(c.after);
        Line("Mapsmith,Command");
        Line("ADDPARTITIONMAPPED");
        // The new entry sits in row 1 but has number 3, and the device name goes by the number.
        const bool queuedFormat = window->List_Commands.join('\n').contains(QStringLiteral("newfs_hfs /dev/rdisk5s3"));
        EXPECT_EQ(queuedFormat, c.formats) << c.what << ": " << window->List_Commands.join(" | ").toStdString();
        if (c.formats) {
            EXPECT_EQ(window->Created_DevEntry, QStringLiteral("disk5s3"));
        } else {
            EXPECT_TRUE(window->List_Commands.isEmpty()) << c.what;
            // Once its bash ends the chain says why and reads the map again.
            shells.last()->Cancel();
            // Texts that begin with "This process" or "Modifying" are notices given on the way and
            // do not end the wait; the first other text is the outcome.
            ASSERT_TRUE(SpinUntil([&] { return !told.isEmpty() && !told.last().startsWith(QStringLiteral("This process")) && !told.last().startsWith(QStringLiteral("Modifying")); })) << c.what;
            EXPECT_TRUE(told.last().startsWith(QStringLiteral("The new partition could not be found"))) << c.what << ": " << told.join(" / ").toStdString();
        }
        Fresh();
    }
}

TEST_F(Chains, ShiftQueuesTheMoveAloneAndTheRewriteAfterItsCompletionLine)
{
    // Slabshift takes the block count, the block size, the source start and the destination start.
    // Going down, the partition's end meets the end of the free space: 614480 - 409600 = 204880,
    // which still lies inside its old place (40 to 409640). A name with blanks is sent as one
    // quoted word with its inner quotes behind backslashes, while Partition goes without quotes.
    const struct {
        int direction;
        const char* move;
        const char* create;
        const char* partLine;
        const char* doneLine;
    } cases[] = {
        // Up: to the start of the free space before, source after destination.
        // The entry is written again under its own name (quoted: it has blanks).
        {0, "Slabshift /dev/rdisk5 100000 512 614480 409640", "C 409640 100000 \"Film \\\"Work\\\" HD\" hfs",
         "Slabcopy,MoveLeft,0,100000", "Slabcopy,MoveLeft,100000,100000"},
        // Down, for the first entry after a free space before entry 2 (selected 0).
        {1, "Slabshift /dev/rdisk5 409600 512 40 204880", "C 204880 409600 Partition hfs",
         "Slabcopy,MoveRight,32768,409600", "Slabcopy,MoveRight,409600,409600"},
    };
    for (const auto& c : cases) {
        window->Device_Kind = QStringLiteral("GUID_partition_scheme");
        if (c.direction == 0)
            Listing({{1, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 40, 409600},
                     {0, "", 409640, 204840},
                     {2, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 614480, 100000, "Film \"Work\" HD"}});
        else
            Listing({{1, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 40, 409600},
                     {0, "", 409640, 204840},
                     {2, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 614480, 100000}});
        // These are rows, not partition numbers: row 2 holds partition 2 and row 0 holds partition
        // 1.
        window->Setup_SelectRow(c.direction == 0 ? 2 : 0);
        AnswerShift(c.direction);
        window->Function_MovePartition();
        ASSERT_TRUE(window->ChainRunning());
        // The rewrite's commands are ready as soon as the move starts, the delete by partition
        // number before the create. What is held back is the command line that starts the map
        // tool, so List_Commands is the queue to watch below.
        EXPECT_EQ(window->List_PCommands,
                  QStringList({c.direction == 0 ? QStringLiteral("d 2 0 0 0") : QStringLiteral("d 1 0 0 0"),
                               QString::fromLatin1(c.create), QStringLiteral("q 0 0 0 0")}));
        ASSERT_TRUE(Sent(QString::fromLatin1(c.move)));
        EXPECT_TRUE(window->List_Commands.isEmpty());
        // A progress line has the same form as the completion line. The difference is in the
        // counts: 0 of 100000 or 32768 of 409600 is a chunk, 100000 of 100000 is the end.
        Line(c.partLine);
        EXPECT_TRUE(window->List_Commands.isEmpty()) << "rewrite queued before the move completed";
        Line("Slabcopy,MoveLeft,0,1");   // another count: not this move's completion
        EXPECT_TRUE(window->List_Commands.isEmpty());
        Line(c.doneLine);
        ASSERT_EQ(window->List_Commands.size(), 2);
        EXPECT_TRUE(window->List_Commands[1].contains(QStringLiteral("Tablewright /dev/rdisk5 && echo COMPLETED")));
        Fresh();
    }
}

TEST_F(Chains, AShiftThatDoesNotCompleteLeavesTheMapAloneAndSaysWhatMoved)
{
    // The message depends on two signs, a progress line seen and a record kept by the mover.
    // Without either, nothing was moved; a record alone means the move had just begun; both
    // together mean that part of the data has moved.
    const QString nothing = QStringLiteral("The partition could not be moved");
    const QString partly = QStringLiteral("The block mover stopped before it had finished moving the partition");
    const QString begun = QStringLiteral("The block mover stopped just after it had begun");
    struct Case {
        const char* failure;
        const char* progress; // a line before the failure, or none
        bool recorded;        // the mover's record of the move is there
        QString message;
    };
    const Case cases[] = {
        {"Slabcopy,Error,WriteFailed,700000", "Slabcopy,MoveLeft,0,100000", true, partly},
        {"Slabcopy,Error,CannotOpenFile", nullptr, false, nothing},
        {"bash ends", "Slabcopy,MoveLeft,0,100000", true, partly},
        {"bash ends", nullptr, true, begun},
        {"bash ends", nullptr, false, nothing},
        {"completion in the other direction", "Slabcopy,MoveLeft,0,100000", true, partly},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.failure) + (c.progress ? " after a chunk" : "") +
                                 (c.recorded ? ", recorded" : "");
        // The record describes the move started below, 100000 blocks of 512 bytes from 614480 to
        // 409640, as not finished.
        platform::testing::SetRecordedMoves([&c](const QString& disk) {
            QList<platform::RecordedMove> moves;
            if (c.recorded && disk == QStringLiteral("disk5"))
                moves.push_back({100000, 512, 614480, 409640, false});
            return moves;
        });
        window->Device_Kind = QStringLiteral("GUID_partition_scheme");
        Listing({{1, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 40, 409600},
                 {0, "", 409640, 204840},
                 {2, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 614480, 100000}});
        window->Setup_SelectRow(2);
        AnswerShift(0);
        told.clear();
        window->Function_MovePartition();
        ASSERT_TRUE(Sent(QStringLiteral("Slabshift /dev/rdisk5")));
        if (c.progress)
            Line(c.progress);
        // The failure text also says how the case is played. A text starting with Slabcopy is sent
        // as it stands, "completion" sends the full count with the wrong direction, and "bash
        // ends" sends nothing and leaves it to the Cancel.
        const QByteArray f(c.failure);
        if (f.startsWith("Slabcopy"))
            Line(f);
        if (f.startsWith("completion"))
            Line("Slabcopy,MoveRight,100000,100000");
        EXPECT_TRUE(window->List_Commands.isEmpty()) << what;
        // An error line drops the prepared map commands at once, before the bash has ended.
        if (f.startsWith("Slabcopy")) {
            EXPECT_TRUE(window->List_PCommands.isEmpty()) << what;
        }
        // The mover's bash ends: the chain stops there and says so.
        shells.last()->Cancel();
        ASSERT_TRUE(SpinUntil([&] { return !told.isEmpty() && !told.last().startsWith(QStringLiteral("This process")) && !told.last().startsWith(QStringLiteral("Modifying")); })) << what;
        EXPECT_TRUE(told.last().startsWith(c.message)) << what << ": " << told.join(" / ").toStdString();
        // The next bash only reads the map: no delete, no create.
        for (const auto& shell : shells) {
            // Lines beginning with d or C are the map tool's delete and create. Written now, they
            // would point the map at a place the data has not fully reached.
            if (shell && shell->Bash()) {
                for (const QString& l : shell->Bash()->LinesWritten)
                    EXPECT_FALSE(l.startsWith(QStringLiteral("d ")) || l.startsWith(QStringLiteral("C "))) << what;
            }
        }
        Fresh();
    }
}

TEST_F(Chains, ARecordedMoveIsOfferedAndFinishedByTheSameMoveThenTheRewrite)
{
    struct Case {
        bool finished;
        const char* question;
    };
    // A begun and a finished record differ only in the question asked. In both the map still shows
    // the partition at its old start, 614480, so the rewrite is still due.
    for (const Case c : {Case{false, "A move of a partition on this disk was begun"},
                         Case{true, "A partition on this disk has been moved"}}) {
        platform::testing::SetRecordedMoves([&c](const QString& disk) {
            QList<platform::RecordedMove> moves;
            if (disk == QStringLiteral("disk5")) {
                moves.push_back({5, 512, 77, 9, false});              // no entry there: not offered
                moves.push_back({100000, 512, 614480, 409640, c.finished});
            }
            return moves;
        });
        told.clear();
        ASSERT_TRUE(ReadMap());
        ASSERT_TRUE(SpinUntil([&] { return !told.isEmpty(); }));
        EXPECT_TRUE(told.first().startsWith(QString::fromLatin1(c.question))) << told.join(" / ").toStdString();
        // One question only: the record whose source is block 77 matches no entry and must not
        // raise a second one.
        EXPECT_EQ(told.size(), 1) << told.join(" / ").toStdString();
        // Finish: the same move again, and the rewrite once it completes.
        ASSERT_TRUE(Sent(QStringLiteral("Slabshift /dev/rdisk5 100000 512 614480 409640")));
        EXPECT_EQ(window->List_PCommands, QStringList({QStringLiteral("d 2 0 0 0"), QStringLiteral("C 409640 100000 Partition hfs"),
                                                       QStringLiteral("q 0 0 0 0")}));
        // The rewrite waits for this line even when the record already says that the move is
        // finished.
        Line("Slabcopy,MoveLeft,100000,100000");
        ASSERT_EQ(window->List_Commands.size(), 2);
        EXPECT_TRUE(window->List_Commands[1].contains(QStringLiteral("Tablewright /dev/rdisk5 && echo COMPLETED")));
        Fresh();
    }
}

TEST_F(Chains, ARecordedMoveLeftUnfinishedIsToldAtTheClose)
{
    platform::testing::SetRecordedMoves([](const QString& disk) {
        QList<platform::RecordedMove> moves;
        if (disk == QStringLiteral("disk5"))
            moves.push_back({100000, 512, 614480, 409640, false});
        return moves;
    });
    // Set before the map read, because the read is what brings up the question.
    answer = false;
    ASSERT_TRUE(ReadMap());
    ASSERT_TRUE(SpinUntil([&] { return !told.isEmpty(); }));
    // Declined: nothing runs, and a later read does not ask again.
    EXPECT_FALSE(window->ChainRunning());
    for (const auto& shell : shells) {
        if (shell && shell->Bash()) {
            for (const QString& l : shell->Bash()->LinesWritten)
                EXPECT_FALSE(l.contains(QStringLiteral("Slabshift"))) << l.toStdString();
        }
    }
    // Asks for the offer directly. The count stays at one because the refusal holds for as long as
    // this window is open.
    window->Shift_OfferFinish();
    EXPECT_EQ(told.size(), 1);
    // Emptied so that the size checked below counts the close's own message alone.
    told.clear();
    window->_FileClose_Action();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("The move of the partition has not been finished: its data is split")))
        << told[0].toStdString();
}

TEST_F(Chains, ShiftIsOfferedOnlyForEntriesTheMapToolCanRecreate)
{
    // Counted from 0 the rows are the map itself, free, driver, free, HFS, free, boot, free. The
    // driver and boot entries have free space on both sides, so it is their type and not a lack of
    // room that keeps them in place.
    window->Device_Kind = QStringLiteral("Apple_partition_scheme");
    Listing({{1, "Apple_partition_map", 1, 63},
             {0, "Apple_Free", 64, 100},
             {2, "Apple_Driver43", 164, 100},
             {0, "Apple_Free", 264, 1000},
             {3, "Apple_HFS", 1264, 5000},
             {0, "Apple_Free", 6264, 32},
             {4, "Apple_Boot", 6296, 100},
             {0, "Apple_Free", 6396, 1000}});
    // The index is a row. The HFS entry in row 4 may go up into the 1000 free blocks before it,
    // but not down, where just 32 blocks are free. Row 1 is free space and has nothing to move.
    const struct {
        int index;
        bool up, down;
    } cases[] = {{0, false, false}, {2, false, false}, {4, true, false}, {6, false, false}, {1, false, false}};
    for (const auto& c : cases) {
        // The second argument is true for up and false for down.
        EXPECT_EQ(window->ShiftAllowed(c.index, true), c.up) << c.index;
        EXPECT_EQ(window->ShiftAllowed(c.index, false), c.down) << c.index;
    }
    // Nothing opens for an entry that cannot move.
    bool opened = false;
    gDriveShiftPartitionWindow::SetOpenedHookForTesting([&](gDriveShiftPartitionWindow* d) {
        opened = true;
        d->close();
    });
    // Function_MovePartition has to refuse by itself, even when its caller has not asked
    // ShiftAllowed first.
    window->Setup_SelectRow(2);
    window->Function_MovePartition();
    EXPECT_FALSE(opened);
    EXPECT_FALSE(window->ChainRunning());
}

}  // namespace
