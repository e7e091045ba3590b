// As root, through the repartition window with the real privileged shell and
// the tools and commands of this build (the application's Resources folder
// as the support folder and the command folder), on loop disks of 512- and
// 4096-byte blocks under a GUID map (sgdisk) and an Apple map (parted):
// adding an HFS+ partition with a name (and an MS-DOS one on GUID maps),
// shifting a partition of a known pattern and one holding an HFS+ volume
// down and up, a create the map tool refuses and a block move that fails.
// Judged by sgdisk, parted, mmls, sleuthkit, fsck.fat and Extentor mode 11.
#include "Oracle.h"

#include "LoopDevice.h"
#include "Manifest.h"
#include "TestSupport.h"
#include "core/gOstrelleGlobals.h"
#include "device/Blkpg.h"
#include "device/Device.h"
#include "device/DeviceIdentity.h"
#include "slabshift/RecordFolder.h"
#include "dialogs/gDriveNewPartitionWindow.h"
#include "dialogs/gDriveShiftPartitionWindow.h"
#include "hfsplus/VolumeBuilder.h"
#include "platform/MountQueries.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxMountQueries.h"
#include "repartition/gDriveRepartitionWindow.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gDialogWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using korvane::device::testing::LoopDevice;
using korvane::testing::CommandResult;
using korvane::testing::runCommand;

namespace {

std::string bin() { return std::getenv("KORVANE_BINARY_DIR") ? std::getenv("KORVANE_BINARY_DIR") : "."; }
std::string resources() { return bin() + "/app/Resources/"; }

bool SpinUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}


std::string sha(const std::string& bytes)
{
    korvane::testing::TempFolder tmp;
    std::ofstream(tmp.path() + "/b", std::ios::binary) << bytes;
    return korvane::testing::sha256OfFile(tmp.path() + "/b");
}

struct Disk {
    bool guid;
    std::uint32_t block;
};

std::string name(const ::testing::TestParamInfo<Disk>& info)
{
    return std::string(info.param.guid ? "Guid" : "Apple") + std::to_string(info.param.block);
}

// One loop disk: an image, its loop device, its partitions forgotten by the
// kernel before it is detached.
struct LoopDisk {
    std::string image;
    std::unique_ptr<LoopDevice> loop;
    std::uint32_t block = 512;
    ~LoopDisk()
    {
        if (loop && loop->ok()) {
            EXPECT_TRUE(korvane::device::Blkpg::update(loop->node(), {}));
        }
    }
    std::string disk() const { return "disk" + std::to_string(loop->diskseq()); }
    // Bytes of the disk, from the image (after the kernel's caches are written).
    std::string bytes(std::uint64_t offset, std::uint64_t length) const
    {
        ::sync();
        runCommand({"blockdev", "--flushbufs", loop->node()});
        return korvane::device::testing::readRange(image, offset, length);
    }
};

class AddShiftRoot : public ::testing::TestWithParam<Disk> {
protected:
    void SetUp() override
    {
        for (const char* tool : {"sgdisk", "parted", "mmls", "fls", "icat", "fsstat", "fsck.fat", "blockdev"})
            if (!korvane::testing::haveProgram(tool))
                GTEST_SKIP() << tool << " is not installed";
        for (const char* tool : {"Tablewright", "Mapwright", "Slabshift", "Extentor", "disktool", "newfs_hfs",
                                 "newfs_msdos"})
            if (::access((resources() + tool).c_str(), X_OK) != 0)
                GTEST_SKIP() << tool << " is not in " << resources();
        ASSERT_TRUE(prefs.isValid());
        platform::testing::SetPreferencesFolder(prefs.path());
        platform::testing::SetResourcesFolder(QString::fromStdString(resources()));
        platform::testing::SetSupportFolder(QString::fromStdString(resources()));
        platform::testing::SetMountQueries(
            std::make_shared<platform::LinuxMountQueries>(nullptr, QString::fromStdString(resources())));
        // The commands run as root without sudo; the dialogs show what an
        // administrator's session shows (running as root also means the
        // boot-disc form of the new partition dialog, without icon and name).
        Global_SetCommandPrefixes(true);
        gCDBuild = false;
        gDialogTesting::SetDialogObserver([this](gDialogWindow* d) {
            told << d->StaticText1->text();
            d->result = !d->StaticText1->text().startsWith(declineQuestion);
            d->close();
        });
    }
    void TearDown() override
    {
        window.reset();
        gDialogTesting::SetDialogObserver({});
        gDriveNewPartitionWindow::SetOpenedHookForTesting({});
        gDriveShiftPartitionWindow::SetOpenedHookForTesting({});
        platform::testing::SetMountQueries(nullptr);
        platform::testing::SetSupportFolder(std::nullopt);
        platform::testing::SetResourcesFolder(std::nullopt);
        platform::testing::SetPreferencesFolder(std::nullopt);
        Global_SetCommandPrefixes(false);
    }

    // A disk of `mb` MiB with partitions at (start MiB, length MiB), HFS+ typed.
    void MakeDisk(const Disk& d, int mb, const std::vector<std::pair<int, int>>& parts)
    {
        disk.image = tmp.path() + "/disk.img";
        disk.block = d.block;
        korvane::device::testing::writeFile(disk.image, korvane::device::testing::pattern(std::size_t(mb) << 20, 99));
        disk.loop = std::make_unique<LoopDevice>(disk.image, false, false, d.block);
        ASSERT_TRUE(disk.loop->ok()) << disk.loop->error();
        const std::string node = disk.loop->node();
        CommandResult r;
        if (d.guid) {
            std::vector<std::string> argv = {"sgdisk", "-Z", "-o"};
            int n = 1;
            for (const auto& [start, length] : parts) {
                argv.push_back("-n");
                argv.push_back(std::to_string(n) + ":" + std::to_string((std::uint64_t(start) << 20) / d.block) + ":+"
                               + std::to_string(length) + "M");
                argv.push_back("-t");
                argv.push_back(std::to_string(n++) + ":AF00");
            }
            argv.push_back(node);
            r = runCommand(argv);
        } else {
            std::vector<std::string> argv = {"parted", "-s", node, "mklabel", "mac"};
            for (const auto& [start, length] : parts) {
                for (const std::string& w : {std::string("mkpart"), std::string("primary"), std::string("hfs+"),
                                             std::to_string(start) + "MiB", std::to_string(start + length) + "MiB"})
                    argv.push_back(w);
            }
            r = runCommand(argv);
        }
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    // Opens the window on the disk and waits for its map.
    void OpenWindow()
    {
        window = std::make_unique<gDriveRepartitionWindow>();
        ASSERT_TRUE(window->Open(QString::fromStdString(disk.disk()))) << told.join(" / ").toStdString();
        ASSERT_TRUE(WaitIdle()) << told.join(" / ").toStdString();
    }
    bool WaitIdle()
    {
        return SpinUntil([&] { return !window->ChainRunning() && window->CloseRefusal().isEmpty() && window->MapRead(); },
                         60000);
    }
    // An HFS+ volume made by the builder from manifest, written at start MiB.
    void BuildVolume(const std::string& manifest, std::uint64_t startMiB, std::uint64_t lengthMiB)
    {
        korvane::testing::Manifest m;
        ASSERT_TRUE(korvane::testing::Manifest::parse(manifest, &m));
        korvane::hfsplus::VolumeBuilder builder(m.options());
        ASSERT_TRUE(m.apply(builder));
        korvane::Status status;
        std::shared_ptr<korvane::device::Device> whole =
            korvane::device::FileDevice::open(disk.loop->node(), korvane::device::Access::ReadWrite, &status);
        ASSERT_TRUE(whole) << status.message();
        korvane::device::RangeDevice part(whole, startMiB << 20, lengthMiB << 20, "B");
        ASSERT_TRUE(builder.write(part));
    }
    // The entry that starts at that byte offset, or -1.
    int EntryAt(std::uint64_t byte) const { return window->FirstEntryAt(double(byte / disk.block)); }
    std::uint64_t StartOf(int entry) const { return std::uint64_t(window->List_Base.at(entry)) * disk.block; }
    std::uint64_t LengthOf(int entry) const { return std::uint64_t(window->List_Length.at(entry)) * disk.block; }
    std::string Volume(int entry) const { return disk.disk() + "s" + std::to_string(window->List_Index.at(entry)); }

    // Extentor's verify of a volume: its FATALDISKERROR lines ("" when clean).
    std::string Verify(const std::string& volume) const
    {
        const CommandResult r = runCommand({resources() + "Extentor", "/dev/r" + volume, "11"}, 60);
        std::string fatal;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("FATALDISKERROR", 0) == 0 || line.rfind("ERROR,", 0) == 0)
                fatal += line + "\n";
        return fatal;
    }
    // sleuthkit's view of the HFS+ volume at a byte offset: every file's path and SHA-256.
    std::map<std::string, std::string> Files(std::uint64_t offset) const
    {
        const std::string sector = std::to_string(offset / disk.block);
        const std::string b = std::to_string(disk.block);
        const CommandResult listing = runCommand({"fls", "-r", "-p", "-b", b, "-o", sector, disk.loop->node()});
        std::map<std::string, std::string> files;
        for (const auto& [path, inode] : korvane::testing::flsPaths(listing.output)) {
            const CommandResult content =
                runCommand({"icat", "-b", b, "-o", sector, disk.loop->node(), std::to_string(inode)});
            files[path] = sha(content.output);
        }
        return files;
    }

    korvane::testing::TempFolder tmp;
    QTemporaryDir prefs;
    LoopDisk disk;
    std::unique_ptr<gDriveRepartitionWindow> window;
    QStringList told;
    QString declineQuestion = QStringLiteral("\x01"); // questions that begin so are answered Cancel
};

// A support folder with this build's tools whose Slabshift is the real one
// killed (SIGKILL) before its write `killAt` + 1 the first time it runs,
// and the real one untouched after that.
std::string KillingSupportFolder(const std::string& folder, int killAt)
{
    for (const char* tool : {"Tablewright", "Mapwright", "Extentor"})
        std::filesystem::copy_file(resources() + tool, folder + "/" + tool);
    const std::string shim = bin() + "/tools/slabshift/tests/slabshift_killshim.so";
    const std::string mover = folder + "/Slabshift";
    std::ofstream(mover) << "#!/bin/sh\n"
                         << "if [ -e '" << folder << "/killed' ]; then exec '" << resources() << "Slabshift' \"$@\"; fi\n"
                         << ": > '" << folder << "/killed'\n"
                         << "exec env LD_PRELOAD='" << shim << "' KORVANE_KILL_AT_WRITE=" << killAt << " '"
                         << resources() << "Slabshift' \"$@\"\n";
    std::filesystem::permissions(mover, std::filesystem::perms::owner_all);
    return folder + "/";
}

// Removes what the block mover keeps about the disk of that node.
void ForgetMoves(const std::string& node)
{
    korvane::Status status;
    auto dev = korvane::device::FileDevice::open(node, korvane::device::Access::ReadOnly, &status);
    korvane::device::DeviceIdentity identity;
    if (!dev || !korvane::device::identifyDevice(*dev, &identity))
        return;
    const std::string folder = korvane::slabshift::kRecordFolder;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind(identity.diskKey() + "-", 0) == 0)
            std::filesystem::remove(e.path(), ec);
}

TEST_P(AddShiftRoot, AddsAnHfsPartitionWithItsNameAndAnMsdosOneOnGuidMaps)
{
    const Disk d = GetParam();
    MakeDisk(d, 112, {{1, 8}});
    OpenWindow();
    const int free = EntryAt(9ull << 20);
    ASSERT_GE(free, 0);
    const std::uint64_t hfsStart = StartOf(free);
    gDriveNewPartitionWindow::SetOpenedHookForTesting([](gDriveNewPartitionWindow* w) {
        w->Size_EditField->setText(QStringLiteral("40"));
        w->PopupMenu1->setCurrentIndex(0);
        w->EditField1->setText(QStringLiteral("Neue Platte"));
        w->Canvas1->grab();   // painted: the preview names the icon it shows
        w->buttons_Action(3);
    });
    window->Setup_SelectRow(free);
    window->Function_AddPartition();
    ASSERT_TRUE(WaitIdle()) << told.join(" / ").toStdString();
    EXPECT_TRUE(told.isEmpty()) << told.join(" / ").toStdString();
    const int hfs = EntryAt(hfsStart);
    ASSERT_GE(hfs, 0);
    EXPECT_EQ(LengthOf(hfs), 40ull << 20);
    EXPECT_EQ(window->List_Type.at(hfs), QStringLiteral("Apple HFS"));
    const std::string b = std::to_string(d.block);
    const std::string sector = std::to_string(hfsStart / d.block);
    CommandResult fs = runCommand({"fsstat", "-b", b, "-o", sector, disk.loop->node()});
    EXPECT_EQ(korvane::testing::lineAfter(fs.output, "Volume Name: "), "Neue Platte") << fs.output;
    EXPECT_EQ(Verify(Volume(hfs)), "");
    // The icon the dialog showed first (the Icons folder's second item) is the volume's.
    const auto items = Files(hfsStart);
    ASSERT_EQ(items.count(".VolumeIcon.icns"), 1u) << (window->Created_Icon ? window->Created_Icon->absoluteFilePath().toStdString() : std::string("no icon chosen")) << "\n" << fs.output;
    EXPECT_EQ(items.at(".VolumeIcon.icns"), korvane::testing::sha256OfFile(resources() + "Icons/Blue.icns"));
    CommandResult mm = runCommand({"mmls", "-b", b, disk.loop->node()});
    EXPECT_NE(mm.output.find(std::string(10 - std::min<std::size_t>(10, sector.size()), '0') + sector), std::string::npos)
        << mm.output;
    if (d.guid) {
        CommandResult info = runCommand({"sgdisk", "-i", std::to_string(window->List_Index.at(hfs)), disk.loop->node()});
        EXPECT_NE(info.output.find("48465300-0000-11AA-AA11-00306543ECAC"), std::string::npos) << info.output;
    } else {
        CommandResult parted = runCommand({"parted", "-s", "-m", disk.loop->node(), "unit", "B", "print"});
        EXPECT_NE(parted.output.find(":" + std::to_string(hfsStart) + "B:"), std::string::npos) << parted.output;
    }
    if (!d.guid)
        return;

    // An MS-DOS partition in the rest.
    const int rest = EntryAt(hfsStart + (40ull << 20));
    ASSERT_GE(rest, 0);
    const std::uint64_t fatStart = StartOf(rest);
    gDriveNewPartitionWindow::SetOpenedHookForTesting([](gDriveNewPartitionWindow* w) {
        w->Size_EditField->setText(QStringLiteral("36"));
        w->PopupMenu1->setCurrentIndex(1);
        w->EditField1->setText(QStringLiteral("DOS DISK"));
        w->buttons_Action(3);
    });
    window->Setup_SelectRow(rest);
    window->Function_AddPartition();
    ASSERT_TRUE(WaitIdle()) << told.join(" / ").toStdString();
    // The one message: the map now holds a Windows partition.
    ASSERT_EQ(told.size(), 1) << told.join(" / ").toStdString();
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("Modifying this devices partition map"))) << told[0].toStdString();
    const int fat = EntryAt(fatStart);
    ASSERT_GE(fat, 0);
    CommandResult info = runCommand({"sgdisk", "-i", std::to_string(window->List_Index.at(fat)), disk.loop->node()});
    EXPECT_NE(info.output.find("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"), std::string::npos) << info.output;
    const std::string part = tmp.path() + "/fat.img";
    std::ofstream(part, std::ios::binary) << disk.bytes(fatStart, LengthOf(fat));
    CommandResult check = runCommand({"fsck.fat", "-n", "-v", part});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    CommandResult label = runCommand({"fatlabel", part});
    EXPECT_NE(label.output.find("DOS DISK"), std::string::npos) << label.output;
    // The HFS+ volume is as it was.
    EXPECT_EQ(Verify(Volume(EntryAt(hfsStart))), "");
}

TEST_P(AddShiftRoot, ShiftsAPatternAndAnHfsVolumeDownAndUp)
{
    const Disk d = GetParam();
    // A (pattern) at 1 MiB, 4 MiB; free 4 MiB; B (HFS+) at 9 MiB, 16 MiB; free to the end.
    MakeDisk(d, 32, {{1, 4}, {9, 16}});
    ASSERT_NO_FATAL_FAILURE(BuildVolume("volume size=16M block=4096 name=\"Shifted\"\nfolder /Docs\nfile /Docs/a.txt text=\"kept\"\n"
                "file /big.bin size=700K seed=3 placement=fragmented fragments=5 gap=2\n",
                9, 16));
    OpenWindow();
    const std::string pattern = sha(disk.bytes(1ull << 20, 4ull << 20));
    const auto files = Files(9ull << 20);
    ASSERT_GE(files.size(), 2u);

    struct Step {
        const char* what;
        int direction;
        bool hfs;
    };
    // Down into the free space after, then up into the free space before.
    std::uint64_t a = 1ull << 20, b = 9ull << 20;
    const Step steps[] = {{"A down", 1, false}, {"B down", 1, true}, {"B up", 0, true}, {"A up", 0, false}};
    for (const Step& s : steps) {
        const std::uint64_t from = s.hfs ? b : a;
        const int entry = EntryAt(from);
        ASSERT_GE(entry, 0) << s.what;
        const std::uint64_t length = LengthOf(entry);
        const std::uint64_t expected =
            s.direction == 0 ? StartOf(entry - 1) : StartOf(entry + 1) + LengthOf(entry + 1) - length;
        gDriveShiftPartitionWindow::SetOpenedHookForTesting(
            [dir = s.direction](gDriveShiftPartitionWindow* w) { w->buttons_Action(dir); });
        told.clear();
        window->Setup_SelectRow(entry);
        window->Function_MovePartition();
        ASSERT_TRUE(WaitIdle()) << s.what << ": " << told.join(" / ").toStdString();
        for (const QString& t : told)
            EXPECT_TRUE(t.startsWith(QStringLiteral("This process cannot be interrupted"))) << s.what << ": " << t.toStdString();
        const int moved = EntryAt(expected);
        ASSERT_GE(moved, 0) << s.what;
        EXPECT_EQ(LengthOf(moved), length) << s.what;
        (s.hfs ? b : a) = expected;
        if (s.hfs) {
            EXPECT_EQ(Files(expected), files) << s.what;
            EXPECT_EQ(Verify(Volume(moved)), "") << s.what;
        } else {
            EXPECT_EQ(sha(disk.bytes(expected, length)), pattern) << s.what;
        }
        const std::string b512 = std::to_string(d.block);
        CommandResult mm = runCommand({"mmls", "-b", b512, disk.loop->node()});
        const std::string first = std::to_string(expected / d.block);
        EXPECT_NE(mm.output.find(std::string(10 - std::min<std::size_t>(10, first.size()), '0') + first), std::string::npos)
            << s.what << "\n" << mm.output;
        if (d.guid) {
            CommandResult v = runCommand({"sgdisk", "-v", disk.loop->node()});
            EXPECT_NE(v.output.find("No problems found"), std::string::npos) << s.what << "\n" << v.output;
        } else {
            CommandResult parted = runCommand({"parted", "-s", "-m", disk.loop->node(), "unit", "B", "print"});
            EXPECT_NE(parted.output.find(":" + std::to_string(expected) + "B:"), std::string::npos) << parted.output;
        }
    }
    // A is back at the start of the map's usable blocks, B where it began.
    EXPECT_LT(a, 1ull << 20);
    EXPECT_EQ(b, 9ull << 20);
}

INSTANTIATE_TEST_SUITE_P(Disks, AddShiftRoot,
                         ::testing::Values(Disk{true, 512}, Disk{true, 4096}, Disk{false, 512}, Disk{false, 4096}),
                         name);

class Refusals : public AddShiftRoot {};

TEST_F(Refusals, ACreateTheMapToolRefusesFormatsNothing)
{
    MakeDisk({true, 512}, 64, {{1, 8}});
    OpenWindow();
    const int free = EntryAt(9ull << 20);
    ASSERT_GE(free, 0);
    // Behind the window's back, the free space gets a partition: its create overlaps.
    ASSERT_EQ(runCommand({"sgdisk", "-n", "2:" + std::to_string((20ull << 20) / 512) + ":+4M", disk.loop->node()}).exitCode, 0);
    const std::uint64_t size = 64ull << 20;
    const std::string before = disk.bytes(0, size);
    gDriveNewPartitionWindow::SetOpenedHookForTesting([](gDriveNewPartitionWindow* w) {
        w->Size_EditField->setText(QStringLiteral("40"));
        w->buttons_Action(3);
    });
    window->Setup_SelectRow(free);
    window->Function_AddPartition();
    ASSERT_TRUE(WaitIdle()) << told.join(" / ").toStdString();
    ASSERT_FALSE(told.isEmpty());
    EXPECT_TRUE(told.last().startsWith(QStringLiteral("The partition map was not changed"))) << told.join(" / ").toStdString();
    // Every byte outside the map blocks (the first 34 and the last 33 sectors) is as it was.
    const std::string after = disk.bytes(0, size);
    EXPECT_TRUE(before.compare(34 * 512, size - 67 * 512, after, 34 * 512, size - 67 * 512) == 0);
}

TEST_F(Refusals, AFailedBlockMoveLeavesTheMapAsItWas)
{
    MakeDisk({true, 512}, 48, {{1, 4}, {9, 24}});
    // A Slabshift that moves its first chunk (16 MiB of the 24) and some of
    // the second, and is killed there.
    QTemporaryDir support;
    platform::testing::SetSupportFolder(
        QString::fromStdString(KillingSupportFolder(support.path().toStdString(), 23)));
    OpenWindow();
    const std::string mapBefore = runCommand({"sgdisk", "-p", disk.loop->node()}).output;
    const std::string before = disk.bytes(0, 48ull << 20);
    declineQuestion = QStringLiteral("A move of a partition on this disk was begun");
    gDriveShiftPartitionWindow::SetOpenedHookForTesting([](gDriveShiftPartitionWindow* w) { w->buttons_Action(0); });
    window->Setup_SelectRow(EntryAt(9ull << 20));
    window->Function_MovePartition();
    ASSERT_TRUE(WaitIdle()) << told.join(" / ").toStdString();
    // What is true: part of the data moved, the map as it was, the move can
    // be finished; and the offer to finish it (declined here).
    ASSERT_EQ(told.size(), 3) << told.join(" / ").toStdString();
    EXPECT_TRUE(told[1].startsWith(QStringLiteral("The block mover stopped before it had finished moving the partition")))
        << told[1].toStdString();
    EXPECT_TRUE(told[2].startsWith(declineQuestion)) << told[2].toStdString();
    EXPECT_EQ(runCommand({"sgdisk", "-p", disk.loop->node()}).output, mapBefore);
    EXPECT_FALSE(disk.bytes(0, 48ull << 20) == before) << "the mover wrote nothing";
    EXPECT_GE(EntryAt(9ull << 20), 0);
    told.clear();
    window->_FileClose_Action();
    ASSERT_FALSE(told.isEmpty());
    EXPECT_TRUE(told[0].contains(QStringLiteral("split between its old and its new place"))) << told[0].toStdString();
    window.reset();
    ForgetMoves(disk.loop->node());
}

TEST_F(Refusals, AKilledShiftOfAnHfsVolumeIsFinishedFromTheWindow)
{
    MakeDisk({true, 512}, 48, {{1, 4}, {9, 24}});
    ASSERT_NO_FATAL_FAILURE(BuildVolume("volume size=24M block=4096 name=\"Halfway\"\nfolder /Docs\nfile /Docs/a.txt text=\"kept\"\n"
                "file /big.bin size=9M seed=5 placement=fragmented fragments=7 gap=3\nfile /tail.bin size=6M seed=8\n",
                9, 24));
    QTemporaryDir support;
    platform::testing::SetSupportFolder(
        QString::fromStdString(KillingSupportFolder(support.path().toStdString(), 23)));
    OpenWindow();
    const auto files = Files(9ull << 20);
    ASSERT_GE(files.size(), 3u);
    gDriveShiftPartitionWindow::SetOpenedHookForTesting([](gDriveShiftPartitionWindow* w) { w->buttons_Action(0); });
    window->Setup_SelectRow(EntryAt(9ull << 20));
    window->Function_MovePartition();
    // Killed half way; told so; finish is pressed (the question answered OK).
    ASSERT_TRUE(SpinUntil([&] { return told.size() >= 3 && !window->ChainRunning() && window->CloseRefusal().isEmpty() && window->MapRead(); }, 120000)) << told.join(" / ").toStdString();
    ASSERT_EQ(told.size(), 3) << told.join(" / ").toStdString();
    EXPECT_TRUE(told[1].startsWith(QStringLiteral("The block mover stopped before it had finished"))) << told[1].toStdString();
    EXPECT_TRUE(told[2].startsWith(QStringLiteral("A move of a partition on this disk was begun"))) << told[2].toStdString();
    const int moved = EntryAt(5ull << 20);
    ASSERT_GE(moved, 0) << "the map does not show the partition at its new place";
    EXPECT_EQ(LengthOf(moved), 24ull << 20);
    EXPECT_LT(EntryAt(9ull << 20), 0);
    EXPECT_EQ(Files(5ull << 20), files);
    EXPECT_EQ(Verify(Volume(moved)), "");
    const CommandResult fsck = runCommand({resources() + "fsck_hfs", "-n", "-f", "/dev/r" + Volume(moved)}, 120);
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    CommandResult v = runCommand({"sgdisk", "-v", disk.loop->node()});
    EXPECT_NE(v.output.find("No problems found"), std::string::npos) << v.output;
    // Nothing is left unfinished: closing says nothing more.
    told.clear();
    window->_FileClose_Action();
    EXPECT_TRUE(told.isEmpty()) << told.join(" / ").toStdString();
    window.reset();
    ForgetMoves(disk.loop->node());
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Three ctest entries share this program: without a filter it runs the
    // adds; the shifts and the refusals are asked for by name.
    if (::testing::GTEST_FLAG(filter) == "*")
        ::testing::GTEST_FLAG(filter) = "*Adds*";
    if (::geteuid() != 0) {
        std::printf("skipped: needs root for loop devices and the tools\n");
        return 77;
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
