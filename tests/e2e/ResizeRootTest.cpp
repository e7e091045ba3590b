// End to end, as root: the repartition window, its resize dialog, the verify
// and repair window and the defragment window, all real and driven under
// QTest, with the real privileged shell and the tools and commands of the
// build (the application's Resources folder as the support folder), on loop
// disks with a GUID and an Apple map at 512- and 4096-byte blocks. A
// fragmented HFS+ volume of several hundred files is shrunk (the defragment
// runs), then grown into the free space after it. Judged by sgdisk, parted
// and mmls, the engine's verify, and every file's SHA-256 as sleuthkit's icat
// reads it. Then the chain stops, the disk byte for byte as it was, on a
// forced engine failure, a failed verify and a cancelled defragment. A
// journaled volume left with a transaction in its journal is replayed by the
// resize's verify and then shrunk; with a damaged transaction the resize stops
// with the disk as it was, and a user's Verify writes nothing either way.

#include "JournalWriter.h"
#include "Manifest.h"
#include "Oracle.h"

#include "LoopDevice.h"

#include "core/gOstrelleGlobals.h"
#include "defrag/gDriveDefragmentWindow.h"
#include "device/Blkpg.h"
#include "device/Device.h"
#include "dialogs/gDriveResizeVolumeWindow.h"
#include "hfsplus/VolumeBuilder.h"
#include "hfsplus/VolumeJournal.h"
#include "hfsplus/VolumeReader.h"
#include "partmap/AppleMap.h"
#include "partmap/GptTable.h"
#include "platform/MountQueries.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxMountQueries.h"
#include "repair/gDriveCheckWindow.h"
#include "repartition/gDriveRepartitionWindow.h"
#include "shell/mount/gDriveMountWindow.h"
#include "shell/testing/gScriptedShell.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gDialogWindow.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

using korvane::Status;
using korvane::testing::runCommand;
namespace fs = std::filesystem;
namespace hfs = korvane::hfsplus;

constexpr std::uint64_t kMiB = 1024 * 1024;

std::string BinaryDir() { return std::getenv("KORVANE_BINARY_DIR") ? std::getenv("KORVANE_BINARY_DIR") : "."; }
// The application's copies of the root tools and the Linux disk commands.
std::string Resources() { return BinaryDir() + "/app/Resources/"; }

// A disk image: one map, one HFS+ volume at 1 MiB with free space after it.
struct Disk {
    std::string image;
    bool gpt = true;
    std::uint32_t blockSize = 512;
    std::uint64_t start = 0;  // device blocks
    std::vector<hfs::BuiltItem> files;
};

// Several hundred small files, some of them fragmented, and the last few far
// toward the volume's end: a shrink to half the volume needs a defragment.
Status Fill(hfs::VolumeBuilder& b, std::uint32_t volumeBlocks)
{
    hfs::FileOptions fragmented;
    fragmented.data.placement = hfs::Placement::Fragmented;
    fragmented.data.fragments = 6;
    fragmented.data.gapBlocks = 2;
    for (int i = 0; i < 320; ++i) {
        const std::string path = "/Docs/" + std::to_string(i / 40) + "/file-" + std::to_string(i) + ".bin";
        const hfs::Content content = hfs::Content::pattern(1500 + (i * 977) % 9000, 100 + i);
        if (Status s = b.addFile(path, content, i % 9 == 0 ? fragmented : hfs::FileOptions{}); !s)
            return s;
        if (i % 25 == 0)
            if (Status s = b.leaveFree(3); !s)
                return s;
    }
    if (Status s = b.moveAllocationTo(volumeBlocks * 7 / 8); !s)
        return s;
    for (int i = 0; i < 8; ++i)
        if (Status s = b.addFile("/Late/late-" + std::to_string(i) + ".bin", hfs::Content::pattern(30000 + i * 1000, 900 + i),
                                 i % 2 ? fragmented : hfs::FileOptions{});
            !s)
            return s;
    return Status::success();
}

Status MakeDisk(const std::string& image, bool gpt, std::uint32_t blockSize, Disk* out)
{
    const std::uint64_t bytes = 64 * kMiB;
    const std::uint64_t volumeBytes = 32 * kMiB;
    {
        std::ofstream f(image, std::ios::binary | std::ios::trunc);
        f.close();
        fs::resize_file(image, bytes);
    }
    Status why;
    auto file = korvane::device::FileDevice::open(image, korvane::device::Access::ReadWrite, &why, blockSize);
    if (!file)
        return why;
    std::unique_ptr<korvane::partmap::EditableMap> map;
    if (gpt)
        map = korvane::partmap::GptTable::empty(blockSize, bytes / blockSize, &why);
    else
        map = korvane::partmap::AppleMap::empty(blockSize, bytes / blockSize, &why);
    if (!map)
        return why;
    const std::uint64_t start = kMiB / blockSize;
    if (Status s = map->create(start, volumeBytes / blockSize, "E2E", gpt ? "hfs" : "Apple_HFS"); !s)
        return s;
    if (Status s = map->write(*file); !s)
        return s;
    std::shared_ptr<korvane::device::Device> parent(file.get(), [](korvane::device::Device*) {});
    korvane::device::RangeDevice range(parent, start * blockSize, volumeBytes, "E2E");
    hfs::VolumeOptions options;
    options.size = volumeBytes;
    options.blockSize = 4096;
    options.name = "E2E";
    options.journaled = true;
    options.seed = 5;
    hfs::VolumeBuilder builder(options);
    if (!builder.valid())
        return builder.valid();
    if (Status s = Fill(builder, std::uint32_t(volumeBytes / options.blockSize)); !s)
        return s;
    if (Status s = builder.write(range); !s)
        return s;
    if (Status s = file->flush(); !s)
        return s;
    out->image = image;
    out->gpt = gpt;
    out->blockSize = blockSize;
    out->start = start;
    for (const hfs::BuiltItem& item : builder.items())
        if (!item.folder && !item.system)
            out->files.push_back(item);
    return Status::success();
}

// A loop disk over an image with no partitions known to the kernel: a loop
// device used before may still carry the partitions registered on it then,
// at other places, and the tools would take those. Dropped again at the end.
class LoopDisk {
public:
    LoopDisk(const std::string& image, std::uint32_t blockSize) : loop_(image, false, false, blockSize)
    {
        if (loop_.ok())
            dropped_ = korvane::device::Blkpg::update(loop_.node(), {});
    }
    ~LoopDisk()
    {
        if (loop_.ok())
            (void)korvane::device::Blkpg::update(loop_.node(), {});
    }
    bool ok() const { return loop_.ok() && dropped_; }
    std::string error() const { return loop_.ok() ? dropped_.message() : loop_.error(); }
    const std::string& node() const { return loop_.node(); }
    std::uint64_t diskseq() const { return loop_.diskseq(); }

private:
    korvane::device::testing::LoopDevice loop_;
    Status dropped_;
};

std::string Sha256OfFile(const std::string& path) { return korvane::testing::sha256OfFile(path); }

// The contents a transaction gives a file: its bytes turned over.
hfs::Content Turned(const hfs::Content& content)
{
    std::vector<std::byte> bytes(content.size());
    content.read(0, bytes);
    for (std::byte& b : bytes)
        b ^= std::byte(0xa5);
    return hfs::Content::bytes(std::move(bytes));
}

// What a system that crashed leaves on the disk's volume: the files
// `changed` given new contents in their own blocks only in the journal (one
// transaction), and the volume marked as not cleanly unmounted. The new
// contents become the files' expected ones; *firstBlock is where the
// transaction's first block lies on the disk (bytes from its start).
Status Pend(Disk& disk, const std::vector<std::size_t>& changed, std::uint64_t* firstBlock)
{
    Status why;
    auto file = korvane::device::FileDevice::open(disk.image, korvane::device::Access::ReadWrite, &why, disk.blockSize);
    if (!file)
        return why;
    std::shared_ptr<korvane::device::Device> parent(file.get(), [](korvane::device::Device*) {});
    const std::uint64_t at = disk.start * disk.blockSize;
    korvane::device::RangeDevice range(parent, at, 32 * kMiB, "E2E");
    hfs::VolumeReader volume;
    if (Status s = hfs::VolumeReader::open(range, &volume); !s)
        return s;
    const std::uint32_t blockSize = volume.header().blockSize.get();
    korvane::testing::JournalBlocks blocks;
    for (std::size_t i : changed) {
        hfs::BuiltItem& item = disk.files.at(i);
        const hfs::Content fresh = Turned(item.data);
        std::uint64_t done = 0;
        for (const hfs::BlockRun& run : item.dataExtents)
            for (std::uint32_t b = 0; b < run.count && done < fresh.size(); ++b, done += blockSize) {
                hfs::JournalBlock block;
                block.offset = volume.volumeOffset() + std::uint64_t(run.start + b) * blockSize;
                block.bytes.resize(blockSize);
                if (Status s = range.read(block.offset, block.bytes); !s)
                    return s;
                const std::uint64_t n = std::min<std::uint64_t>(blockSize, fresh.size() - done);
                fresh.read(done, std::span<std::byte>(block.bytes).first(n));
                blocks.push_back(std::move(block));
            }
        item.data = fresh;
    }
    if (Status s = korvane::testing::writeJournalTransactions(range, volume, {blocks}); !s)
        return s;
    hfs::JournalState journal;
    if (Status s = hfs::readJournal(range, volume, &journal); !s)
        return s;
    // The first block follows its 4096-byte block list.
    *firstBlock = at + volume.volumeOffset() + journal.info.offset.get() +
                  korvane::testing::lastJournalTransactionOffsets().at(0) + 4096;
    // The header's attributes, big-endian at 1024 + 4: the "unmounted" bit off.
    std::byte attributes[4];
    if (Status s = range.read(volume.volumeOffset() + 1024 + 4, attributes, 4); !s)
        return s;
    attributes[2] &= std::byte(0xfe);
    if (Status s = range.write(volume.volumeOffset() + 1024 + 4, attributes, 4); !s)
        return s;
    return file->flush();
}

void FlipByte(const std::string& path, std::uint64_t offset)
{
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(std::streamoff(offset));
    char c = 0;
    f.read(&c, 1);
    c = char(c ^ 0x21);
    f.seekp(std::streamoff(offset));
    f.write(&c, 1);
    f.flush();
    ASSERT_TRUE(f.good()) << path;
}

// The entry of mmls's listing that starts at start: its length, or -1.
long long MmlsLength(const std::string& output, std::uint64_t start)
{
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string slot, table, first, last, length;
        if (!(words >> slot >> table >> first >> last >> length) || slot.back() != ':')
            continue;
        if (std::strtoull(first.c_str(), nullptr, 10) == start && table.find('-') == std::string::npos)
            return std::strtoll(length.c_str(), nullptr, 10);
    }
    return -1;
}

class ResizeRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for loop devices";
        std::string why;
        if (!korvane::device::testing::canUseLoopDevices(&why))
            GTEST_SKIP() << why;
        for (const char* tool : {"sgdisk", "parted", "mmls", "icat", "timeout"})
            if (!korvane::testing::haveProgram(tool))
                GTEST_SKIP() << tool << " is not installed";
        for (const char* tool : {"Extentor", "Mapwright", "Tablewright", "disktool", "fsck_hfs"})
            if (::access((Resources() + tool).c_str(), X_OK) != 0)
                GTEST_SKIP() << tool << " is not built in " << Resources();
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "e2e_resize_root";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        ASSERT_TRUE(prefs.isValid());
        platform::testing::SetPreferencesFolder(prefs.path());
        // Every line the shells send and read, shown when a test fails.
        logfilestream = prefs.filePath(QStringLiteral("Korvane Logs"));
        UseSupportFolder(Resources());
        platform::testing::SetMountQueries(
            std::make_shared<platform::LinuxMountQueries>(nullptr, QString::fromStdString(Resources())));
        saved = gDriveRepartitionWindow::services();
        auto& s = gDriveRepartitionWindow::services();
        s.check = [this](const QString& volume, int mode, QWidget* parent) {
            gDriveCheckWindow window(parent);
            window.Constructor(volume, mode);
            log << QStringLiteral("check %1 %2 %3").arg(volume).arg(mode).arg(window.success);
            return window.success;
        };
        s.defragment = [this](const QString& volume, QWidget* parent) {
            gDriveDefragmentWindow window(parent);
            window.Constructor(volume, true);
            log << QStringLiteral("defragment %1 %2").arg(volume).arg(window.success);
            return window.success;
        };
        gDialogTesting::SetDialogObserver([this](gDialogWindow* d) {
            messages << d->StaticText1->text();
            QTimer::singleShot(0, d, [d] { d->buttons_Action(0); });
        });
        ready = true;
    }
    void TearDown() override
    {
        if (!ready)
            return;
        {
            QFile f(prefs.filePath(QStringLiteral("Korvane Logs")));
            if (const char* keep = std::getenv("KORVANE_E2E_LOG"))
                f.copy(QString::fromLocal8Bit(keep));
            if (HasFailure() && f.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> lines = f.readAll().split('\n');
                std::cerr << "--- the last lines of the log\n";
                for (qsizetype i = std::max<qsizetype>(0, lines.size() - 120); i < lines.size(); ++i)
                    std::cerr << lines[i].toStdString() << "\n";
            }
        }
        logfilestream.reset();
        gDriveRepartitionWindow::services() = saved;
        gDialogTesting::SetDialogObserver({});
        gDriveResizeVolumeWindow::SetOpenedHookForTesting(nullptr);
        gDriveDefragmentWindow::SetOpenedHookForTesting(nullptr);
        platform::testing::SetMountQueries(nullptr);
        platform::testing::SetSupportFolder(std::nullopt);
        platform::testing::SetPreferencesFolder(std::nullopt);
        Global_SetCommandPrefixes(false);
    }
    // The prefixes of the windows' command lines name the support folder.
    void UseSupportFolder(const std::string& folder)
    {
        platform::testing::SetSupportFolder(QString::fromStdString(folder));
        Global_SetCommandPrefixes(true);
    }

    // Opens the window on the loop disk and waits for its map.
    std::unique_ptr<gDriveRepartitionWindow> Open(const LoopDisk& loop)
    {
        auto w = std::make_unique<gDriveRepartitionWindow>();
        const QString name = QStringLiteral("disk%1").arg(loop.diskseq());
        EXPECT_TRUE(w->Open(name)) << name.toStdString();
        w->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->MapRead() && w->CloseRefusal().isEmpty(); }, 20000))
            << messages.join(QLatin1Char('|')).toStdString();
        return w;
    }
    // Selects the entry at start, presses Resize and answers the dialog with
    // `answer`; returns once the chain has ended and the map is read again.
    void Resize(gDriveRepartitionWindow& w, std::uint64_t start, std::function<void(gDriveResizeVolumeWindow*)> answer)
    {
        const int row = w.FirstEntryAt(double(start));
        ASSERT_GE(row, 0);
        w.Setup_SelectRow(row);
        ASSERT_TRUE(w.buttons[4]->flag_enabled);
        gDriveResizeVolumeWindow::SetOpenedHookForTesting([answer](gDriveResizeVolumeWindow* dialog) {
            auto* poll = new QTimer(dialog);
            QObject::connect(poll, &QTimer::timeout, dialog, [=] {
                if (!dialog->buttons[0]->flag_enabled && dialog->Value_Refusal.isEmpty())
                    return;
                poll->stop();
                answer(dialog);
                // A dialog that refused the resize stays open: close it.
                QTimer::singleShot(3000, dialog, [dialog] { dialog->reject(); });
            });
            poll->start(20);
        });
        messages.clear();
        log.clear();
        w.buttons[4]->DoAction();
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.MapRead() && w.CloseRefusal().isEmpty(); }, 90000))
            << log.join(QLatin1Char('|')).toStdString();
    }
    static std::function<void(gDriveResizeVolumeWindow*)> TypeMB(int mb)
    {
        return [mb](gDriveResizeVolumeWindow* d) {
            d->Size_EditField->setFocus();
            d->Size_EditField->selectAll();
            QTest::keyClicks(d->Size_EditField, QString::number(mb));
            QTest::keyClick(d, Qt::Key_Return);
        };
    }
    static std::function<void(gDriveResizeVolumeWindow*)> AllTheFreeSpace()
    {
        return [](gDriveResizeVolumeWindow* d) {
            d->Size_Slider->setValue(100);
            d->buttons_Action(0);
        };
    }

    // The oracles on the disk as it is now: the map tools of others, the
    // entry's length against the volume's size, the engine's verify, and
    // every file's contents.
    // With checker, fsck_hfs -n also finds the volume sound.
    void ExpectWhole(const Disk& disk, const std::string& node, const std::string& what, std::uint64_t* entryBlocks,
                     bool checker = false)
    {
        const std::string bs = std::to_string(disk.blockSize);
        if (disk.gpt) {
            const auto v = runCommand({"sgdisk", "-v", node}, 60);
            EXPECT_EQ(v.exitCode, 0) << what << v.output;
            EXPECT_NE(v.output.find("No problems found"), std::string::npos) << what << v.output;
        }
        const auto p = runCommand({"parted", "-s", "-m", node, "unit", "s", "print"}, 60);
        EXPECT_EQ(p.exitCode, 0) << what << p.output;
        EXPECT_EQ(p.output.find("Error"), std::string::npos) << what << p.output;
        const auto m = runCommand({"mmls", "-b", bs, "-t", disk.gpt ? "gpt" : "mac", node}, 60);
        ASSERT_EQ(m.exitCode, 0) << what << m.output;
        const long long length = MmlsLength(m.output, disk.start);
        ASSERT_GT(length, 0) << what << m.output;
        *entryBlocks = std::uint64_t(length);

        // The volume as its own file, for the engine and sleuthkit.
        korvane::testing::TempFolder tmp;
        const std::string volume = tmp.path() + "/volume";
        {
            std::ifstream in(node, std::ios::binary);
            std::ofstream out(volume, std::ios::binary);
            in.seekg(std::streamoff(disk.start * disk.blockSize));
            std::vector<char> buffer(std::size_t(length) * disk.blockSize);
            in.read(buffer.data(), std::streamsize(buffer.size()));
            out.write(buffer.data(), in.gcount());
        }
        const auto header = runCommand({Resources() + "Extentor", volume, "2"}, 60);
        long long total = -1, block = -1;
        std::istringstream lines(header.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("VDB,totalBlocks,", 0) == 0)
                total = std::atoll(line.c_str() + 16);
            if (line.rfind("VDB,blockSize,", 0) == 0)
                block = std::atoll(line.c_str() + 14);
        }
        EXPECT_EQ(total * block, length * (long long)disk.blockSize) << what << ": entry and volume differ\n"
                                                                   << header.output;
        const auto verify = runCommand({Resources() + "Extentor", volume, "11"}, 120);
        EXPECT_EQ(verify.output.find("FATALDISKERROR"), std::string::npos) << what << verify.output;
        EXPECT_NE(verify.output.find("DATA,AnalyseBitmap,"), std::string::npos) << what << verify.output;
        if (checker) {
            const auto fsck = runCommand({Resources() + "fsck_hfs", "-n", "-f", "-g", volume}, 120);
            EXPECT_EQ(fsck.exitCode, 0) << what << fsck.output;
            EXPECT_NE(fsck.output.find("(S \"The volume %@ appears to be OK.\""), std::string::npos)
                << what << fsck.output;
        }
        // Every file read back by icat, eight at a time; one line per file.
        std::string cnids;
        for (const hfs::BuiltItem& item : disk.files)
            cnids += std::to_string(item.cnid) + "\n";
        const std::string list = tmp.path() + "/cnids";
        std::ofstream(list) << cnids;
        const std::vector<std::string> argv = {
            "sh", "-c", "xargs -P 8 -n 1 sh -c 'echo \"$1 $(icat \"$0\" \"$1\" | sha256sum)\"' \"$1\" < \"$2\"", "icat",
            volume, list};
        const auto cat = runCommand(argv, 120);
        ASSERT_EQ(cat.exitCode, 0) << what << cat.output;
        std::map<std::string, std::string> read;
        std::istringstream sums(cat.output);
        for (std::string cnid, hash, dash; sums >> cnid >> hash >> dash;)
            read[cnid] = hash;
        int wrong = 0;
        for (const hfs::BuiltItem& item : disk.files)
            if (read[std::to_string(item.cnid)] != korvane::testing::sha256Of(item.data) && ++wrong <= 5)
                ADD_FAILURE() << what << ": " << item.path << " reads back otherwise";
        EXPECT_EQ(wrong, 0) << what;
    }

    // A Verify the user starts in the verify and repair window, which is
    // closed once its closing message has been answered: its verdict. The
    // remount at its end is left out (a mount replays a journal: the system
    // does on Mac OS X, fsck_hfs -p before the mount here).
    bool UserVerify(const QString& volume, QString* log)
    {
        gDriveMountWindow::SetShellFactoryForTesting([](QObject* parent) -> gPrivilegedShell* {
            auto* shell = new gScriptedShell(parent);
            shell->Root = true;
            shell->Responder = [](const QString&) { return QList<QByteArray>(); };
            return shell;
        });
        gDriveCheckWindow::SetOpenedHookForTesting([](gDriveCheckWindow* w) {
            w->start();
            auto* poll = new QTimer(w);
            QObject::connect(poll, &QTimer::timeout, w, [w, poll, started = false]() mutable {
                if (w->executing)
                    started = true;
                else if (started && !w->autoaction) {
                    poll->stop();
                    w->reject();
                }
            });
            poll->start(50);
        });
        gDriveCheckWindow window;
        window.Constructor(volume, 0);
        gDriveCheckWindow::SetOpenedHookForTesting(nullptr);
        gDriveMountWindow::SetShellFactoryForTesting(nullptr);
        *log = window.LogText();
        return window.success;
    }

    QTemporaryDir prefs;
    gDriveRepartitionWindow::Services saved;
    QStringList messages, log;
    bool ready = false;
};

struct DiskCase {
    const char* name;
    bool gpt;
    std::uint32_t blockSize;
};

class ResizeDisks : public ResizeRoot, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(ResizeDisks, ShrinkWithDefragmentThenGrowKeepEveryFile)
{
    const DiskCase& c = GetParam();
    korvane::testing::TempFolder tmp;
    Disk disk;
    const Status made = MakeDisk(tmp.path() + "/disk.img", c.gpt, c.blockSize, &disk);
    ASSERT_TRUE(made) << made.message();
    LoopDisk loop(disk.image, c.blockSize);
    ASSERT_TRUE(loop.ok()) << loop.error();
    std::uint64_t entry = 0;
    {
        auto w = Open(loop);
        ASSERT_TRUE(w->MapRead());

        // Shrink to 12 MB: the late files lie past it and are moved first.
        Resize(*w, disk.start, TypeMB(12));
        EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(log.join(QLatin1Char('|')).contains(QLatin1String("defragment"))) << log.join(QLatin1Char('|')).toStdString();
        ExpectWhole(disk, loop.node(), std::string(c.name) + " shrunk", &entry);
        EXPECT_EQ(entry * c.blockSize, 12 * kMiB);

        // Grow into all the free space after it.
        Resize(*w, disk.start, AllTheFreeSpace());
        EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
        ExpectWhole(disk, loop.node(), std::string(c.name) + " grown", &entry);
        EXPECT_GT(entry * c.blockSize, 60 * kMiB);
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, ResizeDisks,
                         ::testing::Values(DiskCase{"gpt512", true, 512}, DiskCase{"gpt4096", true, 4096},
                                           DiskCase{"apple512", false, 512}, DiskCase{"apple4096", false, 4096}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three stops before anything is written, one after the other on one disk:
// each time the disk's bytes are what they were before the attempt.
TEST_F(ResizeRoot, ForcedFailuresStopTheChainWithTheDiskByteForByte)
{
    korvane::testing::TempFolder tmp;
    Disk disk;
    const Status made = MakeDisk(tmp.path() + "/disk.img", true, 512, &disk);
    ASSERT_TRUE(made) << made.message();
    LoopDisk loop(disk.image, 512);
    ASSERT_TRUE(loop.ok()) << loop.error();
    auto w = Open(loop);
    ASSERT_TRUE(w->MapRead());
    auto expectStopped = [&](const char* what, int mb, const char* message) {
        const std::string before = Sha256OfFile(loop.node());
        Resize(*w, disk.start, TypeMB(mb));
        EXPECT_TRUE(messages.join(QLatin1Char('|')).contains(QString::fromLatin1(message)))
            << what << ": " << messages.join(QLatin1Char('|')).toStdString() << " " << log.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(Sha256OfFile(loop.node()), before) << what;
    };

    // The defragment window closed by the user before it moves anything.
    gDriveDefragmentWindow::SetOpenedHookForTesting(
        [](gDriveDefragmentWindow* window) { QTimer::singleShot(0, window, [window] { window->reject(); }); });
    expectStopped("cancelled defragment", 12, "could not be defragmented");
    EXPECT_TRUE(log.join(QLatin1Char('|')).contains(QLatin1String("defragment"))) << log.join(QLatin1Char('|')).toStdString();
    gDriveDefragmentWindow::SetOpenedHookForTesting(nullptr);

    // The engine fails every resize: 31 MB needs no defragment, so the engine
    // would be the first to write.
    const std::string tools = tmp.path() + "/tools/";
    fs::create_directories(tools);
    for (const char* tool : {"Mapwright", "Tablewright", "Slabshift"})
        fs::create_symlink(Resources() + tool, tools + tool);
    {
        std::ofstream script(tools + "Extentor");
        script << "#!/bin/sh\n"
               << "if [ \"$2\" = 7 ]; then echo 'FATALDISKERROR: The resize was refused for this test.'; exit 0; fi\n"
               << "exec '" << Resources() << "Extentor' \"$@\"\n";
    }
    fs::permissions(tools + "Extentor", fs::perms::owner_all);
    UseSupportFolder(tools);
    expectStopped("engine failure", 31, "The resize was refused for this test.");
    UseSupportFolder(Resources());

    // A free block count that the volume's bitmap does not bear out.
    {
        std::fstream f(loop.node(), std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(disk.start * 512 + 1024 + 0x30));
        const char wrong[4] = {0, 0, 0x10, 0x01};
        f.write(wrong, 4);
    }
    expectStopped("failed verify", 12, "Unable to continue because of a problem with the disk.");
    EXPECT_FALSE(log.join(QLatin1Char('|')).contains(QLatin1String("defragment")));
}

// A journaled volume that a system left with a transaction in its journal:
// a user's Verify reports it and writes nothing; the resize's verify refuses
// a damaged transaction (the disk byte for byte as it was) and writes a sound
// one to its place before the shrink, after which every file reads back with
// its new contents and the checker finds the volume sound.
TEST_F(ResizeRoot, APendingJournalIsReplayedByTheResizesVerifyAndADamagedOneStopsIt)
{
    korvane::testing::TempFolder tmp;
    Disk disk;
    const Status made = MakeDisk(tmp.path() + "/disk.img", true, 512, &disk);
    ASSERT_TRUE(made) << made.message();
    std::uint64_t firstBlock = 0;
    const Status pending = Pend(disk, {9, 10, disk.files.size() - 1}, &firstBlock);
    ASSERT_TRUE(pending) << pending.message();
    FlipByte(disk.image, firstBlock + 100);
    LoopDisk loop(disk.image, 512);
    ASSERT_TRUE(loop.ok()) << loop.error();
    auto w = Open(loop);
    ASSERT_TRUE(w->MapRead());
    const QString volume = QStringLiteral("disk%1s1").arg(loop.diskseq());
    QString checkLog;

    for (bool damaged : {true, false}) {
        SCOPED_TRACE(damaged ? "damaged transaction" : "sound transaction");
        const std::string before = Sha256OfFile(loop.node());
        EXPECT_FALSE(UserVerify(volume, &checkLog)) << checkLog.toStdString();
        EXPECT_TRUE(checkLog.contains(QLatin1String("The journal holds transactions"))) << checkLog.toStdString();
        EXPECT_EQ(Sha256OfFile(loop.node()), before) << "a user's Verify writes nothing";
        if (!damaged)
            break;
        Resize(*w, disk.start, TypeMB(31));
        EXPECT_TRUE(messages.join(QLatin1Char('|')).contains(QLatin1String("Unable to continue because of a problem with the disk.")))
            << messages.join(QLatin1Char('|')).toStdString() << " " << log.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(log, QStringList{QStringLiteral("check %1 1 0").arg(volume)});
        EXPECT_EQ(Sha256OfFile(loop.node()), before) << "a journal that cannot be replayed stops with nothing written";
        // The transaction as the system wrote it.
        FlipByte(loop.node(), firstBlock + 100);
    }

    Resize(*w, disk.start, TypeMB(31));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(log.join(QLatin1Char('|')).contains(QStringLiteral("check %1 1 1").arg(volume)))
        << log.join(QLatin1Char('|')).toStdString();
    std::uint64_t entry = 0;
    ExpectWhole(disk, loop.node(), "replayed and shrunk", &entry, true);
    EXPECT_EQ(entry * 512, 31 * kMiB);
}

} // namespace
