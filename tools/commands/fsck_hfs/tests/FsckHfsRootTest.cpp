// fsck_hfs and diskutil as root on a partition of a loop device, named the
// way the verify window names it (/dev/rdisk<diskseq>s<partition>): a sound
// volume passes, a damaged one is repaired, the journal switched off.
#include "Oracle.h"
#include "PartitionedLoop.h"

#include "device/Device.h"
#include "hfsplus/VolumeFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

using korvane::testing::CommandResult;
using korvane::testing::lineAfter;
using korvane::testing::runCommand;

using korvane::commands::testing::built;

// Runs the built tools one after another on a single journaled volume in the second partition, so
// each stage depends on the state the one before left. The volume is formatted and checked, its
// header is altered through the partition's own node, and the fault is reported, repaired and
// checked again. Then the journal is turned off, and the result is read back through diskutil,
// fsstat and a last check.
TEST(FsckHfsRoot, ChecksAndRepairsAPartitionByItsSystemName)
{
    korvane::testing::TempFolder tmp;
    korvane::commands::testing::PartitionedLoop disk(tmp.path());
    // A machine that cannot offer the loop device skips the test; a setup that was tried and went
    // wrong fails it.
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    ASSERT_TRUE(disk.error().empty()) << disk.error();
    const std::string node = disk.node(), seq = disk.seq();
    const std::string raw = "/dev/rdisk" + seq + "s2";
    ASSERT_EQ(runCommand({built("tools/commands/newfs_hfs"), "-J", "-v", "Loop", raw}).exitCode, 0);

    CommandResult check = runCommand({built("tools/commands/fsck_hfs/fsck_hfs"), "-n", "-f", "-g", raw});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(check.output.find("(S \"The volume %@ appears to be OK.\" \"Loop\")"), std::string::npos);

    // A wrong free count, written through the partition.
    {
        korvane::Status opened;
        auto part = korvane::device::FileDevice::open(node + "p2", korvane::device::Access::ReadWrite, &opened);
        ASSERT_TRUE(part) << opened.message();
        korvane::hfsplus::HFSPlusVolumeHeader h {};
        // The HFS Plus volume header lies 1024 bytes into the volume, so the offset counts from
        // the partition's start, not the disk's.
        ASSERT_TRUE(part->read(1024, &h, sizeof(h)));
        // Only the count changes, not the allocation bitmap, so the two disagree: 1000 free blocks
        // would be recorded as 997.
        h.freeBlocks = h.freeBlocks.get() - 3;
        ASSERT_TRUE(part->write(1024, &h, sizeof(h)));
        ASSERT_TRUE(part->flush());
    }
    check = runCommand({built("tools/commands/fsck_hfs/fsck_hfs"), "-n", "-f", "-g", raw});
    EXPECT_EQ(check.exitCode, 1) << check.output;
    CommandResult repair = runCommand({built("tools/commands/fsck_hfs/fsck_hfs"), "-y", "-f", "-g", raw});
    EXPECT_EQ(repair.exitCode, 0) << repair.output;
    EXPECT_EQ(runCommand({built("tools/commands/fsck_hfs/fsck_hfs"), "-n", "-f", raw}).exitCode, 0);

    // The journal, as the drive queries see it, switched off.
    const std::string diskutil = built("tools/commands/diskutil/diskutil");
    // Journaling must show here first, or its absence after disableJournal would prove nothing.
    EXPECT_NE(lineAfter(runCommand({diskutil, "info", "disk" + seq + "s2"}).output, "File System:").find("Journaled"),
              std::string::npos);
    CommandResult off = runCommand({diskutil, "disableJournal", "/dev/disk" + seq + "s2"});
    EXPECT_EQ(off.exitCode, 0) << off.output;
    EXPECT_EQ(lineAfter(runCommand({diskutil, "info", "disk" + seq + "s2"}).output, "File System:").find("Journaled"),
              std::string::npos);
    CommandResult fs = runCommand({"fsstat", "-o", "20480", node});
    // A failed fsstat would also print no journal line, so its success is required before the
    // search below.
    ASSERT_EQ(fs.exitCode, 0) << fs.output;
    EXPECT_EQ(fs.output.find("Journal Info Block"), std::string::npos) << fs.output;
    EXPECT_EQ(runCommand({built("tools/commands/fsck_hfs/fsck_hfs"), "-n", "-f", raw}).exitCode, 0);
}
