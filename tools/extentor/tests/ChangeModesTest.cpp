// The changing modes on volumes from the HFS+ library's builder: defragment
// (one free run left at the end, every file's contents unchanged as sleuthkit
// and 7-Zip read them, the verify mode clean), single moves of the volume's
// own files and the journal, refusals that leave the image byte-identical,
// and resize (shrink after defragment, grow), checked the same way.
#include "ChangeSupport.h"
#include "JournalWriter.h"

#include "device/Device.h"
#include "hfsplus/VolumeReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvane::extentor::test {
namespace {

// Gaps of many sizes between fragments, files with both forks, overflow
// extents, a large attribute, files that fit the gaps exactly.
// A gap of free blocks where the volume has room for it: on the smallest
// volumes (64 KiB blocks on a 4 MiB device) the files follow each other.
void LeaveGapIfRoom(VolumeBuilder& b, std::uint32_t blocks)
{
    if (Status s = b.leaveFree(blocks); !s)
        return;
}

void Fragments(VolumeBuilder& b)
{
    EXPECT_TRUE(b.addFile("/a.bin", Content::pattern(40000, 1), Fragmented(5, 2)));
    EXPECT_TRUE(b.addFile("/overflow.bin", Content::pattern(100000, 2), Fragmented(12, 1)));
    LeaveGapIfRoom(b, 30);
    EXPECT_TRUE(b.addFile("/c.bin", Content::pattern(20000, 3)));
    EXPECT_TRUE(b.addFile("/d.bin", Content::pattern(300000, 4), Fragmented(3, 7)));
    LeaveGapIfRoom(b, 10);
    FileOptions forks;
    forks.resource.content = Content::pattern(9000, 5);
    forks.resource.placement = Placement::Fragmented;
    forks.resource.fragments = 3;
    forks.resource.gapBlocks = 2;
    EXPECT_TRUE(b.addFile("/Docs/forks.bin", Content::pattern(5000, 6), forks));
    FileOptions tagged;
    tagged.attributes.push_back({"com.example.large", Content::pattern(20000, 7)});
    EXPECT_TRUE(b.addFile("/Docs/tagged.bin", Content::text("tagged"), tagged));
    LeaveGapIfRoom(b, 3);
    EXPECT_TRUE(b.addFile("/tail.bin", Content::pattern(70000, 8)));
}

// Every extent above the first gap is larger than it: they slide down.
void Slides(VolumeBuilder& b)
{
    EXPECT_TRUE(b.leaveFree(2));
    EXPECT_TRUE(b.addFile("/big1.bin", Content::pattern(200000, 9)));
    EXPECT_TRUE(b.leaveFree(1));
    EXPECT_TRUE(b.addFile("/big2.bin", Content::pattern(150000, 10)));
    EXPECT_TRUE(b.leaveFree(4));
    EXPECT_TRUE(b.addFile("/big3.bin", Content::pattern(90000, 11)));
}

// Files of 1,000 to 3,000 blocks, each above a gap of `gap` blocks, and less
// free space at the end than the smallest of them: no free run holds any of
// them whole, so each slides down over its own blocks.
void SlidesOver(VolumeBuilder& b, std::uint32_t gap)
{
    const std::uint32_t block = b.options().blockSize;
    for (std::uint32_t blocks : {1000u, 3000u, 2000u}) {
        EXPECT_TRUE(b.leaveFree(gap));
        EXPECT_TRUE(b.addFile("/s" + std::to_string(blocks) + ".bin", Content::pattern(std::uint64_t(blocks) * block - 100, blocks)));
    }
    // The last file takes what is left but some 600 blocks.
    std::uint32_t end = 0;
    for (const hfsplus::BuiltItem& item : b.items())
        for (const hfsplus::BlockRun& run : item.dataExtents)
            end = std::max(end, run.start + run.count);
    std::uint32_t total = b.geometry().totalBlocks;
    ASSERT_GT(total, end + gap + 1600);
    EXPECT_TRUE(b.leaveFree(gap));
    EXPECT_TRUE(b.addFile("/last.bin", Content::pattern(std::uint64_t(total - end - gap - 600) * block, 77)));
}

void SlidesOverOneBlock(VolumeBuilder& b)
{
    SlidesOver(b, 1);
}

void SlidesOverTenBlocks(VolumeBuilder& b)
{
    SlidesOver(b, 10);
}

// A catalog that grows past its first extent, with gaps below its later
// extents, on a journaled volume.
void GrownCatalog(VolumeBuilder& b)
{
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(b.addFile("/spread/f" + std::to_string(i), Content::pattern(6000, 20 + i), Fragmented(2, 3)));
        EXPECT_TRUE(b.leaveFree(5));
    }
    for (int i = 0; i < 400; ++i)
        EXPECT_TRUE(b.addFile("/many/file-" + std::to_string(i), Content::text("x" + std::to_string(i))));
    EXPECT_TRUE(b.leaveFree(7));
    EXPECT_TRUE(b.addFile("/last.bin", Content::pattern(30000, 40)));
}

struct DefragCase {
    const char* name;
    std::uint64_t size;
    std::uint32_t blockSize;
    bool journaled;
    void (*fill)(VolumeBuilder&);
    bool wrapper = false;
    // Every move goes down (none through a free run above), and afterwards
    // the volume shrinks to its used blocks.
    bool slidesThenShrinks = false;
};

class Defragment : public ::testing::TestWithParam<DefragCase> {};

BuiltVolume Make(const std::string& image, const DefragCase& c)
{
    VolumeOptions o;
    o.size = c.size;
    o.blockSize = c.blockSize;
    o.journaled = c.journaled;
    o.wrapper = c.wrapper;
    o.name = "Moves";
    o.catalogBytes = c.fill == GrownCatalog ? 16384 : 0;
    BuiltVolume v;
    EXPECT_TRUE(Build(image, o, c.fill, v));
    v.attributeForks.insert("/Docs/tagged.bin");
    return v;
}

// Every move of the defragment's output went down; the used blocks lie
// below the used count; a shrink to them succeeds and leaves every file whole.
void ExpectSlidThenShrinks(const BuiltVolume& v, const std::string& out, std::uint32_t total, const std::string& what)
{
    std::istringstream lines(out);
    int moves = 0;
    for (std::string line; std::getline(lines, line);) {
        unsigned index = 0, to = 0, count = 0, from = 0, was = 0;
        if (std::sscanf(line.c_str(), "Progress,UpdateExtent,%u,%u,%u,%u,%u", &index, &to, &count, &from, &was) == 5) {
            ++moves;
            EXPECT_LT(to, from) << what << ": " << line;
        }
    }
    EXPECT_GE(moves, 4) << what;
    const std::uint32_t tail = v.options.blockSize >= 1024 ? 1 : 2;
    const std::uint32_t used = total - static_cast<std::uint32_t>(HeaderField(v.image, "freeBlocks"));
    auto runs = FreeRuns(v.image);
    ASSERT_EQ(runs.size(), 1u) << what;
    EXPECT_EQ(runs[0].first + tail, used) << what;
    const std::uint32_t perBlock = v.options.blockSize / 512;
    std::string shrink = Tool(v.image, {"7", std::to_string(std::uint64_t(used) * perBlock)});
    EXPECT_NE(shrink.find("Resize,0," + std::to_string(std::uint64_t(used) * perBlock) + "\n"), std::string::npos)
        << shrink;
    std::filesystem::resize_file(v.image, std::uint64_t(used) * v.options.blockSize);
    ExpectVerifies(v.image, what + " shrunk");
    ExpectContents(v, v.image, what + " shrunk");
}

TEST_P(Defragment, LeavesOneFreeRunAtTheEndAndEveryFileWhole)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    const DefragCase& c = GetParam();
    TempFolder tmp;
    BuiltVolume v = Make(tmp.path() + "/v.img", c);
    ASSERT_GE(FreeRuns(v.image).size(), 3u) << "the fixture must be fragmented";
    std::uint32_t total = static_cast<std::uint32_t>(HeaderField(v.image, "totalBlocks"));
    long long freeBefore = HeaderField(v.image, "freeBlocks");

    std::string out = Tool(v.image, {"9"});
    EXPECT_EQ(out.find("FATALDISKERROR"), std::string::npos) << out;
    EXPECT_NE(out.find("PROGRESS,DefragToStart,"), std::string::npos);
    EXPECT_TRUE(out.ends_with("\nDATA,DefragToStart,Completed\n")) << out;
    auto runs = FreeRuns(v.image);
    ASSERT_EQ(runs.size(), 1u) << out;
    EXPECT_EQ(runs[0].first + runs[0].second, total);
    EXPECT_EQ(HeaderField(v.image, "freeBlocks"), freeBefore);
    // Used blocks form one stretch from the start.
    std::uint32_t end = 0;
    for (const ExtentRow& r : Extents(v.image))
        end = std::max(end, r.start + r.count);
    EXPECT_EQ(end, runs[0].first);
    ExpectVerifies(v.image, c.name);
    ExpectContents(v, v.image, c.name);
    if (!c.wrapper) {
        CommandResult fs = korvane::testing::runCommand({"fsstat", v.image}, 60);
        EXPECT_EQ(fs.exitCode, 0) << fs.output;
        EXPECT_NE(fs.output.find("Volume Unmounted Properly"), std::string::npos) << fs.output;
    }

    // A second run has nothing to do: no move, no pause.
    std::string again = Tool(v.image, {"9"});
    EXPECT_EQ(again.find("PROGRESS,DefragToStart"), std::string::npos) << again;
    EXPECT_EQ(again.find("PAUSE"), std::string::npos);
    EXPECT_TRUE(again.ends_with("\nDATA,DefragToStart,Completed\n")) << again;
    if (c.slidesThenShrinks)
        ExpectSlidThenShrinks(v, out, total, c.name);
}

INSTANTIATE_TEST_SUITE_P(Volumes, Defragment,
                         ::testing::Values(DefragCase{"fragments_4k", 4 << 20, 4096, false, Fragments},
                                           DefragCase{"fragments_512_journaled", 3 << 20, 512, true, Fragments},
                                           DefragCase{"slides", 2 << 20, 4096, false, Slides},
                                           DefragCase{"grown_catalog_journaled", 4 << 20, 4096, true, GrownCatalog},
                                           DefragCase{"wrapped", 4 << 20, 4096, false, Fragments, true},
                                           DefragCase{"slide_over_1_block_512", 5 << 20, 512, false, SlidesOverOneBlock,
                                                      false, true},
                                           DefragCase{"slide_over_10_blocks_512_journaled", 5 << 20, 512, true,
                                                      SlidesOverTenBlocks, false, true},
                                           DefragCase{"slide_over_1_block_4k", 40 << 20, 4096, false, SlidesOverOneBlock,
                                                      false, true},
                                           DefragCase{"slide_over_10_blocks_4k", 40 << 20, 4096, false,
                                                      SlidesOverTenBlocks, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that is not a whole number of blocks, as other formatters leave
// it: the alternate volume header 1024 bytes before the device's end, past
// the last block. A defragment and the repairs keep it there, and keep the
// copy at the end of the last block (where this project's own checker reads
// it) the same, so neither is ever a stale header.
struct OddDeviceCase {
    const char* name;
    std::uint32_t blockSize;
    std::uint64_t size;  // whole blocks, as built
    std::uint64_t extra; // bytes past them
};

class OddDevice : public ::testing::TestWithParam<OddDeviceCase> {};

std::string Sector(const std::string& image, std::uint64_t offset)
{
    std::ifstream f(image, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    std::string s(512, '\0');
    f.read(s.data(), 512);
    return s;
}

TEST_P(OddDevice, DefragmentAndRepairsKeepTheAlternateHeaderAtTheDevicesEnd)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    const OddDeviceCase& c = GetParam();
    TempFolder tmp;
    BuiltVolume v = Make(tmp.path() + "/v.img", {c.name, c.size, c.blockSize, false, Fragments});
    const std::uint64_t blockEnd = c.size / c.blockSize * c.blockSize;
    const std::uint64_t deviceEnd = blockEnd + c.extra;
    {
        std::string header = Sector(v.image, blockEnd - 1024);
        std::filesystem::resize_file(v.image, deviceEnd);
        std::fstream f(v.image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(deviceEnd - 1024));
        f.write(header.data(), 512);
        f.seekp(static_cast<std::streamoff>(blockEnd - 1024));
        f.write(std::string(512, '\0').data(), 512);
    }
    ExpectVerifies(v.image, std::string(c.name) + " as made");
    for (const char* mode : {"9", "21", "23"}) {
        std::string out = Tool(v.image, {mode});
        EXPECT_EQ(out.find("FATALDISKERROR"), std::string::npos) << mode << "\n" << out;
        std::string what = std::string(c.name) + " after mode " + mode;
        EXPECT_EQ(Sector(v.image, deviceEnd - 1024), Sector(v.image, 1024)) << what;
        EXPECT_EQ(Sector(v.image, blockEnd - 1024), Sector(v.image, 1024)) << what << ": the second copy";
        ExpectVerifies(v.image, what);
        ExpectContents(v, v.image, what);
    }
    ASSERT_EQ(FreeRuns(v.image).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Devices, OddDevice,
                         ::testing::Values(OddDeviceCase{"blocks_4k", 4096, 4 << 20, 1536},
                                           OddDeviceCase{"blocks_64k", 65536, 4 << 20, 40960}),
                         [](const auto& info) { return std::string(info.param.name); });

const ExtentRow* Find(const std::vector<ExtentRow>& rows, std::uint32_t fileID, std::uint32_t where)
{
    for (const ExtentRow& r : rows)
        if (r.fileID == fileID && r.where == where)
            return &r;
    return nullptr;
}

std::uint32_t Cnid(const BuiltVolume& v, const std::string& path)
{
    for (const hfsplus::BuiltItem& item : v.items)
        if (item.path == path)
            return item.cnid;
    return 0;
}

// The volume's own files and the journal, moved one at a time to the top
// of the volume, and brought back down by the defragment.
TEST(MoveExtent, SystemFilesAndJournalMoveUpAndDefragmentBringsThemBack)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    TempFolder tmp;
    BuiltVolume v = Make(tmp.path() + "/v.img", {"system", 4 << 20, 4096, true, Fragments});
    std::uint32_t journal = Cnid(v, "/.journal"), info = Cnid(v, "/.journal_info_block");
    ASSERT_NE(journal, 0u);
    ASSERT_NE(info, 0u);
    std::uint32_t total = static_cast<std::uint32_t>(HeaderField(v.image, "totalBlocks"));
    std::uint32_t top = total - 1;
    struct Owner {
        std::uint32_t fileID, where;
    };
    for (Owner owner : {Owner{2, 2}, Owner{3, 3}, Owner{4, 4}, Owner{5, 5}, Owner{journal, 0}, Owner{info, 0}}) {
        std::vector<ExtentRow> rows = Extents(v.image);
        const ExtentRow* r = Find(rows, owner.fileID, owner.where);
        ASSERT_NE(r, nullptr) << owner.fileID;
        top -= r->count + 1;
        std::string out = Tool(v.image, {"8", std::to_string(r->index), std::to_string(top), std::to_string(r->count)});
        ASSERT_EQ(out.find("FATALDISKERROR"), std::string::npos) << out;
        const ExtentRow* moved = Find(Extents(v.image), owner.fileID, owner.where);
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(moved->start, top) << owner.fileID;
        ExpectVerifies(v.image, "after moving file " + std::to_string(owner.fileID));
    }
    // The header and the information block follow the journal's files.
    CommandResult fs = korvane::testing::runCommand({"fsstat", v.image}, 60);
    EXPECT_NE(fs.output.find("Journal Info Block: " + std::to_string(Find(Extents(v.image), info, 0)->start)),
              std::string::npos) << fs.output;
    std::string clean = Tool(v.image, {"9"}); // the journal is still found and empty
    EXPECT_EQ(clean.find("FATALDISKERROR"), std::string::npos) << clean;
    EXPECT_EQ(FreeRuns(v.image).size(), 1u);
    ExpectVerifies(v.image, "after the defragment");
    ExpectContents(v, v.image, "after the defragment");
}

TEST(MoveExtent, OverlappingMoveUpKeepsTheData)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    TempFolder tmp;
    BuiltVolume v = Make(tmp.path() + "/v.img", {"slides", 2 << 20, 4096, false, Slides});
    const ExtentRow* r = Find(Extents(v.image), Cnid(v, "/big3.bin"), 0);
    ASSERT_NE(r, nullptr);
    ASSERT_GT(r->count, 10u);
    std::string out = Tool(v.image, {"8", std::to_string(r->index), std::to_string(r->start + 5), std::to_string(r->count)});
    EXPECT_EQ(out.find("FATALDISKERROR"), std::string::npos) << out;
    ExpectVerifies(v.image, "after the move");
    ExpectContents(v, v.image, "after the move");
}

struct Refusal {
    const char* name;
    bool wrapper;
    // arguments from the extent table of the image
    std::vector<std::string> (*arguments)(const std::vector<ExtentRow>&, std::uint32_t total);
    const char* line;
    std::uint64_t deviceBytes = 0; // the device cut to this size, when not 0
    void (*damage)(const std::string& image) = nullptr;
};

class Refuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refuses, WithAFatalLineAndTheImageUnchanged)
{
    const Refusal& c = GetParam();
    TempFolder tmp;
    BuiltVolume v = Make(tmp.path() + "/v.img", {"fragments", 4 << 20, 4096, false, Fragments, c.wrapper});
    if (c.wrapper)
        std::filesystem::resize_file(v.image, 8 << 20); // room on the device, none in the wrapper
    auto args = c.arguments(Extents(v.image), static_cast<std::uint32_t>(HeaderField(v.image, "totalBlocks")));
    if (c.deviceBytes != 0)
        std::filesystem::resize_file(v.image, c.deviceBytes);
    if (c.damage != nullptr)
        c.damage(v.image);
    std::string before = FileHash(v.image);
    std::string out = Tool(v.image, args);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(FileHash(v.image), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refuses,
    ::testing::Values(
        Refusal{"move_onto_another_file", false,
                [](const std::vector<ExtentRow>& rows, std::uint32_t) {
                    return std::vector<std::string>{"8", std::to_string(rows.back().index),
                                                    std::to_string(rows[rows.size() - 2].start),
                                                    std::to_string(rows.back().count)};
                },
                "FATALDISKERROR: The new place"},
        Refusal{"move_past_the_end", false,
                [](const std::vector<ExtentRow>& rows, std::uint32_t total) {
                    return std::vector<std::string>{"8", std::to_string(rows.back().index), std::to_string(total - 1),
                                                    std::to_string(rows.back().count)};
                },
                "FATALDISKERROR: The new place"},
        Refusal{"move_with_fewer_blocks", false,
                [](const std::vector<ExtentRow>& rows, std::uint32_t total) {
                    return std::vector<std::string>{"8", std::to_string(rows.back().index), std::to_string(total - 200),
                                                    std::to_string(rows.back().count - 1)};
                },
                "FATALDISKERROR: The block count"},
        Refusal{"move_with_more_blocks", false,
                [](const std::vector<ExtentRow>& rows, std::uint32_t total) {
                    return std::vector<std::string>{"8", std::to_string(rows.back().index), std::to_string(total - 200),
                                                    std::to_string(rows.back().count + 5)};
                },
                "FATALDISKERROR: The block count"},
        Refusal{"move_on_a_short_device", false,
                [](const std::vector<ExtentRow>& rows, std::uint32_t total) {
                    return std::vector<std::string>{"8", std::to_string(rows.back().index), std::to_string(total - 200),
                                                    std::to_string(rows.back().count)};
                },
                "reach past the end of the device", 3 << 20},
        Refusal{"defragment_on_a_short_device", false,
                [](const std::vector<ExtentRow>&, std::uint32_t) { return std::vector<std::string>{"9"}; },
                "reach past the end of the device", 3 << 20},
        Refusal{"move_of_no_extent", false,
                [](const std::vector<ExtentRow>& rows, std::uint32_t) {
                    return std::vector<std::string>{"8", std::to_string(rows.size() + 3), "500", "1"};
                },
                "FATALDISKERROR: There is no extent"},
        Refusal{"repoint_of_the_sentinel", false,
                [](const std::vector<ExtentRow>& rows, std::uint32_t) {
                    return std::vector<std::string>{"24", std::to_string(rows.size()), "500", "1"};
                },
                "FATALDISKERROR: There is no extent"},
        Refusal{"shrink_below_the_last_used_block", false,
                [](const std::vector<ExtentRow>& rows, std::uint32_t) {
                    return std::vector<std::string>{"7", std::to_string((rows.back().start + 2) * 8)};
                },
                "Resize,-1,"},
        Refusal{"shrink_with_a_free_count_of_0", false,
                [](const std::vector<ExtentRow>&, std::uint32_t total) {
                    return std::vector<std::string>{"7", std::to_string((total - 100) * 8)};
                },
                "FATALDISKERROR: The volume header's free block count (0) is not what its bitmap holds", 0,
                [](const std::string& image) {
                    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
                    f.seekp(1024 + 48);
                    f.write("\0\0\0\0", 4);
                }},
        Refusal{"grow_past_the_device", false,
                [](const std::vector<ExtentRow>&, std::uint32_t total) {
                    return std::vector<std::string>{"7", std::to_string((total + 100) * 8)};
                },
                "FATALDISKERROR: The new size"},
        Refusal{"grow_past_the_wrapper", true,
                [](const std::vector<ExtentRow>&, std::uint32_t total) {
                    return std::vector<std::string>{"7", std::to_string((total + 100) * 8)};
                },
                "is larger than the HFS wrapper around the volume holds"}),
    [](const auto& info) { return std::string(info.param.name); });

// A journal whose header says transactions wait to be replayed.
TEST(Journal, WithTransactionsToReplayIsRefused)
{
    TempFolder tmp;
    BuiltVolume v = Make(tmp.path() + "/v.img", {"journal", 4 << 20, 4096, true, Fragments});
    const ExtentRow* j = Find(Extents(v.image), Cnid(v, "/.journal"), 0);
    ASSERT_NE(j, nullptr);
    {
        std::fstream f(v.image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(j->start) * 4096 + 16); // the header's end, little-endian
        const char end[8] = {0x00, 0x10, 0, 0, 0, 0, 0, 0};
        f.write(end, 8);
    }
    std::string before = FileHash(v.image);
    // Every mode that changes the volume (the header repair and the rebuilds
    // too); the replay finds no sound transaction where the header's end says
    // there are some, and writes nothing either.
    for (const char* mode : {"9", "7", "21", "22", "23", "25"}) {
        std::string out = Tool(v.image, {mode, "4000"});
        EXPECT_NE(out.find(std::string(mode) == "25" ? "FATALDISKERROR: The volume's journal was not replayed"
                                                     : "FATALDISKERROR: The volume's journal holds changes"),
                  std::string::npos)
            << mode << ": " << out;
        EXPECT_EQ(out.find("PROGRESS,DefragToStart"), std::string::npos);
        EXPECT_EQ(FileHash(v.image), before) << mode;
    }
}

// Mode 25 writes a journal's transactions to their places (a file's first
// block given new bytes, as a system that crashed before writing them would
// leave it) and says so in its one positive line; then the changing modes
// take the volume. A journal with a damaged transaction is refused and the
// image stays byte-identical; a volume without a journal, or with an empty
// one, is left as it was with a line that counts nothing.
struct ReplayCase {
    const char* name;
    bool journaled;
    bool pending;
    bool damaged;
};

class JournalReplayMode : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(JournalReplayMode, WritesTheTransactionsOrRefusesWithNothingWritten)
{
    const ReplayCase& c = GetParam();
    TempFolder tmp;
    BuiltVolume v = Make(tmp.path() + "/v.img", {"replay", 4 << 20, 4096, c.journaled, Fragments});
    std::uint64_t at = 0;
    for (const hfsplus::BuiltItem& item : v.items)
        if (item.path == "/c.bin")
            at = std::uint64_t(item.dataExtents.at(0).start) * 4096;
    ASSERT_NE(at, 0u);
    std::vector<std::byte> fresh(4096);
    for (std::size_t i = 0; i < fresh.size(); ++i)
        fresh[i] = std::byte((i * 13 + 5) & 0xff);
    if (c.pending) {
        Status why;
        auto device = device::FileDevice::open(v.image, device::Access::ReadWrite, &why);
        ASSERT_TRUE(device) << why.message();
        hfsplus::VolumeReader volume;
        ASSERT_TRUE(hfsplus::VolumeReader::open(*device, &volume));
        ASSERT_TRUE(korvane::testing::writeJournalTransactions(*device, volume, {{{at, fresh}}}));
        if (c.damaged) {
            // A byte of the journalled block: its checksum no longer holds.
            const std::uint64_t list = korvane::testing::lastJournalTransactionOffsets().at(0);
            hfsplus::JournalState j;
            ASSERT_TRUE(hfsplus::readJournal(*device, volume, &j));
            std::byte b {};
            const std::uint64_t where = volume.volumeOffset() + j.info.offset.get() + list + 4096 + 7;
            ASSERT_TRUE(device->read(where, &b, 1));
            b ^= std::byte(0x40);
            ASSERT_TRUE(device->write(where, &b, 1));
        }
        ASSERT_TRUE(device->flush());
    }
    auto block = [&] {
        std::ifstream f(v.image, std::ios::binary);
        f.seekg(std::streamoff(at));
        std::vector<char> bytes(4096);
        f.read(bytes.data(), 4096);
        return std::string(bytes.data(), bytes.size());
    };
    const std::string freshText(reinterpret_cast<const char*>(fresh.data()), fresh.size());
    const std::string before = FileHash(v.image);

    const std::string out = Tool(v.image, {"25"});
    if (c.damaged) {
        EXPECT_NE(out.find("FATALDISKERROR: The volume's journal was not replayed"), std::string::npos) << out;
        EXPECT_EQ(out.find("DATA,ReplayJournal"), std::string::npos) << out;
        EXPECT_EQ(FileHash(v.image), before);
        // And the resize still refuses it.
        const std::string resize = Tool(v.image, {"7", std::to_string(7000)});
        EXPECT_NE(resize.find("FATALDISKERROR: The volume's journal holds changes"), std::string::npos) << resize;
        EXPECT_EQ(FileHash(v.image), before);
        return;
    }
    EXPECT_EQ(out.find("FATALDISKERROR"), std::string::npos) << out;
    if (!c.pending) {
        EXPECT_NE(out.find("DATA,ReplayJournal,Completed,0,0\n"), std::string::npos) << out;
        EXPECT_EQ(FileHash(v.image), before) << "nothing to replay writes nothing";
        return;
    }
    EXPECT_NE(out.find("DATA,ReplayJournal,Completed,1,1\n"), std::string::npos) << out;
    EXPECT_EQ(block(), freshText) << "the transaction's block is in place";
    // The journal is empty now: a second run replays nothing and writes nothing.
    const std::string replayed = FileHash(v.image);
    const std::string again = Tool(v.image, {"25"});
    EXPECT_NE(again.find("DATA,ReplayJournal,Completed,0,0\n"), std::string::npos) << again;
    EXPECT_EQ(FileHash(v.image), replayed);
    ExpectVerifies(v.image, c.name);
    // The resize that refused the pending journal takes the volume now.
    const std::string resize = Tool(v.image, {"7", std::to_string(HeaderField(v.image, "totalBlocks") * 8)});
    EXPECT_EQ(resize.find("FATALDISKERROR"), std::string::npos) << resize;
    EXPECT_NE(resize.find("Resize,0,"), std::string::npos) << resize;
    EXPECT_EQ(block(), freshText);
    ExpectVerifies(v.image, c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, JournalReplayMode,
                         ::testing::Values(ReplayCase{"pending", true, true, false},
                                           ReplayCase{"damaged", true, true, true},
                                           ReplayCase{"empty", true, false, false},
                                           ReplayCase{"not_journaled", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Shrink after a defragment, then grow past the bitmap's capacity: the
// header's counts, the bitmap and the alternate header at the new end agree.
void ExpectResized(const BuiltVolume& v, const std::string& image, std::uint64_t sectors, const std::string& what)
{
    std::uint32_t perBlock = v.options.blockSize / 512;
    EXPECT_EQ(HeaderField(image, "totalBlocks"), static_cast<long long>(sectors / perBlock)) << what;
    std::ifstream f(image, std::ios::binary);
    char primary[512], alternate[512];
    f.seekg(1024);
    f.read(primary, 512);
    f.seekg(static_cast<std::streamoff>(sectors * 512 - 1024));
    f.read(alternate, 512);
    EXPECT_EQ(std::string(primary, 512), std::string(alternate, 512)) << what;
    ExpectVerifies(image, what);
    ExpectContents(v, image, what);
    CommandResult fs = korvane::testing::runCommand({"fsstat", image}, 60);
    EXPECT_EQ(fs.exitCode, 0) << fs.output;
    CommandResult ls = korvane::testing::runCommand({"fls", "-r", "-p", image}, 60);
    EXPECT_EQ(ls.exitCode, 0) << ls.output;
    EXPECT_NE(ls.output.find("many/file-399"), std::string::npos) << what;
}

struct ResizeCase {
    const char* name;
    std::uint32_t blockSize;
    bool journaled;
};

class Resize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(Resize, ShrinkAfterDefragmentThenGrow)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    const ResizeCase& c = GetParam();
    TempFolder tmp;
    BuiltVolume v = Make(tmp.path() + "/v.img", {"resize", 4 << 20, c.blockSize, c.journaled, GrownCatalog});
    std::uint32_t perBlock = c.blockSize / 512;
    Tool(v.image, {"9"});
    auto runs = FreeRuns(v.image);
    ASSERT_EQ(runs.size(), 1u);
    // The tightest shrink keeps the used blocks and the alternate header's
    // (one block, two of 512 bytes); one block less is refused untouched.
    std::uint32_t tail = c.blockSize >= 1024 ? 1 : 2;
    std::string hash = FileHash(v.image);
    std::string refused = Tool(v.image, {"7", std::to_string((runs[0].first + tail - 1) * perBlock)});
    EXPECT_NE(refused.find("FATALDISKERROR: The volume cannot shrink"), std::string::npos) << refused;
    EXPECT_NE(refused.find("Resize,-1,"), std::string::npos) << refused;
    EXPECT_EQ(FileHash(v.image), hash);
    // Then an odd sector more, which is cut off.
    std::uint64_t blocks = runs[0].first + tail;
    std::string out = Tool(v.image, {"7", std::to_string(blocks * perBlock + (perBlock > 1 ? 1 : 0))});
    EXPECT_NE(out.find("Resize,0," + std::to_string(blocks * perBlock) + "\n"), std::string::npos) << out;
    std::filesystem::resize_file(v.image, blocks * c.blockSize);
    ExpectResized(v, v.image, blocks * perBlock, std::string(c.name) + " shrunk");

    // Grow to four times the size: the bitmap needs more blocks.
    std::uint64_t grown = std::uint64_t(4 << 20) * 4 / 512;
    std::filesystem::resize_file(v.image, grown * 512);
    out = Tool(v.image, {"7", std::to_string(grown)});
    EXPECT_NE(out.find("Resize,0," + std::to_string(grown) + "\n"), std::string::npos) << out;
    ExpectResized(v, v.image, grown, std::string(c.name) + " grown");
}

INSTANTIATE_TEST_SUITE_P(Volumes, Resize,
                         ::testing::Values(ResizeCase{"blocks_4k", 4096, false}, ResizeCase{"blocks_512_journaled", 512, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvane::extentor::test
