// Markers come only from the step that prints them. Every chain (add,
// delete, hide, shift, shrink, grow, rebuild) runs twice on the same map:
// once as it is, once with lines that carry marker words printed at every
// step, right after the echo of each shell line and of each map-tool command:
// one line holding every marker word, and every marker as a whole line of
// its own (all of them while a map tool runs; at any other step all but the
// one that step echoes itself, which only the step can tell from its own).
// Both runs must send the same lines and commands, ask and tell the same,
// and leave the same map.

#include "repartition/tests/RepartitionTestSupport.h"

#include "core/gOstrelleGlobals.h"
#include "dialogs/gDriveNewPartitionWindow.h"
#include "dialogs/gDriveShiftPartitionWindow.h"
#include "repartition/ChooseFormat.h"
#include "repartition/gChainMarkers.h"
#include "windowkit/gCanvasButton.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>

namespace {

// Drives the partition window's chains on a memory disk and compares what two runs leave behind.
// Run builds the disk, opens the window, answers for the moving and resizing tools through the
// shell's Responder, starts one chain, waits for it, and copies what the shell, the dialogs and
// the window recorded into an Outcome. The parameterised test first checks that the plain run
// really changed the map, then resets the bench and compares a second Outcome, made with marker
// lines fed in, field by field. A separate table test checks how gChainMarkers::OfLine finds the
// marker of a shell line.
const QList<QByteArray> kMarkers = {"COMPLETED",           "REPAIR",
                                    "READYFORSHRINK",      "READYFOREXPAND",
                                    "ADDPARTITIONCREATED", "ADDPARTITIONMAPPED",
                                    "ADDPARTITIONFORMATTED"};

// The values index the name table in operator<<. A new chain also needs a case in Run, one in the
// test's switch and a place in the instantiation.
enum class Chain { Add, Delete, Hide, Shift, Shrink, Grow, Rebuild };

// What one run leaves for the comparison. toolInput holds the commands written to the map tool,
// checks the volume and mode of each volume check asked for; bases, lengths, names and types are
// parallel lists, one element per entry of the final listing.
struct Outcome {
    QStringList lines, toolInput, dialogs, checks;
    QList<double> bases, lengths;
    QStringList names, types;
};

// GoogleTest prints the parameter through this operator, so a failure shows the chain's name.
std::ostream& operator<<(std::ostream& out, Chain c)
{
    // Same order as Chain, since the enumerator's value is the index.
    const char* names[] = {"Add", "Delete", "Hide", "Shift", "Shrink", "Grow", "Rebuild"};
    return out << names[static_cast<int>(c)];
}

// The marker a shell line echoes last, as the line reads.
QByteArray EchoedMarker(const QString& line)
{
    static const QRegularExpression echo(QStringLiteral("echo ([A-Z]+)"));
    QByteArray found;
    // Each match overwrites the one before it, so the last echo wins: "echo COMPLETED ; echo
    // REPAIR" gives REPAIR.
    for (auto it = echo.globalMatch(line); it.hasNext();)
        found = it.next().captured(1).toLatin1();
    // Only the last echo counts. If it prints another word the result is empty, even where an
    // earlier echo printed a marker, and an empty result equals no marker, so Run then holds none
    // back.
    return kMarkers.contains(found) ? found : QByteArray();
}

}  // namespace

class MarkerTable : public RepartitionBench, public ::testing::WithParamInterface<Chain> {
protected:
    void TearDown() override
    {
        // The hooks are set on the window classes, not on the fixture, so one left in place would
        // act on dialogs opened by later tests.
        gDriveNewPartitionWindow::SetOpenedHookForTesting({});
        gDriveShiftPartitionWindow::SetOpenedHookForTesting({});
        RepartitionBench::TearDown();
    }

    // Everything the chain will meet (disk, volume check, tool answers, interjected lines) is set
    // up before it starts, and the results are copied only once it is idle. interject is the sole
    // difference between the two runs.
    Outcome Run(Chain chain, bool interject)
    {
        // 64 MiB of 512-byte blocks: free, Alpha, free, Beta, free.
        MakeDisk("GUID_partition_scheme", 512, 64u << 20, {"C 2048 8192 Alpha hfs", "C 16384 4096 Beta hfs"});
        OpenWindow(QStringLiteral("GUID_partition_scheme"), 512, 64 << 20);
        EXPECT_TRUE(window->MapRead());
        const int beta = static_cast<int>(window->List_Name.indexOf(QStringLiteral("Beta")));
        const QString betaVolume = QStringLiteral("disk7s%1").arg(window->List_Index.value(beta));
        // Dialogs told while the window opened are dropped, so the Outcome holds those of the
        // chain.
        dialogs.clear();
        Outcome out;
        // Each check is recorded and answered with true, so no real file system checker is needed.
        gDriveRepartitionWindow::services().check = [&out](const QString& volume, int mode, QWidget*) {
            out.checks << QStringLiteral("%1 %2").arg(volume).arg(mode);
            return true;
        };
        // Slabshift reports its whole count; Extentor its resize.
        shell->Responder = [](const QString& command) -> std::optional<QList<QByteArray>> {
            // "<dev> <count> <unit> <from> <to>" and "<dev> 7 <sectors>"
            const auto words = [&](const char* tool) {
                // Takes what follows the tool's name and splits it at single spaces: "/Extentor
                // /dev/rdisk7s2 7 2048" gives three words, the sectors at index 2.
                return command.section(QLatin1String(tool), 1).trimmed().split(QLatin1Char(' '));
            };
            if (command.contains(QLatin1String("/Slabshift "))) {
                const QStringList w = words("/Slabshift ");
                if (w.size() != 5)
                    return std::nullopt;
                // The direction comes from comparing the two positions: from 16384 to 10240 is a
                // move to the left. The count then stands twice in the answer, which reports the
                // move as complete in one line.
                const bool left = w.at(4).toLongLong() < w.at(3).toLongLong();
                return QList<QByteArray>{"Slabcopy," + QByteArray(left ? "MoveLeft," : "MoveRight,")
                                         + w.at(1).toLatin1() + ',' + w.at(1).toLatin1()};
            }
            if (command.contains(QLatin1String("/Extentor "))) {
                const QStringList w = words("/Extentor ");
                // At least three words, where Slabshift needs exactly five; words after the sector
                // count do no harm here.
                if (w.size() >= 3)
                    return QList<QByteArray>{"Resize,0," + w.at(2).toLatin1()};
            }
            // No scripted answer: the bench handles the command itself, so the map tools work on
            // the memory disk.
            return std::nullopt;
        };
        if (interject) {
            // Shared with the lambda and kept between its calls: commands written to a map tool
            // carry no echo, so the marker of the shell line that started the tool has to be
            // remembered.
            auto step = std::make_shared<QByteArray>();
            shell->Interject = [step](const QString& written, bool toTool) {
                QList<QByteArray> lines;
                QByteArray every;
                for (const QByteArray& m : kMarkers)
                    every += m + ' ';
                // Two lines that contain markers without being one: a reader that searched for the
                // word inside a line would be misled by either.
                lines << every.trimmed() << "renamed to " + every;
                if (!toTool)
                    *step = EchoedMarker(written);
                // The shell line that starts Tablewright or Mapwright matches "wright /dev/r", so
                // it counts as a step where the tool runs, as do the commands written to the tool
                // afterwards.
                const bool toolRuns = toTool || written.contains(QLatin1String("wright /dev/r"));
                for (const QByteArray& m : kMarkers)
                    if (toolRuns ? !(m == *step && written.startsWith(QLatin1Char('q'))) : m != *step)
                        lines << m;
                return lines;
            };
        }
        switch (chain) {
        case Chain::Add: {
            // 20480 is where Beta ends (16384 + 4096), so this selects the free space after it.
            window->Setup_SelectRow(window->FirstEntryAt(20480));
            gDriveNewPartitionWindow::SetOpenedHookForTesting([](gDriveNewPartitionWindow* d) {
                d->Size_EditField->setText(QStringLiteral("40"));
                // The volume's name is itself a marker word, so even the plain run has one in its
                // data.
                d->EditField1->setText(QStringLiteral("COMPLETED"));
                d->buttons_Action(3);
            });
            window->Function_AddPartition();
            break;
        }
        case Chain::Delete:
            window->Setup_SelectRow(beta);
            window->Function_DeletePartition();
            break;
        case Chain::Hide:
            window->Setup_SelectRow(beta);
            window->Function_HidePartition();
            break;
        case Chain::Shift:
            window->Setup_SelectRow(beta);
            // Action 0 puts Beta at the start of the free space before it, block 10240, where
            // Alpha ends (2048 + 8192).
            gDriveShiftPartitionWindow::SetOpenedHookForTesting([](gDriveShiftPartitionWindow* d) { d->buttons_Action(0); });
            window->Function_MovePartition();
            break;
        case Chain::Shrink:
            // What a shrink of Beta to 2048 blocks queues.
            EXPECT_TRUE(window->Chain_Begin());
            // The volume is resized first and its entry afterwards, so the volume never reaches
            // past the end of its entry. Hence Extentor goes into List_Commands and the map tool
            // into Stored_Command; the grow has them the other way round.
            window->Stored_Volume = betaVolume;
            window->List_Commands << window->Chain_ProgramLine(QStringLiteral("Extentor"),
                                                               QStringLiteral("/dev/r") + betaVolume + QStringLiteral(" 7 2048"),
                                                               QStringLiteral("READYFORSHRINK"));
            window->Stored_Command = window->Chain_ToolLine(QStringLiteral("REPAIR"));
            // The entry is deleted and created again at the same base, 16384, with the new length,
            // so its data stays where it is.
            window->List_PCommands << window->Chain_Delete(beta)
                                   << window->Chain_Create(16384, 2048, QStringLiteral("Partition"), QStringLiteral("hfs"))
                                   << QStringLiteral("p 0 0 0 0") << QStringLiteral("q 0 0 0 0");
            window->Chain_Start();
            break;
        case Chain::Grow:
            // What a grow of Beta to 8192 blocks queues.
            EXPECT_TRUE(window->Chain_Begin());
            // The base the entry keeps when it is created again. The Extentor line of this chain
            // carries # where the shrink has a slice number.
            window->Stored_Base = 16384;
            window->Stored_Command = window->Chain_ProgramLine(QStringLiteral("Extentor"),
                                                              QStringLiteral("/dev/rdisk7s# 7 8192"), QStringLiteral("REPAIR"));
            window->List_Commands << window->Chain_ToolLine(QStringLiteral("READYFOREXPAND"));
            // Beta then ends at 24576 instead of 20480, taking 4096 blocks of the free space after
            // it.
            window->List_PCommands << window->Chain_Delete(beta)
                                   << window->Chain_Create(16384, 8192, QStringLiteral("Partition"), QStringLiteral("hfs"))
                                   << QStringLiteral("p 0 0 0 0") << QStringLiteral("q 0 0 0 0");
            window->Chain_Start();
            break;
        case Chain::Rebuild: {
            QTimer poll;
            poll.setInterval(5);
            // The chooser appears while the event loop runs, so a timer looks for it every 5 ms
            // and answers it once it is visible.
            QObject::connect(&poll, &QTimer::timeout, [this] {
                ChooseFormat* sheet = window->findChild<ChooseFormat*>();
                if (!sheet || !sheet->isVisible())
                    return;
                sheet->format[0]->setChecked(true);
                sheet->buttons[2]->DoAction();
            });
            poll.start();
            window->buttons_Action(0);
            // Waits inside this block because the timer that answers the chooser is destroyed at
            // its end.
            EXPECT_TRUE(WaitIdle());
            break;
        }
        }
        EXPECT_TRUE(WaitIdle());
        out.lines = shell->LinesRun;
        out.toolInput = shell->ToolInput;
        out.dialogs = dialogs;
        out.bases = window->List_Base;
        out.lengths = window->List_Length;
        out.names = window->List_Name;
        out.types = window->List_Type;
        return out;
    }
};

// Both runs failing in the same way would compare equal, so the plain run must first prove that
// its chain had an effect.
TEST_P(MarkerTable, MarkerWordsPrintedAtEveryStepChangeNothing)
{
    // The index of the entry that starts at a block, or -1. The ASSERT_GE before each use stops
    // the test before -1 can reach at().
    const Outcome plain = Run(GetParam(), false);
    // The chain did its work, and was not stopped with a message.
    const auto at = [&](double start) { return static_cast<int>(plain.bases.indexOf(start)); };
    switch (GetParam()) {
    case Chain::Add:
        ASSERT_GE(at(20480), 0);
        EXPECT_EQ(plain.types.at(at(20480)), QStringLiteral("Apple HFS"));
        EXPECT_TRUE(plain.lines.join('\n').contains(QLatin1String("newfs_hfs"))) << plain.lines.join('\n').toStdString();
        break;
    case Chain::Delete:
        EXPECT_FALSE(plain.names.contains(QStringLiteral("Beta")));
        break;
    case Chain::Hide:
        ASSERT_GE(at(16384), 0);
        EXPECT_EQ(plain.types.at(at(16384)), QStringLiteral("Hidden"));
        break;
    case Chain::Shift:
        ASSERT_GE(at(10240), 0);
        EXPECT_EQ(plain.lengths.at(at(10240)), 4096);
        break;
    case Chain::Shrink:
    case Chain::Grow:
        ASSERT_GE(at(16384), 0);
        EXPECT_EQ(plain.lengths.at(at(16384)), GetParam() == Chain::Shrink ? 2048 : 8192);
        // Both resizing chains have the volume checked exactly once.
        EXPECT_EQ(plain.checks.size(), 1);
        break;
    case Chain::Rebuild:
        EXPECT_TRUE(plain.lines.join('\n').contains(QLatin1String("Mapwright"))) << plain.lines.join('\n').toStdString();
        break;
    }
    // The questions a chain asks before it changes the disk may appear; any other message means
    // that it stopped.
    for (const QString& told : plain.dialogs)
        EXPECT_TRUE(told.contains(QLatin1String("undone")) || told.contains(QLatin1String("interrupted")))
            << told.toStdString();
    // Gives the second run a new disk, window and shell record. The qualified calls bypass this
    // fixture's own TearDown, so the dialog hooks stay until Run sets them again.
    RepartitionBench::TearDown();
    RepartitionBench::SetUp();
    const Outcome noisy = Run(GetParam(), true);
    // A marker believed too early would show here as a line or command that is missing, added or
    // out of order, even if the final map came out the same.
    EXPECT_EQ(noisy.lines, plain.lines);
    EXPECT_EQ(noisy.toolInput, plain.toolInput);
    EXPECT_EQ(noisy.dialogs, plain.dialogs);
    EXPECT_EQ(noisy.checks, plain.checks);
    EXPECT_EQ(noisy.bases, plain.bases);
    EXPECT_EQ(noisy.lengths, plain.lengths);
    EXPECT_EQ(noisy.names, plain.names);
    EXPECT_EQ(noisy.types, plain.types);
}

INSTANTIATE_TEST_SUITE_P(Chains, MarkerTable,
                         ::testing::Values(Chain::Add, Chain::Delete, Chain::Hide, Chain::Shift, Chain::Shrink,
                                           Chain::Grow, Chain::Rebuild));

TEST(ChainMarkers, AStepsMarkerIsTheEchoThatEndsItsLine)
{
    // The ending that OfLine is told to disregard, so that the echo before it counts as the last
    // command.
    const QString end = QStringLiteral(" ; sudo -k ; exit");
    const struct {
        const char* line;
        const char* marker;
    } cases[] = {
        {"sudo /t/Tablewright /dev/rdisk7 && echo COMPLETED ; sudo -k ; exit", "COMPLETED"},
        {"sudo /t/Extentor /dev/rdisk7s2 7 100 ; echo READYFORSHRINK ; sudo -k ; exit", "READYFORSHRINK"},
        {"echo COMPLETED ; sudo -k ; exit", "COMPLETED"},
        {"sudo newfs_hfs /dev/rdisk7s3 && echo ADDPARTITIONFORMATTED ; sudo -k ; exit", "ADDPARTITIONFORMATTED"},
        // no echo, an echo of another word, or one that is not the line's last command
        {"sudo disktool -u disk7 ; sudo -k ; exit", ""},
        {"sudo /t/Tablewright /dev/rdisk7 ; echo HELLO ; sudo -k ; exit", ""},
        {"sudo /t/Tablewright /dev/rdisk7 ; echo COMPLETED now ; sudo -k ; exit", ""},
        {"echo COMPLETED ; sudo /t/Tablewright /dev/rdisk7 ; sudo -k ; exit", ""},
        {"sudo /t/xecho COMPLETED ; sudo -k ; exit", ""},
        {"", ""},
    };
    // An empty marker in the table stands for none. The rule is stricter than EchoedMarker's:
    // "echo COMPLETED now" has no marker here, though the pattern used for the interjected lines
    // would find one.
    for (const auto& c : cases)
        EXPECT_EQ(gChainMarkers::OfLine(QString::fromLatin1(c.line), end), QByteArray(c.marker)) << c.line;
    // Without its ending the line is read as it stands.
    EXPECT_EQ(gChainMarkers::OfLine(QStringLiteral("x && echo REPAIR"), QString()), QByteArray("REPAIR"));
}
