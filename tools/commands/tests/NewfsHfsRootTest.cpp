// newfs_hfs as root on a partition of a loop device, named the way the
// application names it (/dev/rdisk<diskseq>s<partition>).
#include "Oracle.h"

#include "device/Blkpg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

using korvane::testing::CommandResult;
using korvane::testing::lineAfter;
using korvane::testing::runCommand;

namespace {

std::string newfsPath() { return std::string(std::getenv("KORVANE_BINARY_DIR")) + "/tools/commands/newfs_hfs"; }


} // namespace

TEST(NewfsHfs, FormatsAPartitionNamedAsTheApplicationNamesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a loop device";
    for (const char* tool : {"losetup", "sgdisk", "fsstat"})
        if (!korvane::testing::haveProgram(tool))
            GTEST_SKIP() << tool << " is not installed";
    korvane::testing::TempFolder tmp;
    const std::string image = tmp.path() + "/disk.img";
    {
        std::ofstream f(image, std::ios::binary | std::ios::trunc);
        f.seekp((32 << 20) - 1);
        f.put('\0');
    }
    // Partition 2 from sector 20480, 16 MiB long.
    CommandResult map = runCommand({"sgdisk", "-n", "1:2048:+4M", "-n", "2:20480:+16M", "-t", "2:AF00", image});
    ASSERT_EQ(map.exitCode, 0) << map.output;
    CommandResult loop = runCommand({"losetup", "-f", "--show", image});
    if (loop.exitCode != 0)
        GTEST_SKIP() << "no loop device: " << loop.output;
    std::string node = loop.output.substr(0, loop.output.find('\n'));
    struct Detach {
        std::string node;
        ~Detach() { runCommand({"losetup", "-d", node}); }
    } detach {node};
    // As the map tools do after writing a map: the kernel learns the
    // partitions (and forgets any a former user of this loop device left).
    const korvane::Status told = korvane::device::Blkpg::update(
        node, {{1, 2048ull * 512, 4ull << 20}, {2, 20480ull * 512, 16ull << 20}});
    ASSERT_TRUE(told) << told.message();
    std::ifstream seqFile("/sys/block/" + node.substr(5) + "/diskseq");
    std::string seq;
    if (!(seqFile >> seq))
        GTEST_SKIP() << "the kernel gives no diskseq";
    CommandResult made = runCommand({newfsPath(), "-J", "-v", "Loop", "/dev/rdisk" + seq + "s2"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    CommandResult fs = runCommand({"fsstat", "-o", "20480", node});
    ASSERT_EQ(fs.exitCode, 0) << fs.output;
    EXPECT_EQ(lineAfter(fs.output, "Volume Name: "), "Loop");
    EXPECT_EQ(lineAfter(fs.output, "Block Range: "), "0 - 4095");
    // Partition 1 is untouched.
    CommandResult first = runCommand({"fsstat", "-o", "2048", node});
    EXPECT_NE(first.exitCode, 0);
}
