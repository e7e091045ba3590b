// As root, on a loop device with a GUID map holding an ext4 and an HFS+
// partition: disktool mounts what this kernel can mount and says why it
// cannot mount the rest, the unmount window unmounts through the real
// privileged shell and disktool, a busy volume makes it fail at its
// deadline, the mount window brings the volume back, and disktool renames
// the HFS+ volume as sleuthkit sees it.

#include "Manifest.h"
#include "Oracle.h"

#include "core/gOstrelleGlobals.h"
#include "device/Blkpg.h"
#include "device/Device.h"
#include "hfsplus/VolumeBuilder.h"
#include "platform/MountQueries.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxMountQueries.h"
#include "shell/ShellSupport.h"
#include "shell/mount/gDriveMountCommands.h"
#include "shell/mount/gDriveMountWindow.h"
#include "shell/mount/gDriveUnmountWindow.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <unistd.h>

using korvane::testing::runCommand;

namespace {

std::string binaryDir() { return std::getenv("KORVANE_BINARY_DIR") ? std::getenv("KORVANE_BINARY_DIR") : "."; }
std::string disktoolFolder() { return binaryDir() + "/tools/commands/disktool/"; }

std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// A loop device over an image; detached, with whatever is mounted from it
// unmounted and its partitions dropped first, when the guard ends.
class LoopGuard {
public:
    explicit LoopGuard(const std::string& image)
    {
        const auto r = runCommand({"losetup", "-f", "--show", image});
        if (r.exitCode == 0)
            node_ = trim(r.output);
    }
    ~LoopGuard()
    {
        if (node_.empty())
            return;
        std::ifstream in("/proc/self/mounts");
        std::vector<std::pair<std::string, std::string>> mounted;
        for (std::string source, point, rest; in >> source >> point && std::getline(in, rest);)
            if (source.rfind(node_ + "p", 0) == 0)
                mounted.push_back({source, point});
        for (const auto& [source, point] : mounted) {
            ::umount2(point.c_str(), MNT_DETACH);
            ::rmdir(point.c_str());
        }
        // The partitions registered with the kernel outlive the backing
        // file: drop them before the device goes back to the pool.
        EXPECT_TRUE(korvane::device::Blkpg::update(node_, {}));
        runCommand({"losetup", "-d", node_});
    }
    LoopGuard(const LoopGuard&) = delete;
    LoopGuard& operator=(const LoopGuard&) = delete;
    const std::string& node() const { return node_; }

private:
    std::string node_;
};

// An open file on a mounted volume, closed when it ends.
class OpenFile {
public:
    explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0644)) {}
    ~OpenFile() { close(); }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool kernelMounts(const std::string& type)
{
    std::ifstream in("/proc/filesystems");
    for (std::string line; std::getline(in, line);)
        if (line.find("\t" + type) != std::string::npos && line.rfind("nodev", 0) != 0)
            return true;
    return false;
}

std::string mountPointOf(const std::string& node)
{
    std::ifstream in("/proc/self/mounts");
    for (std::string source, point, rest; in >> source >> point && std::getline(in, rest);)
        if (source == node)
            return point;
    return {};
}

class MountRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for loop devices and mounts";
        for (const char* tool : {"losetup", "sgdisk", "mkfs.ext4", "fsstat"})
            if (!korvane::testing::haveProgram(tool))
                GTEST_SKIP() << tool << " is not installed";
        if (!kernelMounts("ext4"))
            GTEST_SKIP() << "this kernel cannot mount ext4";
        if (::access((disktoolFolder() + "disktool").c_str(), X_OK) != 0)
            GTEST_SKIP() << "disktool is not built";
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "mount_root";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        ASSERT_TRUE(prefs.isValid());
        platform::testing::SetPreferencesFolder(prefs.path());
        Global_SetCommandPrefixes(true);
        platform::testing::SetMountQueries(
            std::make_shared<platform::LinuxMountQueries>(nullptr, QString::fromStdString(disktoolFolder())));
        ready = true;
    }
    void TearDown() override
    {
        platform::testing::SetMountQueries(nullptr);
        platform::testing::SetPreferencesFolder(std::nullopt);
        Global_SetCommandPrefixes(false);
    }
    korvane::testing::CommandResult disktool(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{disktoolFolder() + "disktool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv, 60);
    }

    QTemporaryDir prefs;
    bool ready = false;
};

TEST_F(MountRoot, DisktoolAndTheWindowsOnALoopDevice)
{
    korvane::testing::TempFolder tmp;
    const std::string image = tmp.path() + "/disk.img";
    {
        std::ofstream f(image, std::ios::binary | std::ios::trunc);
        f.seekp((40 << 20) - 1);
        f.put('\0');
    }
    // 1: ext4 from sector 2048, 2: HFS+ from sector 34816, 16 MiB each.
    const auto map = runCommand({"sgdisk", "-n", "1:2048:+16M", "-t", "1:8300", "-n", "2:34816:+16M", "-t",
                                 "2:AF00", image});
    ASSERT_EQ(map.exitCode, 0) << map.output;
    LoopGuard loop(image);
    if (loop.node().empty())
        GTEST_SKIP() << "no loop device is free";
    const korvane::Status registered = korvane::device::Blkpg::update(
        loop.node(), {{1, 2048ull * 512, 16ull << 20}, {2, 34816ull * 512, 16ull << 20}});
    ASSERT_TRUE(registered) << registered.message();
    const std::string ext4 = loop.node() + "p1";
    const std::string hfs = loop.node() + "p2";
    for (int i = 0; i < 50 && ::access(hfs.c_str(), F_OK) != 0; ++i)
        ::usleep(100000);

    const std::string label = "KvT" + std::to_string(::getpid() % 100000);
    const auto made = runCommand({"mkfs.ext4", "-q", "-F", "-L", label, ext4});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    {
        korvane::testing::Manifest m;
        ASSERT_TRUE(korvane::testing::Manifest::parse(
            "volume size=16M block=4096 name=\"Loop HD\"\nfile /a.txt text=\"kept\"\n", &m));
        korvane::hfsplus::VolumeBuilder builder(m.options());
        ASSERT_TRUE(m.apply(builder));
        korvane::Status status;
        auto device = korvane::device::FileDevice::open(hfs, korvane::device::Access::ReadWrite, &status);
        ASSERT_TRUE(device) << status.message();
        const korvane::Status written = builder.write(*device);
        ASSERT_TRUE(written) << written.message();
    }

    std::ifstream seqFile("/sys/block/" + loop.node().substr(5) + "/diskseq");
    std::string seq;
    seqFile >> seq;
    ASSERT_FALSE(seq.empty());
    const std::string disk = "disk" + seq;
    const QString part1 = QString::fromStdString(disk + "s1");
    platform::MountQueries& queries = platform::TheMountQueries();
    ASSERT_NE(queries.arbitrationPid(), 0);

    // disktool mounts the ext4 volume under a folder named after it.
    auto r = disktool({"-m", disk + "s1"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(mountPointOf(ext4), "/media/" + label) << r.output;
    EXPECT_TRUE(gDriveMountCommands::ListingNamesDevice(queries.mountListing(), part1))
        << queries.mountListing().toStdString();
    // This kernel has no HFS+: it says so, and the volume stays unmounted.
    if (!kernelMounts("hfsplus")) {
        r = disktool({"-m", disk + "s2"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.output.find("cannot mount HFS+"), std::string::npos) << r.output;
        EXPECT_EQ(mountPointOf(hfs), "");
    }

    // A file held open keeps the volume busy: failure at the deadline.
    {
        OpenFile held(mountPointOf(ext4) + "/held.txt");
        ASSERT_TRUE(held.ok());
        gDriveUnmountWindow busy;
        busy.Constructor(part1);
        EXPECT_FALSE(busy.success);
        EXPECT_NE(mountPointOf(ext4), "") << "a busy volume was unmounted";
        EXPECT_EQ(busy.commands.toStdString(), disktoolFolder() + "disktool -p " + disk + "s1 ; exit");
    }

    gDriveUnmountWindow unmount;
    unmount.Constructor(part1);
    EXPECT_TRUE(unmount.success);
    EXPECT_EQ(mountPointOf(ext4), "");
    EXPECT_FALSE(gDriveMountCommands::ListingNamesDevice(queries.mountListing(), part1));
    EXPECT_NE(::access(("/media/" + label).c_str(), F_OK), 0) << "the mount folder was left behind";

    gDriveMountWindow mount;
    mount.Constructor(part1);
    EXPECT_TRUE(mount.success);
    EXPECT_EQ(mountPointOf(ext4), "/media/" + label);

    // The whole disk: its slices, then the disk.
    gDriveUnmountWindow whole;
    whole.Constructor(QString::fromStdString(disk));
    EXPECT_TRUE(whole.success);
    EXPECT_EQ(mountPointOf(ext4), "");
    EXPECT_NE(whole.commands.indexOf(QStringLiteral(" -u ") + QString::fromStdString(disk)), -1)
        << whole.commands.toStdString();

    // Renaming the HFS+ volume, named as the application names it.
    r = disktool({"-n", "/dev/r" + disk + "s2", "Renamed HD"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto fsstat = runCommand({"fsstat", hfs});
    EXPECT_EQ(trim(korvane::testing::lineAfter(fsstat.output, "Volume Name: ")), "Renamed HD") << fsstat.output;
    const auto fls = runCommand({"fls", "-r", "-p", hfs});
    EXPECT_NE(fls.output.find("a.txt"), std::string::npos) << fls.output;

    // A FAT volume in the first partition: renamed through its label, and
    // this kernel's answer to mounting it is said plainly.
    if (korvane::testing::haveProgram("mkfs.fat") && korvane::testing::haveProgram("fatlabel")) {
        ASSERT_EQ(runCommand({"mkfs.fat", "-F", "16", "-n", "BEFORE", ext4}).exitCode, 0);
        r = disktool({"-n", disk + "s1", "Loop Fat"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(trim(runCommand({"fatlabel", ext4}).output), "LOOP FAT");
        if (!kernelMounts("vfat")) {
            r = disktool({"-m", disk + "s1"});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.output.find("cannot mount FAT"), std::string::npos) << r.output;
        }
        ASSERT_EQ(runCommand({"mkfs.ext4", "-q", "-F", "-L", label, ext4}).exitCode, 0);
    }

    // A mounted volume is not renamed under the kernel's feet.
    r = disktool({"-m", disk + "s1"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = disktool({"-n", disk + "s1", "X"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("unmount it"), std::string::npos) << r.output;
}

} // namespace
