// The window's chains against the map sessions on an in-memory disk: what an
// edit sends, which lines advance a chain, and that every way a chain can go
// wrong drops it whole, closes the sheet, says why and reads the map again.

#include "repartition/tests/RepartitionTestSupport.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "repartition/PartitionProgressWindow.h"
#include "repartition/gRepartitionLanguageStrings.h"
#include "windowkit/gCanvasButton.h"

#include "partmap/MapCommand.h"

#include <QLabel>
#include <QProgressBar>
#include <QTest>

namespace S = gOstrelleLanguageStrings;
namespace R = gRepartitionLanguageStrings;

namespace {

// The space in the folder name is escaped with a backslash because the line goes through a shell;
// unescaped, sudo would get /opt/korvane as the program and the rest as arguments.
const QString kTool = QStringLiteral("sudo /opt/korvane\\ tools/Tablewright /dev/rdisk7");

}  // namespace

// Fixture with a window open on a 16 MiB disk of 512-byte blocks: Alpha holds blocks 2048 to
// 10239, Beta 16384 to 20479. Opening already costs one shell line, one unmount and two map
// commands, so tests count from there: LinesRun.at(1) is the first line of an edit and
// ToolInput.mid(2) its first command. The dialogs list is emptied last, so it holds just what the
// test itself causes.
class Dispatch : public RepartitionBench {
protected:
    void SetUp() override
    {
        RepartitionBench::SetUp();
        // 32768 blocks: free, Alpha (HFS), free, Beta (HFS), free.
        MakeDisk("GUID_partition_scheme", 512, 16u << 20, {"C 2048 8192 Alpha hfs", "C 16384 4096 Beta hfs"});
        OpenWindow(QStringLiteral("GUID_partition_scheme"), 512, 16 << 20);
        ASSERT_TRUE(window->MapRead());
        beta = SelectCaptionNamed(QStringLiteral("Beta"));
        betaNumber = window->List_Index.at(beta);
        dialogs.clear();
    }
    // Looks the row up by exact name, where the first match wins, and makes it the row the next
    // edit works on. The name has to be listed, since SetUp uses the result as an index.
    int SelectCaptionNamed(const QString& name)
    {
        const int i = static_cast<int>(window->List_Name.indexOf(name));
        window->Setup_SelectRow(i);
        return i;
    }
    // The next map-tool run of an edit prints these lines instead.
    void ScriptNextToolRun(QList<QByteArray> lines)
    {
        // The flag sits behind a shared pointer because the lambda captures by value and cannot
        // change its own copies. Once it is set, later runs get nullopt and are answered from the
        // disk, which is how the read after a scripted failure shows the real map. Lines for other
        // programs do not use the script up.
        auto once = std::make_shared<bool>(false);
        shell->Responder = [lines, once](const QString& command) -> std::optional<QList<QByteArray>> {
            if (*once || !command.contains(QLatin1String("Tablewright")))
                return std::nullopt;
            *once = true;
            return lines;
        };
    }
    void Delete()
    {
        // Action 1 is the delete of the selected row. The wait covers the whole chain, including
        // the map read that follows the edit, so callers can check the final state at once.
        window->buttons_Action(1);
        ASSERT_TRUE(WaitIdle());
    }
    // What a grow leaves queued: the map rewrite echoing READYFOREXPAND,
    // Extentor's line held for the entry that then starts at base.
    void Grow(double base)
    {
        // Reproduces the queue by hand instead of pressing a button. The held line names its slice
        // as "s#" because the entry's number is not known until the map has been listed; the
        // window then finds the entry that starts at Stored_Base and puts its number in place of
        // the "#". The queued commands are "p" and "q", so this run lists the map without changing
        // it.
        ASSERT_TRUE(window->Chain_Begin());
        window->Stored_Base = base;
        window->Stored_Command = window->Chain_ProgramLine(QStringLiteral("Extentor"), QStringLiteral("/dev/rdisk7s# 7 100"),
                                                          QStringLiteral("REPAIR"));
        window->List_Commands << window->Chain_ToolLine(QStringLiteral("READYFOREXPAND"));
        window->List_PCommands << QStringLiteral("p 0 0 0 0") << QStringLiteral("q 0 0 0 0");
        window->Chain_Start();
        ASSERT_TRUE(WaitIdle());
    }
    int beta = -1;
    qint32 betaNumber = 0;
};

// The good path that the failure tests are measured against: confirmation, one edit run, one read,
// sheet gone.
TEST_F(Dispatch, DeleteIsOneToolRunAndTheMapIsReadAgain)
{
    Delete();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs.at(0).trimmed(), S::kText_CannotBeUndone().trimmed());
    ASSERT_EQ(shell->LinesRun.size(), 3);
    // The "&&" ties the marker to the tool's success: a failing exit status leaves COMPLETED
    // unprinted. "sudo -k" then drops the cached authorisation before the shell ends.
    EXPECT_EQ(shell->LinesRun.at(1), kTool + QStringLiteral(" && echo COMPLETED ; sudo -k ; exit"));
    // The delete and its "q" go to the first run, the "p" and "q" after them to the read. An edit
    // run carries no "p" of its own here, so the fresh list comes from the second run.
    EXPECT_EQ(shell->ToolInput.mid(2),
              QStringList({QStringLiteral("d %1 0 0 0").arg(betaNumber), "q 0 0 0 0", "p 0 0 0 0", "q 0 0 0 0"}));
    EXPECT_FALSE(window->List_Name.contains(QStringLiteral("Beta")));
    EXPECT_TRUE(window->List_Name.contains(QStringLiteral("Alpha")));
    EXPECT_TRUE(window->MapRead());
    EXPECT_FALSE(window->myprogress);
    EXPECT_EQ(unmounts, 3);  // opening, the delete, the read after it
}

// The counts stay at the one line and one unmount of the opening, so the question has to come
// before the volumes are unmounted and not just before the write.
TEST_F(Dispatch, DeclinedConfirmationRunsNothing)
{
    answer = [](const QString&) { return false; };
    const auto before = DiskBytes();
    Delete();
    EXPECT_EQ(shell->LinesRun.size(), 1);
    EXPECT_EQ(unmounts, 1);
    EXPECT_EQ(DiskBytes(), before);
}

// The two prompts take the delete and its "q", so no command is left over and the missing marker
// alone stops the chain. The lines after them carry the word as a partition's name, with text
// before or after it, doubled, and inside a note. A search for the word, or a comparison after
// trimming blanks, would accept at least one of them.
TEST_F(Dispatch, OnlyAWholeMarkerLineEndsAChain)
{
    // The run fails without printing its marker; lines that merely hold one
    // must not end the chain as if it had worked.
    ScriptNextToolRun({"Mapsmith,Command", "Mapsmith,Command", "Mapsmith,Partition,Start", "Mapsmith,Partition,9,Apple_HFS,COMPLETED,40,1000",
                       "Mapsmith,Partition,Finished", "COMPLETED now", "xCOMPLETED", " COMPLETED", "COMPLETEDCOMPLETED",
                       "echo COMPLETED", "Mapsmith,Note,COMPLETED", "<exit 1>"});
    Delete();
    ASSERT_EQ(dialogs.size(), 3);
    EXPECT_EQ(dialogs.at(1), R::kText_OperationStopped());
    // The tool's note is told (as a note) once the map has been read again.
    EXPECT_EQ(dialogs.at(2), R::kText_MapToolNotes() + QStringLiteral("\nCOMPLETED"));
    EXPECT_FALSE(window->myprogress);
    // Read again: the real map, Beta still there.
    ASSERT_EQ(shell->LinesRun.size(), 3);
    EXPECT_TRUE(window->List_Name.contains(QStringLiteral("Beta")));
    EXPECT_TRUE(window->MapRead());
}

// The marker therefore arrives with a line feed in front of it, which has to come off before the
// whole line is compared. If it stayed on, a working delete would end with a stop message as a
// second dialog.
TEST_F(Dispatch, TheMarkerWithItsLineFeedEndsTheChain)
{
    // The shell hands lines over after the line feed of the line before.
    ScriptNextToolRun({"Mapsmith,Command", "Mapsmith,Command", "COMPLETED"});
    Delete();
    EXPECT_EQ(dialogs.size(), 1);  // the confirmation only
    EXPECT_EQ(shell->LinesRun.size(), 3);
}

TEST_F(Dispatch, RefusedCommandDropsTheChainAndWritesNothing)
{
    // The delete command takes its number from List_Index, so changing the entry there makes the
    // window send "d 99 0 0 0", which the map tool turns down.
    window->List_Index[beta] = 99;  // a number the map does not have
    const auto before = DiskBytes();
    Delete();
    EXPECT_EQ(DiskBytes(), before);
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_TRUE(dialogs.at(1).startsWith(R::kText_MapToolRefused())) << dialogs.at(1).toStdString();
    // The run was ended with "q" (nothing written after a refusal) and the
    // map read again.
    EXPECT_EQ(shell->ToolInput.mid(2, 2), QStringList({"d 99 0 0 0", "q 0 0 0 0"}));
    EXPECT_EQ(shell->LinesRun.size(), 3);
    EXPECT_TRUE(window->List_Name.contains(QStringLiteral("Beta")));
    EXPECT_FALSE(window->myprogress);
    EXPECT_TRUE(window->List_PCommands.isEmpty());
}

// Unlike the other failures, this one is not followed by a read, as the disk could not be opened:
// the line count stays at two, the opening and the delete.
TEST_F(Dispatch, CannotOpenDropsEverythingAndClosesTheWindow)
{
    bool closed = false;
    QObject::connect(window.get(), &gDriveRepartitionWindow::Closed, [&] { closed = true; });
    ScriptNextToolRun({"Mapsmith,Error,Cannot Open", "Mapsmith,Note,/dev/rdisk7 is read-only", "<exit 1>"});
    // These two belong to a grow or shrink and a delete does not set them. They are filled in here
    // to show that dropping a chain also clears what is held for a later step.
    window->Stored_Command = QStringLiteral("held");
    window->Stored_Base = 40;
    // Called directly and not through Delete(), because the test waits for the window to close
    // itself and not for an idle chain.
    window->buttons_Action(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 5000));
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_EQ(dialogs.at(1), S::kText_ErrorCannotOpenThisDevice());
    EXPECT_TRUE(window->List_Commands.isEmpty());
    EXPECT_TRUE(window->List_PCommands.isEmpty());
    EXPECT_TRUE(window->Stored_Command.isEmpty());
    EXPECT_EQ(window->Stored_Base, 0);
    EXPECT_FALSE(window->myprogress);
    EXPECT_EQ(shell->LinesRun.size(), 2);  // nothing ran after it
    EXPECT_EQ(mounts, 1);                  // closing mounts the volumes again
}

// The single prompt takes the delete and leaves "q" queued. If it survived the drop, the following
// read would be answered with "q" before its "p" and would end without listing the map.
TEST_F(Dispatch, ALeftoverCommandIsNeverAnsweredToTheNextRun)
{
    // The tool asks once and ends: "q" was never taken.
    ScriptNextToolRun({"Mapsmith,Command"});
    Delete();
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_EQ(dialogs.at(1), R::kText_OperationStopped());
    // The read that follows is answered with its own commands only.
    EXPECT_EQ(shell->ToolInput.mid(shell->ToolInput.size() - 2), QStringList({"p 0 0 0 0", "q 0 0 0 0"}));
    EXPECT_TRUE(window->List_PCommands.isEmpty());
    EXPECT_TRUE(window->MapRead());
}

// The refused line does not count as run, so LinesRun keeps the opening's one entry, and no read
// is tried afterwards. The queue has to be empty and CloseRefusal() has to return nothing, or the
// window would stay stuck on a chain that cannot go on.
TEST_F(Dispatch, RefusedPasswordEndsTheChainWithAMessage)
{
    shell->RefusePassword = true;
    Delete();
    EXPECT_TRUE(dialogs.contains(R::kText_NoPassword()));
    EXPECT_FALSE(window->myprogress);
    EXPECT_EQ(shell->LinesRun.size(), 1);
    EXPECT_TRUE(window->List_Commands.isEmpty());
    EXPECT_TRUE(window->CloseRefusal().isEmpty());
}

// The run also fails without a marker, so the shell's own words have to be recognised for the user
// to get this message in place of the general one about a stopped operation.
TEST_F(Dispatch, MissingToolEndsTheChainWithAMessage)
{
    ScriptNextToolRun({"sudo: /opt/korvane tools/Tablewright: command not found", "<exit 1>"});
    Delete();
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_EQ(dialogs.at(1), R::kText_ToolNotFound());
    EXPECT_FALSE(window->myprogress);
}

// Each case goes through a full delete whose output ends in the given line. "Resize,-1" is a
// failure while "Resize,0" is not, so the value counts and not just the word, and "ERROR," inside
// a note is text to show, not a failure. The scripted runs never touch the disk, so Beta is still
// there for the next case.
TEST_F(Dispatch, FailureLinesDropTheChain)
{
    const struct {
        const char* line;
        bool drops;
    } cases[] = {
        {"Slabcopy,Error,CannotOpenFile", true},
        {"Slabcopy,Error,BufferCannotBeCreated", true},
        {"FATALDISKERROR: Unable to get the HFS+ volume header.", true},
        {"ERROR,Cannot open device", true},
        {"Resize,-1", true},
        {"Resize,0", false},
        {"Mapsmith,Note,ERROR,", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        dialogs.clear();
        ScriptNextToolRun({"Mapsmith,Command", "Mapsmith,Command", c.line});
        Delete();
        if (c.drops) {
            ASSERT_EQ(dialogs.size(), 2);
            EXPECT_EQ(dialogs.at(1), S::kText_UnableToContinue());
        } else if (QByteArray(c.line).startsWith("Mapsmith,Note,")) {
            ASSERT_EQ(dialogs.size(), 2);
            EXPECT_EQ(dialogs.at(1), R::kText_MapToolNotes() + QStringLiteral("\nERROR,"));
        } else {
            EXPECT_EQ(dialogs.size(), 1);
        }
        EXPECT_FALSE(window->myprogress);
        EXPECT_TRUE(window->CloseRefusal().isEmpty());
    }
}

TEST_F(Dispatch, BlockMoveProgressFillsTheSheet)
{
    window->Progress_Open();
    ASSERT_TRUE(window->myprogress);
    // A maximum of 0 is Qt's busy indicator. The sheet stays busy while there is no figure to
    // show, and a later update with 0 must not take it back to busy once the range is 100.
    EXPECT_EQ(window->myprogress->ProgressBar1->maximum(), 0);
    window->Progress_Update(0);
    EXPECT_EQ(window->myprogress->ProgressBar1->maximum(), 0);
    // The line counts blocks: 1024 of 4096 at 512 bytes each is 524288 of 2097152 bytes, and 1024
    // / 4096 gives the 25 on the bar. The leading line feed is there because the shell delivers
    // lines that way.
    window->gAuthenticatedShell1_GotLine("\nSlabcopy,MoveLeft,1024,4096");
    QString expected = S::kText_Processing88of99();
    expected.replace(QLatin1String("88"), Stream_FormatByteCount(524288));
    expected.replace(QLatin1String("99"), Stream_FormatByteCount(2097152));
    EXPECT_EQ(window->myprogress->StaticText1->text(), expected);
    EXPECT_EQ(window->myprogress->ProgressBar1->maximum(), 100);
    EXPECT_EQ(window->myprogress->ProgressBar1->value(), 25);
    window->Progress_Update(0);
    EXPECT_EQ(window->myprogress->ProgressBar1->maximum(), 100);
    // One sheet at most.
    PartitionProgressWindow* sheet = window->myprogress;
    window->Progress_Open();
    EXPECT_EQ(window->myprogress, sheet);
    window->Progress_Close();
    EXPECT_FALSE(window->myprogress);
    // With the sheet closed these calls have nothing to write to and must simply return; the check
    // is that the test gets past them.
    window->Progress_Message(QStringLiteral("x"));
    window->Progress_Update(5);
}

TEST_F(Dispatch, GrowFollowUpRunsTheHeldLineOnTheEntryFoundAgain)
{
    QStringList checked;
    // Records the volume and mode in place of a real check. The comparison below then shows one
    // check, in mode 2, on the slice found again.
    gDriveRepartitionWindow::services().check = [&](const QString& volume, int mode, QWidget*) {
        checked << QStringLiteral("%1 %2").arg(volume).arg(mode);
        return true;
    };
    Grow(window->List_Base.at(beta));
    // The "#" has become Beta's number. Here the marker follows a ";" and not "&&", so it is
    // printed whatever Extentor's exit status, and a failure has to be noticed from the program's
    // output.
    const QString held = QStringLiteral("sudo /opt/korvane\\ tools/Extentor /dev/rdisk7s%1 7 100 ; echo REPAIR ; sudo -k ; exit")
                             .arg(betaNumber);
    EXPECT_TRUE(shell->LinesRun.contains(held)) << shell->LinesRun.join('\n').toStdString();
    EXPECT_EQ(checked, QStringList({QStringLiteral("disk7s%1 2").arg(betaNumber)}));
    EXPECT_TRUE(window->Stored_Volume.isEmpty());
    EXPECT_TRUE(window->Stored_Command.isEmpty());
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join('|').toStdString();
}

// Without a match there is no number to put in place of the "#", so the held line must be dropped
// and not run with a wrong or unfilled slice.
TEST_F(Dispatch, GrowFollowUpWithoutItsEntryRunsNothingMore)
{
    Grow(12345);  // no entry starts there
    for (const QString& line : shell->LinesRun)
        EXPECT_FALSE(line.contains(QLatin1String("Extentor"))) << line.toStdString();
    EXPECT_EQ(dialogs, QStringList({R::kText_OperationStopped()}));
    EXPECT_FALSE(window->myprogress);
}

TEST_F(Dispatch, AddFollowUpsFormatTheEntryFoundAgain)
{
    // What Add leaves queued: create in the first free run, then the marker.
    ASSERT_TRUE(window->Chain_Begin());
    // Blocks 26624 to 28671 lie in the free space after Beta, which ends at 20479. The start is
    // what identifies the new entry later: its slice number is only known after the map has been
    // read again, so the format step looks up the entry at Created_Start and builds the device
    // name from it.
    window->Created_Start = 26624;
    window->Created_Length = 2048;
    window->Created_Format = 0;
    window->List_Commands << window->Chain_ToolLine(QStringLiteral("ADDPARTITIONCREATED"));
    window->List_PCommands << window->Chain_Create(26624, 2048, QStringLiteral("Partition"), QStringLiteral("hfs"))
                           << QStringLiteral("q 0 0 0 0");
    window->Chain_Start();
    ASSERT_TRUE(WaitIdle());
    const int n = window->FirstEntryAt(26624);
    ASSERT_GE(n, 0);
    const QString volume = QStringLiteral("disk7s%1").arg(window->List_Index.at(n));
    EXPECT_EQ(window->Created_DevEntry, volume);
    bool formatted = false;
    for (const QString& line : shell->LinesRun)
        formatted = formatted || (line.contains(QLatin1String("newfs_hfs /dev/r") + volume + " && echo ADDPARTITIONFORMATTED"));
    EXPECT_TRUE(formatted) << shell->LinesRun.join('\n').toStdString();
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join('|').toStdString();
}

TEST_F(Dispatch, AddFollowUpAfterCannotOpenFormatsNothing)
{
    bool closed = false;
    QObject::connect(window.get(), &gDriveRepartitionWindow::Closed, [&] { closed = true; });
    ASSERT_TRUE(window->Chain_Begin());
    window->Created_Start = 26624;
    window->List_Commands << window->Chain_ToolLine(QStringLiteral("ADDPARTITIONCREATED"));
    window->List_PCommands << window->Chain_Create(26624, 2048, QStringLiteral("Partition"), QStringLiteral("hfs"))
                           << QStringLiteral("q 0 0 0 0");
    // The second run (the read after the create) cannot open the disk.
    auto runs = std::make_shared<int>(0);
    // Map-tool runs alone are counted, as the test on the name comes first. Run 1, the create, is
    // really carried out; run 2 is the read that should have supplied the slice number for
    // newfs_hfs.
    shell->Responder = [runs](const QString& command) -> std::optional<QList<QByteArray>> {
        if (!command.contains(QLatin1String("Tablewright")) || ++*runs < 2)
            return std::nullopt;
        return QList<QByteArray> {"Mapsmith,Error,Cannot Open", "<exit 1>"};
    };
    window->Chain_Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 5000));
    for (const QString& line : shell->LinesRun)
        EXPECT_FALSE(line.contains(QLatin1String("newfs"))) << line.toStdString();
}

TEST_F(Dispatch, ShrinkFollowUpWithoutAHeldLineDropsTheChain)
{
    ASSERT_TRUE(window->Chain_Begin());
    // A program line prints its marker even after a failure, so READYFORSHRINK alone does not
    // prove that the volume was shrunk. The FATALDISKERROR line has to drop the chain first;
    // otherwise the held map rewrite could cut the entry shorter than the file system in it.
    window->List_Commands << window->Chain_ProgramLine(QStringLiteral("Extentor"), QStringLiteral("/dev/rdisk7s2 7 100"),
                                                       QStringLiteral("READYFORSHRINK"));
    shell->Responder = [](const QString& command) -> std::optional<QList<QByteArray>> {
        if (command.contains(QLatin1String("Extentor")))
            return QList<QByteArray> {"FATALDISKERROR: Unable to get the HFS+ volume header."};
        return std::nullopt;
    };
    window->Stored_Command = window->Chain_ToolLine(QStringLiteral("REPAIR"));
    window->List_PCommands << QStringLiteral("q 0 0 0 0");
    window->Chain_Start();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(dialogs, QStringList({S::kText_UnableToContinue()}));
    // The held map rewrite never ran; only the read after the failure did.
    EXPECT_EQ(shell->ToolRuns, 2);
    EXPECT_FALSE(window->myprogress);
}

// ------------------------------------------------------------------ names

class EntryNames : public RepartitionBench {};

// Hide and reveal write the entry again under its own name, whatever it
// holds: the window quotes it for the map tool, which reads it back whole.
TEST_F(EntryNames, HideAndRevealKeepEveryName)
{
    // The names cover leading and trailing blanks, quotes and a backslash, the comma that
    // separates fields in the tool's output, shell characters, letters outside ASCII, and a chain
    // marker used as a name.
    const QStringList names = {QStringLiteral("Demo HD"), QStringLiteral(" say \"hi\" \\ ok "),
                               QStringLiteral("a,b;c:$(id)"), QStringLiteral("Ünïcödé Volume"),
                               QStringLiteral("COMPLETED")};
    std::vector<std::string> creates;
    for (qsizetype k = 0; k < names.size(); ++k)
        creates.push_back("C " + std::to_string(2048 + k * 4096) + " 2048 " +
                          korvane::partmap::quotedWord(names.at(k).toStdString()) + " hfs");
    MakeDisk("GUID_partition_scheme", 512, 16u << 20, creates);
    OpenWindow(QStringLiteral("GUID_partition_scheme"), 512, 16 << 20);
    ASSERT_TRUE(window->MapRead());
    // The same function hides and reveals, so the order matters: the first pass turns every entry
    // hidden, the second turns them back. The row is looked up again after each edit because the
    // list has been rebuilt.
    for (const QString& caption : {S::kCaption_Hidden(), S::kCaption_AppleHFS()}) {
        for (const QString& name : names) {
            SCOPED_TRACE(name.toStdString());
            const int i = static_cast<int>(window->List_Name.indexOf(name));
            ASSERT_GE(i, 0);
            window->Setup_SelectRow(i);
            window->Function_HidePartition();
            ASSERT_TRUE(WaitIdle());
            ASSERT_TRUE(window->MapRead());
            const int again = static_cast<int>(window->List_Name.indexOf(name));
            ASSERT_GE(again, 0);
            EXPECT_EQ(window->List_Type.at(again), caption);
        }
    }
    // Rows without a name are taken off the count. What remains must equal the number of names, so
    // no rewrite has left a second copy or lost an entry.
    EXPECT_EQ(window->List_Name.size() - window->List_Name.count(QString()), names.size());
}

// Each name is quoted by the window and then parsed by the map tool's own parser, so both sides
// must agree. Plain words stay bare, and quotes and backslashes are escaped. Control characters
// and the Unicode line separator each become "_": a raw line feed would end the create command
// early and let the text after it be read as a command.
TEST_F(EntryNames, ANameIsOneArgumentOfTheToolAndNeverALineOfItsOwn)
{
    const struct {
        QString name;
        QString word;
        std::string read;
    } cases[] = {
        {QStringLiteral("Partition"), QStringLiteral("Partition"), "Partition"},
        {QStringLiteral("Demo HD"), QStringLiteral("\"Demo HD\""), "Demo HD"},
        {QStringLiteral("x\" hfs"), QStringLiteral("\"x\\\" hfs\""), "x\" hfs"},
        {QStringLiteral("a\\"), QStringLiteral("\"a\\\\\""), "a\\"},
        {QStringLiteral("a\rq 0 0 0 0\n\x03"), QStringLiteral("\"a_q 0 0 0 0__\""), "a_q 0 0 0 0__"},
        {QString::fromUtf16(u"line\u2028break"), QString::fromUtf16(u"\"line_break\""), "line_break"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        EXPECT_EQ(gDriveRepartitionWindow::Chain_NameWord(c.name), c.word);
        const QString line = QStringLiteral("C 40 1000 ") + gDriveRepartitionWindow::Chain_NameWord(c.name) + " hfs";
        const auto command = korvane::partmap::MapCommand::parse(line.toStdString());
        EXPECT_TRUE(command.malformed.empty()) << command.malformed;
        // Start, length, name and type, with the command letter not counted. A quote that ended
        // the name early would change this count or shift "hfs" out of last place.
        ASSERT_EQ(command.words.size(), 4u);
        EXPECT_EQ(command.words[2], c.read);
        EXPECT_EQ(command.words[3], "hfs");
    }
}
