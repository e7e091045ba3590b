// newfs_hfs as root on a partition of a loop device, named the way the
// application names it (/dev/rdisk<diskseq>s<partition>).
#include "Oracle.h"
#include "PartitionedLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

using korvane::testing::CommandResult;
using korvane::testing::lineAfter;
using korvane::testing::runCommand;

namespace {

std::string newfsPath() { return korvane::commands::testing::built("tools/commands/newfs_hfs"); }

} // namespace

TEST(NewfsHfs, FormatsAPartitionNamedAsTheApplicationNamesIt)
{
    korvane::testing::TempFolder tmp;
    // Declared after tmp, so it is destroyed first: the loop device is detached before the folder
    // of its image goes.
    korvane::commands::testing::PartitionedLoop disk(tmp.path());
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    ASSERT_TRUE(disk.error().empty()) << disk.error();
    const std::string node = disk.node(), seq = disk.seq();
    CommandResult made = runCommand({newfsPath(), "-J", "-v", "Loop", "/dev/rdisk" + seq + "s2"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // fsstat counts -o in 512-byte sectors of the whole disk: 20480 is the start of partition 2,
    // at 10 MiB.
    CommandResult fs = runCommand({"fsstat", "-o", "20480", node});
    ASSERT_EQ(fs.exitCode, 0) << fs.output;
    EXPECT_EQ(lineAfter(fs.output, "Volume Name: "), "Loop");
    // The partition's 16 MiB in blocks of 4096 bytes make 4096 blocks, numbered 0 to 4095.
    EXPECT_EQ(lineAfter(fs.output, "Block Range: "), "0 - 4095");
    // Partition 1 is untouched.
    CommandResult first = runCommand({"fsstat", "-o", "2048", node});
    // Nothing was ever formatted at sector 2048, so fsstat must find no file system there.
    EXPECT_NE(first.exitCode, 0);
}
