// newfs_msdos as root on partitions of loop devices of 512- and 4096-byte
// blocks, named the way the application names them (/dev/rdisk<diskseq>s2):
// through the kernel's partition node, and on a disk whose partitions the
// kernel does not know (the whole disk at the partition's offset). fsck.fat
// judges the volume; the bytes outside the partition stay as they were. A
// partition with a mounted volume is refused.
#include "Oracle.h"

#include "LoopDevice.h"
#include "TestSupport.h"
#include "device/Blkpg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <unistd.h>

using korvane::device::testing::LoopDevice;
using korvane::testing::CommandResult;
using korvane::testing::runCommand;

namespace {

std::string newfsPath() { return korvane::device::testing::builtProgram("tools/commands/newfs_msdos"); }

struct Disk {
    std::uint32_t block;
    bool kernelKnowsPartitions;
};

class NewfsMsdosRoot : public ::testing::TestWithParam<Disk> {};


} // namespace

TEST_P(NewfsMsdosRoot, FormatsOnlyThePartition)
{
    const Disk d = GetParam();
    for (const char* tool : {"sgdisk", "fsck.fat"})
        if (!korvane::testing::haveProgram(tool))
            GTEST_SKIP() << tool << " is not installed";
    korvane::testing::TempFolder tmp;
    const std::string image = tmp.path() + "/disk.img";
    const std::uint64_t diskBytes = 48ull << 20;
    korvane::device::testing::writeFile(image, korvane::device::testing::pattern(diskBytes, 7));
    // Partition 2: 16 MiB from byte 8 MiB, in the disk's blocks.
    const std::uint64_t start = 8ull << 20, length = 16ull << 20;
    CommandResult map = runCommand({"sgdisk", "-Z", image});
    map = runCommand({"sgdisk", "-b", "/dev/null", "-n", "1:" + std::to_string((2ull << 20) / d.block) + ":+4M",
                      "-n", "2:" + std::to_string(start / d.block) + ":+16M", "-t", "2:0700", image});
    const std::string mapped = korvane::device::testing::readRange(image, 0, diskBytes);
    LoopDevice loop(image, false, false, d.block);
    ASSERT_TRUE(loop.ok()) << loop.error();
    if (d.block == 4096) {
        // sgdisk wrote the map for 512-byte sectors: write it again on the loop device.
        ASSERT_EQ(runCommand({"sgdisk", "-Z", loop.node()}).exitCode, 0);
        map = runCommand({"sgdisk", "-n", "1:" + std::to_string((2ull << 20) / d.block) + ":+4M", "-n",
                          "2:" + std::to_string(start / d.block) + ":+16M", "-t", "2:0700", loop.node()});
    }
    ASSERT_EQ(map.exitCode, 0) << map.output;
    if (d.kernelKnowsPartitions) {
        const korvane::Status told =
            korvane::device::Blkpg::update(loop.node(), {{1, 2ull << 20, 4ull << 20}, {2, start, length}});
        ASSERT_TRUE(told) << told.message();
    }
    ::sync();
    const std::string before = korvane::device::testing::readRange(image, 0, diskBytes);
    CommandResult made = runCommand({newfsPath(), "/dev/rdisk" + std::to_string(loop.diskseq()) + "s2"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ::sync();
    const std::string after = korvane::device::testing::readRange(image, 0, diskBytes);
    EXPECT_TRUE(before.compare(0, start, after, 0, start) == 0) << "bytes before the partition changed";
    EXPECT_TRUE(before.compare(start + length, std::string::npos, after, start + length, std::string::npos) == 0)
        << "bytes after the partition changed";
    EXPECT_NE(before.substr(start, length), after.substr(start, length));
    // fsck.fat on the partition's bytes alone.
    const std::string part = tmp.path() + "/part.img";
    std::ofstream(part, std::ios::binary) << after.substr(start, length);
    CommandResult check = runCommand({"fsck.fat", "-n", part});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(check.output.find("0 files"), std::string::npos) << check.output;
}

INSTANTIATE_TEST_SUITE_P(Disks, NewfsMsdosRoot,
                         ::testing::Values(Disk{512, true}, Disk{512, false}, Disk{4096, true}, Disk{4096, false}),
                         [](const auto& info) {
                             return std::to_string(info.param.block) +
                                    (info.param.kernelKnowsPartitions ? "WithNode" : "WithoutNode");
                         });

TEST(NewfsMsdosRootRefusal, AMountedPartitionIsLeftAlone)
{
    if (!korvane::testing::haveProgram("mkfs.ext2"))
        GTEST_SKIP() << "mkfs.ext2 is not installed";
    korvane::testing::TempFolder tmp;
    const std::string image = tmp.path() + "/disk.img";
    korvane::device::testing::writeFile(image, std::vector<std::uint8_t>(16 << 20, 0));
    LoopDevice loop(image, false);
    ASSERT_TRUE(loop.ok()) << loop.error();
    ASSERT_TRUE(korvane::device::Blkpg::update(loop.node(), {{1, 1ull << 20, 8ull << 20}}));
    const std::string node = loop.node() + "p1";
    ASSERT_EQ(runCommand({"mkfs.ext2", "-q", node}).exitCode, 0);
    const std::string folder = tmp.path() + "/mnt";
    std::filesystem::create_directory(folder);
    // Read-only: a volume mounted for writing takes the kernel's own writes
    // (its superblock, its inode tables) whenever the kernel likes, and the
    // image would differ from the copy below without newfs_msdos writing.
    if (::mount(node.c_str(), folder.c_str(), "ext2", MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "this kernel does not mount ext2";
    struct Unmount {
        std::string folder;
        ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
    } unmount {folder};
    ::sync();
    const std::string before = korvane::device::testing::readRange(image, 0, 16 << 20);
    for (const std::string& special :
         {"/dev/rdisk" + std::to_string(loop.diskseq()) + "s1", node, "disk" + std::to_string(loop.diskseq())}) {
        CommandResult made = runCommand({newfsPath(), special});
        EXPECT_EQ(made.exitCode, 1) << special << ": " << made.output;
        EXPECT_NE(made.output.find("is mounted on " + folder), std::string::npos) << made.output;
    }
    ::sync();
    EXPECT_EQ(korvane::device::testing::readRange(image, 0, 16 << 20), before);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::geteuid() != 0) {
        std::printf("skipped: needs root for loop devices\n");
        return 77;
    }
    return RUN_ALL_TESTS();
}
