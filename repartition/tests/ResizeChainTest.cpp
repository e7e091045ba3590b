// The resize operation of the repartition window against a made-up disk: a
// shell that plays the map tool (its prompts, listing and commands, writing
// its map only at "q") and the engine (its "Resize," line or a failure),
// with the unmount, verify, repair and defragment windows as recorded calls.
// What runs in which order, what each step is gated on, the units on 512- and
// 4096-byte devices, and which volume the repair gets.

#include "core/gOstrelleGlobals.h"
#include "dialogs/gDriveResizeLanguageStrings.h"
#include "dialogs/gDriveResizeVolumeWindow.h"
#include "platform/DriveQueries.h"
#include "platform/MountQueries.h"
#include "platform/Platform.h"
#include "repartition/gDriveRepartitionWindow.h"
#include "shell/gPrivilegedShell.h"
#include "shell/testing/gScriptedShell.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gDialogWindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// One row of the partition map. Start and length count the device's own blocks, so the same 100 MB
// is 204800 on a 512-byte device and 25600 on a 4096-byte one.
struct Entry {
    int number;
    QString type;  // the map tool's type string; "" for free space
    qint64 start;
    qint64 length;
};

// The disk: its map (as the map tool keeps it) and what the engine did.
struct FakeDisk {
    // Length of the whole device in its own blocks; OpenWindow multiplies it by the block size to
    // get the bytes the drive query reports.
    qint64 blocks = 0;
    QList<Entry> entries;          // partitions only
    // Starts at 3 because the tests' volume is entry 2. A rewritten disk5s2 therefore comes back
    // as disk5s3, and a step that kept the old number is caught.
    int nextNumber = 3;            // the tool numbers a created entry anew
    // When not empty, these lines replace the "Resize,0,<sectors>" line, in this order.
    QStringList engineLines;       // what the engine prints instead of succeeding
    bool createShorter = false;    // the tool creates 8 blocks less than asked
    bool refuseCreate = false;     // the tool refuses every create
    // Kept as written, with any " ; exit" still on it, so tests can check that too.
    QStringList lines;             // every shell line run
    QStringList mapCommands;       // every map-tool command answered
    QStringList engineRuns;        // "<volume> <sectors>"

    // Builds the tool's listing from the entries in order of start, with a row of number 0 for
    // each gap between them. The usable range runs from block 40 to 40 blocks before the end. With
    // 409600 blocks and an entry at 2048 of 204800, the rows are free 40 (2008 long), the entry,
    // then free 206848 (202712 long).
    QList<QByteArray> Listing() const
    {
        // A copy is sorted, so listing the map does not reorder the disk's own entries.
        QList<Entry> sorted = entries;
        std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.start < b.start; });
        QList<QByteArray> out{"Mapsmith,Partition,Start"};
        qint64 cursor = 40;
        auto free = [&](qint64 end) {
            // Entries that touch leave no gap, and no free row of length zero is printed.
            if (end > cursor)
                out << "Mapsmith,Partition,0,,," + QByteArray::number(cursor) + ',' + QByteArray::number(end - cursor);
        };
        for (const Entry& e : sorted) {
            free(e.start);
            // The name is the same for every entry, which is why the create commands expected
            // below all carry "Volume".
            out << "Mapsmith,Partition," + QByteArray::number(e.number) + ',' + e.type.toUtf8() + ",Volume,"
                    + QByteArray::number(e.start) + ',' + QByteArray::number(e.length);
            cursor = e.start + e.length;
        }
        free(blocks - 40);
        out << "Mapsmith,Partition,Finished";
        return out;
    }
};

// The window's shell: one line per bash, the map tool's dialogue and the
// engine's answer, each reply a turn of the event loop later.
class FakeDiskShell : public gPrivilegedShell {
public:
    // The disk is borrowed from the fixture and outlives each shell: a map written through one
    // bash is what the next one reads.
    FakeDiskShell(QObject* parent, FakeDisk* disk) : gPrivilegedShell(parent), disk_(disk) {}

    void Initialise() override
    {
        // Running from the moment of the call, but ready only a turn later, after the caller has
        // returned to the event loop.
        running_ = true;
        Later([this] { emit ReadyToStart(); });
    }
    void Tickle() override {}
    void KillYourself() override { End(); }
    void Cancel() override { End(); }
    void Write(const QString&) override {}
    void WriteLine(const QString& text) override
    {
        // Answered a turn later, so no reply arrives while the window is still inside its own
        // write.
        Later([this, text] { Handle(text); });
    }
    bool IsRunning() const override { return running_; }
    qint64 PID() const override { return running_ ? 42 : 0; }
    void Close() override { End(); }

private:
    // With the shell as context object, a pending call is dropped if the shell is destroyed first.
    void Later(std::function<void()> f) { QTimer::singleShot(0, this, std::move(f)); }
    void Say(const QByteArray& line) { emit GotLine(line); }
    // Ends the bash once; further calls do nothing, so Done comes once for each run. IsRunning is
    // already false before Done is delivered, which is why the fixture waits a little longer after
    // seeing the shell stopped.
    void End()
    {
        if (!running_)
            return;
        running_ = false;
        tool_ = false;
        Later([this] { emit Done(); });
    }
    // Plays one line. While the map tool is open the text is a command for it; otherwise it is a
    // shell line for the map tool, the engine, an echo, or something silent such as umount. Each
    // shell line but the map tool's ends the bash at once.
    void Handle(QString text)
    {
        if (!running_)
            return;
        if (tool_) {
            MapCommand(text);
            return;
        }
        disk_->lines << text;
        // Cut off after recording, since everything behind the echo is taken as the marker and
        // "REPAIR ; exit" would not match what bash prints.
        text.remove(QStringLiteral(" ; exit"));
        if (text.contains(QLatin1String("Tablewright /dev/r"))) {
            tool_ = true;
            // The "&&" makes the marker depend on the tool's success, so it is held back until "q"
            // shows whether the map was written.
            marker_ = text.contains(QLatin1String(" && echo ")) ? text.section(QStringLiteral(" && echo "), 1) : QString();
            // Deletes and creates work on this copy; the disk's entries change only at "q".
            staged_ = disk_->entries;
            refused_ = false;
            Say("Mapsmith,Command");
            // The bash stays up here, because the tool now waits for commands; "q" ends it.
            return;
        }
        if (text.contains(QLatin1String("Extentor /dev/r"))) {
            // For "Extentor /dev/rdisk5s2 7 122880 ; echo READYFORSHRINK" the rest starts at
            // "disk5s2": word 0 is the volume and word 2 the size, recorded as "disk5s2 122880".
            const QString rest = text.section(QStringLiteral("Extentor /dev/r"), 1);
            const QString volume = rest.section(QLatin1Char(' '), 0, 0);
            const QString sectors = rest.section(QLatin1Char(' '), 2, 2);
            disk_->engineRuns << volume + QLatin1Char(' ') + sectors;
            if (disk_->engineLines.isEmpty()) {
                Say("Resize,0," + sectors.toUtf8());
            } else {
                for (const QString& line : disk_->engineLines)
                    Say(line.toUtf8());
            }
            // Behind a ";" the marker is printed whatever the engine said. A failed engine is thus
            // followed by the marker too, and the window has to judge by the "Resize," line.
            if (text.contains(QLatin1String("; echo ")))
                Say(text.section(QStringLiteral("; echo "), 1).trimmed().toUtf8());
            End();
            return;
        }
        if (text.startsWith(QLatin1String("echo ")))
            Say(text.mid(5).toUtf8());
        End();
    }
    // Answers one tool command, split at spaces: "d <number> ...", "C <start> <length> <name>
    // <type>", "p" and "q". All but "q" are followed by a new prompt, a refused one as well.
    void MapCommand(const QString& command)
    {
        disk_->mapCommands << command;
        const QStringList w = command.split(QLatin1Char(' '));
        const QString letter = w.value(0);
        if (letter == QLatin1String("p")) {
            // Lists the staged entries through a copy of the disk, so "p" shows the pending
            // changes while the real map is untouched.
            FakeDisk shown = *disk_;
            shown.entries = staged_;
            for (const QByteArray& line : shown.Listing())
                Say(line);
        } else if (letter == QLatin1String("d")) {
            const int n = w.value(1).toInt();
            const auto it = std::find_if(staged_.begin(), staged_.end(), [n](const Entry& e) { return e.number == n; });
            // Deleting a number that is not there prints no error, but it spoils the session: "q"
            // will then write nothing.
            if (it == staged_.end())
                refused_ = true;
            else
                staged_.erase(it);
        } else if (letter == QLatin1String("C") && disk_->refuseCreate) {
            refused_ = true;
            // The window is expected to pass this text on; the refused shrink test looks for
            // "overlap partition 9" in its message.
            Say("Mapsmith,Error,blocks 2048 to 124927 overlap partition 9");
        } else if (letter == QLatin1String("C")) {
            // A create of 307200 blocks becomes 307192 when createShorter is set, and the entry
            // then no longer has the length the window asked for.
            const qint64 length = w.value(2).toLongLong() - (disk_->createShorter ? 8 : 0);
            // The short name "hfs" is stored as the full type string, as the listing must show it;
            // other types are kept as given.
            const QString type = w.value(4) == QLatin1String("hfs")
                ? QStringLiteral("GPT_Part-48465300-0000-11AA-AA11-00306543ECAC")
                : w.value(4);
            // The number is used up even if the map is never written.
            staged_ << Entry{disk_->nextNumber++, type, w.value(1).toLongLong(), length};
        } else if (letter == QLatin1String("q")) {
            // All or nothing: after any refused command the disk keeps its old entries, so a
            // delete followed by a refused create does not lose the volume. The marker stays away
            // as well.
            const bool written = !refused_;
            if (written)
                disk_->entries = staged_;
            tool_ = false;
            if (written && !marker_.isEmpty())
                Say(marker_.toUtf8());
            End();
            return;
        }
        Say("Mapsmith,Command");
    }

    FakeDisk* disk_;
    bool running_ = false;
    bool tool_ = false;
    // Set by one refused command and kept until the tool is started again.
    bool refused_ = false;
    QString marker_;
    QList<Entry> staged_;
};

// Drive queries for a machine whose single disk is disk5. Any other name, slices included, has
// empty properties, and no volume is mounted.
class FakeDrives : public platform::DriveQueries {
public:
    // A test for another block size sets this before OpenWindow, which derives the byte count from
    // it.
    qint64 blockSize = 512;
    qint64 bytes = 0;
    QStringList deviceNodes() override { return {QStringLiteral("/dev/disk5")}; }
    QList<platform::MediaRecord> mediaRecords() override { return {}; }
    QStringList mediaMatching(const QString&) override { return {}; }
    QString mediaName(const QString&) override { return QStringLiteral("Fake Media"); }
    QString mediaProperty(const QString& bsdName, const QString& key) override
    {
        if (bsdName != QLatin1String("disk5"))
            return QString();
        if (key == QLatin1String("Content"))
            return QStringLiteral("GUID_partition_scheme");
        if (key == QLatin1String("Preferred Block Size"))
            return QString::number(blockSize);
        if (key == QLatin1String("Size"))
            return QString::number(bytes);
        return QString();
    }
    QString serialNumber(const QString&) override { return QString(); }
    QList<platform::MountedVolume> mountedVolumes() override { return {}; }
    QString volumeEncoding(const QString&) override { return QString(); }
    bool journaled(const QString&) override { return false; }
    platform::VolumeUsage usage(const platform::MountedVolume&) override { return {}; }
    // True for every node, so disk5s3 exists even though only the rewritten map brings that number
    // about.
    bool nodeExists(const QString&) override { return true; }
    int arbitrationPid() override { return 0; }
    int deviceNodeCount() override { return 1; }
    int mountCount() override { return 0; }
};

// Mount queries with empty listings and fixed command words.
class FakeMounts : public platform::MountQueries {
public:
    int arbitrationPid() override { return 0; }
    QString mountListing() override { return QString(); }
    QString sliceListing(const QString&) override { return QString(); }
    platform::MountCommandWords words() override
    {
        return {QStringLiteral("/usr/local/sbin/disktool"), QStringLiteral("/usr/local/sbin/disktool"),
                QStringLiteral("/usr/local/sbin/fsck_hfs"), QStringLiteral("/media/"), QStringLiteral("hfsplus"),
                QStringLiteral("vfat")};
    }
};

using Services = gDriveRepartitionWindow::Services;

// Routes the window's services, the resize dialog's shell and all message dialogs to this object,
// which records them in calls, messages and disk. A test sets up the disk and the flags, then
// calls OpenWindow and Resize, and compares the records.
class ResizeChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt allows one QApplication in a process, so the first test makes it and the others share
        // it. It keeps references to argc and argv, hence the statics.
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "repartition_resize_gui";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        ASSERT_TRUE(dir.isValid());
        platform::testing::SetPreferencesFolder(dir.path());
        // The folder that prefixes both tools in the shell lines expected below.
        platform::testing::SetSupportFolder(QStringLiteral("/opt/kv/"));
        platform::testing::SetDriveQueries(drives);
        platform::testing::SetMountQueries(std::make_shared<FakeMounts>());
        Global_SetCommandPrefixes(true);
        // Copied before the overrides, as services() hands out the shared object itself; TearDown
        // puts the copy back.
        saved = gDriveRepartitionWindow::services();
        Services& s = gDriveRepartitionWindow::services();
        s.unmount = [this](const QString& disk, QWidget*) {
            calls << QStringLiteral("unmount ") + disk;
            return true;
        };
        s.mount = [this](const QString& disk, QWidget*) { calls << QStringLiteral("mount ") + disk; };
        s.check = [this](const QString& volume, int mode, QWidget*) {
            calls << QStringLiteral("check %1 %2").arg(volume).arg(mode);
            // Mode 1 is the verify before the resize and fails when verifies is false; the other
            // modes, such as the repair with mode 2, succeed.
            return mode != 1 || verifies;
        };
        s.defragment = [this](const QString& volume, QWidget*) {
            calls << QStringLiteral("defragment ") + volume;
            return defragments;
        };
        s.shell = [this](QObject* parent) -> gPrivilegedShell* { return new FakeDiskShell(parent, &disk); };
        // The resize dialog's query: the engine's boundary line.
        gDriveResizeVolumeWindow::SetShellFactoryForTesting([this](QObject* parent) -> gPrivilegedShell* {
            // A separate shell from the chain's: the dialog's Extentor query gets the boundary
            // lines and does not count among disk.engineRuns.
            auto* shell = new gScriptedShell(parent);
            shell->Root = true;
            shell->Responder = [this](const QString& command) {
                return command.contains(QLatin1String("Extentor")) ? boundary : QList<QByteArray>{};
            };
            return shell;
        });
        gDialogTesting::SetDialogObserver([this](gDialogWindow* d) {
            messages << d->StaticText1->text();
            // Read when the dialog appears, and the button is pressed a turn later, once the
            // dialog is up. Index 0 agrees, 1 declines.
            const bool answer = answerQuestions;
            QTimer::singleShot(0, d, [d, answer] { d->buttons_Action(answer ? 0 : 1); });
        });
    }
    void TearDown() override
    {
        // The replaced services and hooks capture this fixture, so they must be gone before it is
        // destroyed.
        gDriveRepartitionWindow::services() = saved;
        gDriveResizeVolumeWindow::SetShellFactoryForTesting(nullptr);
        gDriveResizeVolumeWindow::SetOpenedHookForTesting(nullptr);
        gDialogTesting::SetDialogObserver({});
        platform::testing::SetDriveQueries(nullptr);
        platform::testing::SetMountQueries(nullptr);
        platform::testing::SetSupportFolder(std::nullopt);
        platform::testing::SetPreferencesFolder(std::nullopt);
        Global_SetCommandPrefixes(false);
    }

    // The window on disk5, its map read.
    std::unique_ptr<gDriveRepartitionWindow> OpenWindow()
    {
        // Set before Open, which reads the disk's size; blocks and blockSize must be final by now.
        drives->bytes = disk.blocks * drives->blockSize;
        auto w = std::make_unique<gDriveRepartitionWindow>();
        EXPECT_TRUE(w->Open(QStringLiteral("disk5")));
        w->show();
        // Idle takes all three: the map is read, the bash has stopped, and the window no longer
        // gives a reason against closing.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return w->MapRead() && !w->gAuthenticatedShell1->IsRunning() && w->CloseRefusal().isEmpty(); }, 5000));
        QTest::qWait(50);  // the bash's end reaches the window
        return w;
    }
    // Selects the entry that starts at start and runs Resize, with the dialog
    // answered by `answer` once its boundary line is in; then waits for the
    // chain to end.
    void Resize(gDriveRepartitionWindow& w, double start, std::function<void(gDriveResizeVolumeWindow*)> answer)
    {
        const int row = w.FirstEntryAt(start);
        // In a helper this leaves only Resize; the test itself goes on.
        ASSERT_GE(row, 0);
        w.Setup_SelectRow(row);
        gDriveResizeVolumeWindow::SetOpenedHookForTesting([answer](gDriveResizeVolumeWindow* dialog) {
            // Owned by the dialog, so the polling stops with it if it closes early.
            auto* poll = new QTimer(dialog);
            QObject::connect(poll, &QTimer::timeout, dialog, [=] {
                // Ready means that the first button is enabled or a refusal is shown. Without the
                // second case a refused volume would never be answered.
                if (!dialog->buttons[0]->flag_enabled && dialog->Value_Refusal.isEmpty())
                    return;
                // Stopped first, so the answer is given once even if it keeps the event loop
                // running.
                poll->stop();
                answer(dialog);
            });
            poll->start(10);
        });
        // Forgets what opening the window ran, so the records cover this resize alone. The
        // messages and engineRuns are kept; a test that resizes twice clears what it needs.
        calls.clear();
        disk.lines.clear();
        disk.mapCommands.clear();
        w.Function_ResizePartition();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !w.ChainRunning() && !w.gAuthenticatedShell1->IsRunning() && w.CloseRefusal().isEmpty(); },
            10000));
        QTest::qWait(50);
    }
    // An answer that types the size with real key events, replacing the field's text, and confirms
    // with Return. A MB is 2048 sectors of 512 bytes, so "60" asks for 122880.
    static std::function<void(gDriveResizeVolumeWindow*)> TypeMB(const QString& mb)
    {
        return [mb](gDriveResizeVolumeWindow* d) {
            d->Size_EditField->setFocus();
            d->Size_EditField->selectAll();
            QTest::keyClicks(d->Size_EditField, mb);
            QTest::keyClick(d, Qt::Key_Return);
        };
    }
    // Looks in the written map, not the staged one. The pointer holds until the entries change;
    // null if nothing starts there.
    const Entry* EntryAt(qint64 start) const
    {
        for (const Entry& e : disk.entries)
            if (e.start == start)
                return &e;
        return nullptr;
    }
    // 200 MB disk of 512-byte blocks, the 100 MB volume as entry 2 at block
    // 2048 and free space after it.
    void HundredMBVolume(const QList<QByteArray>& boundaryLines)
    {
        disk.blocks = 409600;
        disk.entries = {{2, QStringLiteral("GPT_Part-48465300-0000-11AA-AA11-00306543ECAC"), 2048, 204800}};
        boundary = boundaryLines;
    }
    // Index of the first shell line holding that text, or -1. Comparing two indexes shows which
    // step ran first.
    int LineIndex(const QString& part) const
    {
        for (int i = 0; i < disk.lines.size(); ++i)
            if (disk.lines[i].contains(part))
                return i;
        return -1;
    }

    QTemporaryDir dir;
    std::shared_ptr<FakeDrives> drives = std::make_shared<FakeDrives>();
    Services saved;
    FakeDisk disk;
    // What the engine prints when the resize dialog asks for the volume's boundaries.
    QList<QByteArray> boundary;
    // The calls are service steps in the order they ran, as "check disk5s2 1"; the messages are
    // the dialogs' texts.
    QStringList calls, messages;
    // Outcomes of the verify, the defragment and the questions, looked up when each step happens,
    // so a test may change them between two resizes.
    bool verifies = true, defragments = true, answerQuestions = true;
};

// Must equal the string FakeDiskShell stores for "hfs", so a rewritten entry is still an HFS+ one.
const QString kHfs = QStringLiteral("GPT_Part-48465300-0000-11AA-AA11-00306543ECAC");

// 100 MB HFS+ volume, 4 KiB allocation blocks, 20 MB used, its used area
// ending at 40 MB; in 512-byte sectors.
const QList<QByteArray> kHundredMB = {"Extentor,GetBitMap,lastusedblock,10240", "PrintBoundaries,0,81920,40960,204800"};

// A shrink goes volume first, entry second: in the other order the volume would reach past the end
// of its entry for a while.
TEST_F(ResizeChain, ShrinkRunsTheEngineThenRewritesTheEntryThenRepairsItFoundAgainByItsStart)
{
    HundredMBVolume(kHundredMB);
    auto w = OpenWindow();
    Resize(*w, 2048, TypeMB(QStringLiteral("60")));

    EXPECT_EQ(disk.engineRuns, QStringList{QStringLiteral("disk5s2 122880")});
    const int engine = LineIndex(QStringLiteral("/opt/kv/Extentor /dev/rdisk5s2 7 122880 ; echo READYFORSHRINK"));
    const int map = LineIndex(QStringLiteral("/opt/kv/Tablewright /dev/rdisk5 && echo REPAIR"));
    ASSERT_GE(engine, 0) << disk.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(map, engine);
    // The old entry is deleted before the new one takes its blocks, and the listing is asked for
    // before "q" writes anything.
    EXPECT_EQ(disk.mapCommands.mid(0, 4),
              (QStringList{QStringLiteral("d 2 0 0 0"), QStringLiteral("C 2048 122880 Volume hfs"),
                           QStringLiteral("p 0 0 0 0"), QStringLiteral("q 0 0 0 0")}));
    ASSERT_NE(EntryAt(2048), nullptr);
    EXPECT_EQ(EntryAt(2048)->length, 122880);
    // Verified under its old number, repaired under the new one.
    EXPECT_TRUE(calls.contains(QStringLiteral("check disk5s2 1")));
    // The delete and create turned entry 2 into 3, so the repair must look the volume up again by
    // its start at 2048.
    EXPECT_TRUE(calls.contains(QStringLiteral("check disk5s3 2"))) << calls.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(calls.contains(QStringLiteral("check disk5s2 2")));
    // 60 MB is above the 40 MB where the used area ends, so nothing has to be moved.
    EXPECT_FALSE(calls.join(QLatin1Char('|')).contains(QLatin1String("defragment")));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
}

TEST_F(ResizeChain, AShrinkWhoseMapRewriteIsRefusedSaysTheVolumeWasMadeSmaller)
{
    HundredMBVolume(kHundredMB);
    disk.refuseCreate = true;
    auto w = OpenWindow();
    Resize(*w, 2048, TypeMB(QStringLiteral("60")));
    // The engine shrank the volume; the entry stays as it was.
    EXPECT_EQ(disk.engineRuns, QStringList{QStringLiteral("disk5s2 122880")});
    // The refused create also voids the delete, so entry 2 keeps its 204800 blocks while the
    // volume inside is down to 122880. The message has to tell the user that.
    ASSERT_NE(EntryAt(2048), nullptr);
    EXPECT_EQ(EntryAt(2048)->length, 204800);
    ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(messages.at(0).startsWith(gDriveResizeLanguageStrings::kText_ResizeMapFailed()))
        << messages.at(0).toStdString();
    EXPECT_TRUE(messages.at(0).contains(QLatin1String("overlap partition 9")));
    // No repair of a volume whose entry was not rewritten.
    EXPECT_FALSE(calls.contains(QStringLiteral("check disk5s2 2")));
    EXPECT_FALSE(calls.contains(QStringLiteral("check disk5s3 2")));
}

// 30 MB holds the 20 MB in use but cuts into the used area, which ends at 40 MB; the files must be
// moved down before the engine can run.
TEST_F(ResizeChain, AShrinkIntoTheUsedAreaDefragmentsFirst)
{
    HundredMBVolume(kHundredMB);
    auto w = OpenWindow();
    Resize(*w, 2048, TypeMB(QStringLiteral("30")));
    const QString all = calls.join(QLatin1Char('|'));
    EXPECT_LT(all.indexOf(QLatin1String("check disk5s2 1")), all.indexOf(QLatin1String("defragment disk5s2")));
    EXPECT_EQ(disk.engineRuns, QStringList{QStringLiteral("disk5s2 61440")});
    EXPECT_EQ(EntryAt(2048)->length, 61440);
}

// One way a shrink can stop. With no engine lines the engine would succeed; engineRan is false
// where an earlier step already stops the chain.
struct Stopped {
    const char* name;
    QStringList engineLines;
    bool verifies, defragments;
    const char* message;
    bool engineRan;
};

class StoppedShrinks : public ResizeChain, public ::testing::WithParamInterface<Stopped> {};

TEST_P(StoppedShrinks, LeaveTheEntryAsItWasAndSayWhy)
{
    const Stopped& c = GetParam();
    HundredMBVolume(kHundredMB);
    disk.engineLines = c.engineLines;
    verifies = c.verifies;
    defragments = c.defragments;
    auto w = OpenWindow();
    // 30 MB rather than 60, so the chain passes the verify, the defragment and the engine, and
    // each of them can be the one that fails.
    Resize(*w, 2048, TypeMB(QStringLiteral("30")));
    EXPECT_EQ(!disk.engineRuns.isEmpty(), c.engineRan);
    // The line that would rewrite the map after a shrink; it must not have been started at all.
    EXPECT_EQ(LineIndex(QStringLiteral("&& echo REPAIR")), -1) << disk.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(disk.mapCommands.contains(QStringLiteral("d 2 0 0 0")));
    ASSERT_EQ(disk.entries.size(), 1);
    EXPECT_EQ(disk.entries[0].number, 2);
    EXPECT_EQ(disk.entries[0].length, 204800);
    // A repair is recorded as "check <volume> 2", the one call with " 2" in it; a verify of
    // disk5s2 ends in " 1".
    EXPECT_FALSE(calls.join(QLatin1Char('|')).contains(QLatin1String(" 2"))) << "no repair";
    ASSERT_EQ(messages.size(), 1) << c.name;
    EXPECT_TRUE(messages[0].contains(QString::fromLatin1(c.message))) << messages[0].toStdString();
}

// The engine cases differ in how success is missing: an error line, a result of -1, a size of
// 61432 where 61440 was asked, or no "Resize," line at all. The last two rows stop before the
// engine.
INSTANTIATE_TEST_SUITE_P(
    Table, StoppedShrinks,
    ::testing::Values(
        Stopped{"fatal", {QStringLiteral("FATALDISKERROR: The catalog btree could not be read.")}, true, true,
                "The catalog btree could not be read.", true},
        Stopped{"error", {QStringLiteral("ERROR,Not HFS+")}, true, true, "could not be resized", true},
        Stopped{"failed", {QStringLiteral("Resize,-1,61440")}, true, true, "could not be resized", true},
        Stopped{"other size", {QStringLiteral("Resize,0,61432")}, true, true, "could not be resized", true},
        Stopped{"no line", {QStringLiteral("bash: Extentor: command not found")}, true, true, "could not be resized",
                true},
        Stopped{"verify", {}, false, true, "Unable to continue because of a problem with the disk.", false},
        Stopped{"defragment", {}, true, false, "could not be defragmented", false}),
    [](const auto& info) {
        std::string name = info.param.name;
        // Test names may hold only letters, digits and underscores, so "other size" becomes
        // "other_size".
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// Growing runs the other way round from shrinking: the entry must be larger before the volume can
// fill it. The map is written in 4096-byte blocks while the engine is given 512-byte sectors,
// eight to a block.
TEST_F(ResizeChain, GrowOnA4096ByteDeviceRewritesTheEntryThenGrowsTheVolumeInSectors)
{
    drives->blockSize = 4096;
    disk.blocks = 65536;
    disk.entries = {{2, kHfs, 256, 25600}};
    boundary = kHundredMB;  // the same 100 MB: 25600 blocks of 4096 bytes
    auto w = OpenWindow();
    Resize(*w, 256, [](gDriveResizeVolumeWindow* d) {
        // The slider at 100 takes all the free space behind the volume.
        d->Size_Slider->setValue(100);
        d->buttons_Action(0);
    });
    // 65536 - 40 - 256 = 65240 blocks, already a multiple of 8, so the entry gets 65240 and the
    // engine 521920 sectors.
    const qint64 grown = 65536 - 40 - 256;  // the entry and all the free space after it
    const qint64 rounded = grown - grown % 8;
    const int map = LineIndex(QStringLiteral("/opt/kv/Tablewright /dev/rdisk5 && echo READYFOREXPAND"));
    // The engine is given disk5s3, the number the entry has after the rewrite.
    const int engine = LineIndex(QStringLiteral("/opt/kv/Extentor /dev/rdisk5s3 7 ") + QString::number(rounded * 8)
                                 + QStringLiteral(" ; echo REPAIR"));
    ASSERT_GE(map, 0) << disk.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(engine, map) << disk.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(disk.lines.value(map + 1), QStringLiteral("umount /dev/disk5 ; exit"));  // unmounted again before the engine, in a bash that ends
    EXPECT_TRUE(disk.mapCommands.contains(QStringLiteral("C 256 %1 Volume hfs").arg(rounded)));
    EXPECT_EQ(EntryAt(256)->length, rounded);
    EXPECT_TRUE(calls.contains(QStringLiteral("check disk5s3 2"))) << calls.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
}

// One way a grow can stop; engineRuns is 0 where the rewritten entry is not accepted and 1 where
// the engine itself fails.
struct StoppedGrow {
    const char* name;
    bool createShorter;
    QStringList engineLines;
    int engineRuns;
    const char* message;
};

class StoppedGrows : public ResizeChain, public ::testing::WithParamInterface<StoppedGrow> {};

TEST_P(StoppedGrows, AreReportedAndNotRepaired)
{
    const StoppedGrow& c = GetParam();
    HundredMBVolume(kHundredMB);
    disk.createShorter = c.createShorter;
    disk.engineLines = c.engineLines;
    auto w = OpenWindow();
    // 150 MB is 307200 blocks, which fits in the free space behind the volume.
    Resize(*w, 2048, TypeMB(QStringLiteral("150")));
    EXPECT_EQ(disk.engineRuns.size(), c.engineRuns) << disk.engineRuns.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(calls.join(QLatin1Char('|')).contains(QLatin1String(" 2"))) << "no repair";
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QString::fromLatin1(c.message))) << messages[0].toStdString();
}

// In the first row the tool makes the entry 307192 long instead of 307200. An entry at the right
// start but of another length must not be handed to the engine.
INSTANTIATE_TEST_SUITE_P(
    Table, StoppedGrows,
    ::testing::Values(
        // The entry is not found at its start with the new length: no engine.
        StoppedGrow{"entry", true, {}, 0, "not found again"},
        StoppedGrow{"engine", false, {QStringLiteral("FATALDISKERROR: The volume cannot grow: no free extent.")}, 1,
                    "could not be grown"},
        StoppedGrow{"no line", false, {QStringLiteral("bash: Extentor: command not found")}, 1, "could not be grown"}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// The boundary lines stay empty here. Only the map changes: the type is written back by its short
// name "ufs", and neither a verify nor a repair is run.
TEST_F(ResizeChain, AVolumeThatIsNotHfsGrowsItsEntryOnlyWithNoEngineAndNoRepair)
{
    disk.blocks = 409600;
    disk.entries = {{2, QStringLiteral("GPT_Part-55465300-0000-11AA-AA11-00306543ECAC"), 2048, 204800}};
    auto w = OpenWindow();
    Resize(*w, 2048, TypeMB(QStringLiteral("150")));
    EXPECT_TRUE(disk.engineRuns.isEmpty());
    EXPECT_TRUE(disk.mapCommands.contains(QStringLiteral("C 2048 307200 Volume ufs")))
        << disk.mapCommands.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(EntryAt(2048)->length, 307200);
    EXPECT_FALSE(calls.join(QLatin1Char('|')).contains(QLatin1String("check")));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
}

// The first boundary number, 64, is where the volume starts inside its partition: 64 + 204800
// sectors make the entry's 204864. The new entry covers the volume alone and so starts at 2048 +
// 64 = 2112.
TEST_F(ResizeChain, AWrappedVolumeAsksFirstAndItsEntryStartsWhereTheVolumeStarts)
{
    disk.blocks = 409600;
    disk.entries = {{2, kHfs, 2048, 204864}};
    boundary = {"Extentor,GetBitMap,lastusedblock,10240", "PrintBoundaries,64,81920,40960,204800"};
    answerQuestions = false;
    auto w = OpenWindow();
    Resize(*w, 2048, TypeMB(QStringLiteral("60")));
    // The one message is the question; declined, it leaves the engine, the map and the checks
    // alone.
    EXPECT_EQ(messages.size(), 1);
    EXPECT_TRUE(disk.lines.isEmpty() || LineIndex(QStringLiteral("Extentor")) < 0);
    EXPECT_FALSE(calls.join(QLatin1Char('|')).contains(QLatin1String("check")));

    answerQuestions = true;
    messages.clear();
    // The entry still starts at 2048 after the refusal, so the same window can run the resize
    // again.
    Resize(*w, 2048, TypeMB(QStringLiteral("60")));
    EXPECT_TRUE(disk.mapCommands.contains(QStringLiteral("C 2112 122880 Volume hfs")))
        << disk.mapCommands.join(QLatin1Char('|')).toStdString();
    EXPECT_NE(EntryAt(2112), nullptr);
}

} // namespace
