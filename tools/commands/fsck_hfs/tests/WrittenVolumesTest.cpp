// What the project's own writers leave behind checks clean, free B-tree
// nodes all zeros included: journaling switched on and off, a rename, a
// grow, a defragment and a shrink by Extentor, a repair that builds the
// catalog again, and newfs_hfs. The volume's free blocks are filled with
// old bytes first, so that a writer that takes blocks for a tree and
// leaves its free nodes as it found them is caught.
#include "DamageSupport.h"
#include "Oracle.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace fsck_test;
using korvane::device::testing::builtProgram;
using korvane::device::testing::ErrorOutput;
using korvane::device::testing::runProgram;
using korvane::testing::TempFolder;

namespace {

// -n, forced: the volume is sound, and no free node holds old bytes.
void expectClean(const std::string& image, const std::string& after)
{
    auto r = fsck({"-n", "-f", "-g"}, image);
    EXPECT_EQ(r.status, 0) << after << "\n" << r.output;
    EXPECT_EQ(r.output.find("Unused node is not erased"), std::string::npos) << after << "\n" << r.output;
}

korvane::device::testing::RunResult tool(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {builtProgram(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, 120, ErrorOutput::Merged);
}

korvane::device::testing::RunResult extentor(const std::string& image, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {image};
    argv.insert(argv.end(), args.begin(), args.end());
    return tool("tools/extentor/Extentor", argv);
}

// Every block the bitmap marks free gets a pattern of old bytes.
void fillFreeBlocks(const std::string& image)
{
    Open o = openImage(image);
    AllocationBitmap bits;
    ASSERT_TRUE(o.volume.bitmap(&bits));
    const std::uint32_t bs = o.volume.header().blockSize.get();
    const std::vector<std::byte> old(bs, std::byte(0xA5));
    std::uint32_t filled = 0;
    for (std::uint32_t b = 0; b < o.volume.header().totalBlocks.get(); ++b)
        if (!bits.used(b)) {
            ASSERT_TRUE(o.device->write(o.volume.volumeOffset() + std::uint64_t(b) * bs, old));
            ++filled;
        }
    ASSERT_GT(filled, 100u);
}

HFSPlusVolumeHeader headerOf(const std::string& image)
{
    Open o = openImage(image);
    return o.volume.header();
}

} // namespace

TEST(WrittenVolumes, LeaveEveryFreeNodeZeroed)
{
    TempFolder tmp;
    Volume v;
    Kind k {"written", 16 << 20, 4096};
    k.fragmented = true;
    k.manyFiles = 300;
    k.leafFillPercent = 50; // as a tree grown by insertion: records removed merge leaves
    build(k, tmp.path() + "/v.img", &v);
    ASSERT_FALSE(HasFatalFailure());
    fillFreeBlocks(v.image);
    ASSERT_FALSE(HasFatalFailure());
    expectClean(v.image, "the volume as built, its free blocks filled");

    auto r = tool("tools/commands/diskutil/diskutil", {"enableJournal", v.image});
    ASSERT_EQ(r.status, 0) << r.output;
    expectClean(v.image, "diskutil enableJournal");
    r = tool("tools/commands/disktool/disktool", {"-n", v.image, "A much longer name for the renamed volume"});
    ASSERT_EQ(r.status, 0) << r.output;
    expectClean(v.image, "disktool -n");
    r = tool("tools/commands/diskutil/diskutil", {"disableJournal", v.image});
    ASSERT_EQ(r.status, 0) << r.output;
    expectClean(v.image, "diskutil disableJournal");

    // Extentor: grown by 4 MiB, defragmented, shrunk to its used blocks.
    const std::uint64_t grown = (20u << 20);
    std::filesystem::resize_file(v.image, grown);
    r = extentor(v.image, {"7", std::to_string(grown / 512)});
    ASSERT_NE(r.output.find("Resize,0,"), std::string::npos) << r.output;
    fillFreeBlocks(v.image);
    ASSERT_FALSE(HasFatalFailure());
    expectClean(v.image, "Extentor's grow");
    r = extentor(v.image, {"9"});
    EXPECT_EQ(r.output.find("FATALDISKERROR"), std::string::npos) << r.output;
    ASSERT_NE(r.output.find("PROGRESS,DefragToStart,"), std::string::npos) << r.output;
    ASSERT_NE(r.output.find("DATA,DefragToStart,Completed"), std::string::npos) << r.output;
    expectClean(v.image, "Extentor's defragment");
    const HFSPlusVolumeHeader defragmented = headerOf(v.image);
    const std::uint32_t used = defragmented.totalBlocks.get() - defragmented.freeBlocks.get();
    const std::uint64_t shrunk = std::uint64_t(used + 512) * defragmented.blockSize.get();
    r = extentor(v.image, {"7", std::to_string(shrunk / 512)});
    ASSERT_NE(r.output.find("Resize,0,"), std::string::npos) << r.output;
    std::filesystem::resize_file(v.image, shrunk);
    expectClean(v.image, "Extentor's shrink");

    // A repair that builds the catalog again, into blocks of old bytes.
    fillFreeBlocks(v.image);
    ASSERT_FALSE(HasFatalFailure());
    r = fsck({"-r", "-f", "-g"}, v.image);
    ASSERT_EQ(r.status, 0) << r.output;
    expectClean(v.image, "fsck_hfs -r");
    expectSleuthkitReads(v);

    // newfs_hfs over a device full of old bytes, with and without a journal.
    for (const std::vector<std::string>& flags : {std::vector<std::string> {}, std::vector<std::string> {"-J"}}) {
        const std::string image = tmp.path() + "/new.img";
        korvane::device::testing::writeFile(image, std::vector<std::uint8_t>(8 << 20, 0xA5));
        std::vector<std::string> args = flags;
        args.insert(args.end(), {"-v", "Fresh", image});
        r = tool("tools/commands/newfs_hfs", args);
        ASSERT_EQ(r.status, 0) << r.output;
        expectClean(image, "newfs_hfs" + (flags.empty() ? std::string() : " " + flags[0]));
    }
}

// Extentor's shrink of a volume inside an HFS wrapper changes the wrapper's
// bitmap, block count and bad block record: the wrapper checks as sound.
TEST(WrittenVolumes, WrapperFollowsExtentorsShrink)
{
    TempFolder tmp;
    Volume v;
    Kind k {"wrapped", 8 << 20, 4096};
    k.wrapper = true;
    k.fragmented = true;
    k.manyFiles = 40;
    build(k, tmp.path() + "/v.img", &v);
    ASSERT_FALSE(HasFatalFailure());
    expectClean(v.image, "the wrapped volume as built");
    auto r = extentor(v.image, {"9"});
    ASSERT_NE(r.output.find("DATA,DefragToStart,Completed"), std::string::npos) << r.output;
    expectClean(v.image, "Extentor's defragment in a wrapper");
    const HFSPlusVolumeHeader h = headerOf(v.image);
    const std::uint32_t used = h.totalBlocks.get() - h.freeBlocks.get();
    const std::uint64_t shrunk = std::uint64_t(used + 64) * h.blockSize.get();
    r = extentor(v.image, {"7", std::to_string(shrunk / 512)});
    ASSERT_NE(r.output.find("Resize,0,"), std::string::npos) << r.output;
    expectClean(v.image, "Extentor's shrink in a wrapper, before the device is cut");
    Open o = openImage(v.image);
    ASSERT_TRUE(o.volume.wrapper());
    const HFSMasterDirectoryBlock m = *o.volume.wrapper();
    o.device.reset();
    const std::uint64_t end = std::uint64_t(m.drAlBlSt.get()) * 512 + std::uint64_t(m.drNmAlBlks.get()) * m.drAlBlkSiz.get() + 1024;
    ASSERT_LT(end, std::filesystem::file_size(v.image));
    std::filesystem::resize_file(v.image, end);
    expectClean(v.image, "Extentor's shrink in a wrapper, the device cut");
    expectSleuthkitReads(v);
}
