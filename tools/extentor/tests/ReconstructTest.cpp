// The rebuild operations on small volumes in memory: the header repair, the
// free-run choice, extents that overlap or reach the end, and the bitmap
// rebuild with the free count.
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvane::extentor::test {
namespace {

std::uint8_t* Bytes(device::MemoryDevice& d)
{
    return reinterpret_cast<std::uint8_t*>(d.bytes().data());
}

// Fills every block of the device with bytes that name the block.
void StampBlocks(device::MemoryDevice& d, const TinyVolume& v, std::uint32_t from, std::uint32_t to)
{
    for (std::uint32_t b = from; b < to; ++b)
        std::fill_n(Bytes(d) + v.BlockOffset(b), v.blockSize, static_cast<std::uint8_t>(0x40 + b % 150));
}

bool BlockIs(device::MemoryDevice& d, const TinyVolume& v, std::uint32_t block, std::uint8_t value)
{
    const std::uint8_t* p = Bytes(d) + v.BlockOffset(block);
    return std::all_of(p, p + v.blockSize, [&](std::uint8_t x) { return x == value; });
}

struct HeaderCase {
    const char* name;
    std::uint16_t version;
    std::uint32_t attributes;
    std::uint32_t createDate, modifyDate;
    std::uint16_t wantVersion;
    std::uint32_t wantAttributes;
    std::uint32_t wantModifyDate;
};

class HeaderRepair : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderRepair, WritesBothHeadersWithTheStateFieldsMended)
{
    const HeaderCase& c = GetParam();
    TinyVolume v = TwoFiles();
    auto d = v.Build();
    for (std::uint64_t at : {v.VolumeOffset() + 1024, v.VolumeOffset() + std::uint64_t(v.totalBlocks) * v.blockSize - 1024}) {
        Put16(*d, at + 2, c.version);
        Put32(*d, at + 4, c.attributes);
        Put32(*d, at + 16, c.createDate);
        Put32(*d, at + 20, c.modifyDate);
        Put32(*d, at + 52, 7); // nextAllocation
    }
    Engine e(std::move(d));
    ASSERT_TRUE(e.volume->mHeaders.header.has_value());
    EXPECT_EQ(e.volume->ReconstructVolumeHeader(), 0);
    for (std::uint64_t at : {v.VolumeOffset() + 1024, v.VolumeOffset() + std::uint64_t(v.totalBlocks) * v.blockSize - 1024}) {
        EXPECT_EQ(Get16(*e.device, at + 2), c.wantVersion);
        EXPECT_EQ(Get32(*e.device, at + 4), c.wantAttributes);
        EXPECT_EQ(Get32(*e.device, at + 20), c.wantModifyDate);
        EXPECT_EQ(Get32(*e.device, at + 52), 0u);
        EXPECT_EQ(Get32(*e.device, at + 8), 0x7154764Bu); // "qTvK"
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderRepair,
    ::testing::Values(
        // An HFS+ signature goes with version 4 (HFSX with 5).
        HeaderCase{"Version8Becomes4", 8, 0, 100, 200, 4, 1u << 8, 200},
        HeaderCase{"Version4Stays", 4, 1u << 8, 100, 200, 4, 1u << 8, 200},
        HeaderCase{"HighBitsAndInconsistentGoJournaledStays", 5, (1u << 16) | (1u << 13) | (1u << 11), 100, 200, 4,
                   (1u << 13) | (1u << 8), 200},
        HeaderCase{"ModifiedBeforeCreated", 4, 0, 3000000000u, 5, 4, 1u << 8, 3000000000u},
        HeaderCase{"DatesComparedUnsigned", 4, 0, 5, 3000000000u, 4, 1u << 8, 3000000000u}),
    [](const auto& info) { return std::string(info.param.name); });

struct SlotCase {
    const char* name;
    std::vector<Run> runs;
    std::uint32_t count;
    std::uint32_t want;
};

class EmptySlot : public ::testing::TestWithParam<SlotCase> {};

TEST_P(EmptySlot, TakesTheSmallestRunThatIsLargerThanAsked)
{
    const SlotCase& c = GetParam();
    TinyVolume v;
    v.totalBlocks = 1000;
    Engine e(v);
    e.volume->mBlankSpaces.RemoveAll();
    for (const test::Run& r : c.runs) {
        HFSPlusArrayItem item;
        SetExtent(item, 0, r.first, r.second, 0, 0, 0, 0, 0, 0);
        e.volume->mBlankSpaces.Add(item);
    }
    EXPECT_EQ(e.volume->GetEmptySlot(c.count), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmptySlot,
    ::testing::Values(SlotCase{"Smallest", {{200, 8}, {300, 12}, {400, 20}}, 10, 300},
                      SlotCase{"StrictlyMore", {{200, 10}, {300, 11}}, 10, 300},
                      SlotCase{"LowestOfEqual", {{500, 12}, {300, 12}, {200, 30}}, 10, 500},
                      SlotCase{"NoneLargeEnough", {{200, 8}, {300, 10}}, 10, 0},
                      // The last run ends at the volume's end; its last block
                      // holds the alternate header and is not free space.
                      SlotCase{"LastRunWithoutTheHeaderBlock", {{989, 11}}, 10, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// TwoFiles with file 18 at 11-12, over the second block of file 16 (10-11).
TinyVolume Overlapping()
{
    TinyVolume v = TwoFiles();
    v.files.push_back({18, {{11, 2}}, {}});
    return v;
}

TEST(ReconstructExtentsMap, OverlapMovesTheEarlierExtentWithItsData)
{
    TinyVolume v = Overlapping();
    auto d = v.Build();
    StampBlocks(*d, v, 5, 40);
    Engine e(std::move(d));
    ASSERT_NE(e.volume->GetExtents(), 0);
    e.Take();
    e.volume->ReconstructExtentsMap();
    std::string out = e.Take();
    EXPECT_EQ(LinesStartingWith(out, "FATALDISKERROR").size(), 0u) << out;
    // Free runs {6,4}, {13,7}, {21,9}, {33,30}: the smallest with more than two
    // blocks is {6,4}; file 16's blocks 10 and 11 go to 6 and 7 as they were.
    EXPECT_TRUE(BlockIs(*e.device, v, 6, 0x40 + 10));
    EXPECT_TRUE(BlockIs(*e.device, v, 7, 0x40 + 11));
    EXPECT_TRUE(BlockIs(*e.device, v, 11, 0x40 + 11));

    e.volume->ReconstructBitmap();
    Engine again(std::make_unique<device::MemoryDevice>(*e.device));
    ASSERT_EQ(again.volume->GetExtents(), 0) << again.out.Output();
    EXPECT_EQ(again.volume->AnalyseBitmap(), 0) << again.out.Output();
    bool found = false;
    for (const HFSPlusArrayItem& item : again.volume->mExtents)
        found = found || (item.fileID == 16 && item.startBlock == 6 && item.blockCount == 2);
    EXPECT_TRUE(found);
}

TEST(ReconstructExtentsMap, LaterExtentMovesWhenTheEarlierHasNoRoom)
{
    TinyVolume v = TwoFiles();
    // File 18's 30 blocks at 33-62 would need a run of more than 30; file
    // 19's 2 blocks at 40 fit the run at 6.
    v.files = {{17, {{5, 1}}, {}}, {18, {{33, 30}}, {}}, {19, {{40, 2}}, {}}};
    auto d = v.Build();
    StampBlocks(*d, v, 33, 63);
    Engine e(std::move(d));
    e.volume->GetExtents();
    e.Take();
    e.volume->ReconstructExtentsMap();
    std::string out = e.Take();
    EXPECT_EQ(LinesStartingWith(out, "FATALDISKERROR").size(), 0u) << out;
    bool found = false;
    for (const HFSPlusArrayItem& item : e.volume->mExtents)
        found = found || (item.fileID == 19 && item.startBlock == 6 && item.blockCount == 2);
    EXPECT_TRUE(found) << out;
    EXPECT_TRUE(BlockIs(*e.device, v, 6, 0x40 + 40));
    EXPECT_TRUE(BlockIs(*e.device, v, 7, 0x40 + 41));
}

TEST(ReconstructExtentsMap, OverlapWithoutRoomStopsAndChangesNothing)
{
    TinyVolume v;
    v.totalBlocks = 16;
    // Blocks 5-14 all in use, 10-11 claimed twice: no free run at all.
    v.files = {{16, {{5, 7}}, {}}, {17, {{10, 5}}, {}}};
    auto d = v.Build();
    std::vector<std::byte> before = d->bytes();
    Engine e(std::move(d));
    e.volume->GetExtents();
    e.Take();
    e.volume->ReconstructExtentsMap();
    std::vector<std::string> fatal = LinesStartingWith(e.Take(), "FATALDISKERROR");
    ASSERT_EQ(fatal.size(), 1u);
    EXPECT_NE(fatal[0].find("No free space for the 7 blocks at block 5 of file 16"), std::string::npos) << fatal[0];
    EXPECT_TRUE(e.device->bytes() == before);
}

struct EndCase {
    const char* name;
    Run extent;
    Run want; // where the table holds it afterwards
    bool dataMoves;
};

class EndOfVolume : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndOfVolume, ExtentOverTheEndIsMended)
{
    const EndCase& c = GetParam();
    TinyVolume v;
    v.totalBlocks = 1000;
    v.files = {{16, {{10, 2}}, {}}, {17, {c.extent}, {}}};
    auto d = v.Build();
    if (c.dataMoves)
        StampBlocks(*d, v, c.extent.first, c.extent.first + c.extent.second - 1);
    Engine e(std::move(d));
    e.volume->GetExtents();
    e.volume->ReconstructExtentsMap();
    std::string out = e.Take();
    EXPECT_EQ(LinesStartingWith(out, "FATALDISKERROR: No").size(), 0u) << out;
    bool found = false;
    for (const HFSPlusArrayItem& item : e.volume->mExtents)
        found = found || (item.fileID == 17 && item.startBlock == c.want.first && item.blockCount == c.want.second);
    EXPECT_TRUE(found) << out;
    if (c.dataMoves) {
        EXPECT_TRUE(BlockIs(*e.device, v, c.want.first, static_cast<std::uint8_t>(0x40 + c.extent.first % 150)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndOfVolume,
    ::testing::Values(EndCase{"PastTheEndIsCut", {995, 10}, {995, 4}, false},
                      EndCase{"BeyondTheEndIsTakenOut", {1200, 3}, {0, 0}, false},
                      // Inside the volume over the alternate header: the
                      // blocks still hold the file, so they move with it.
                      EndCase{"OverTheHeaderMovesWithData", {990, 10}, {12, 10}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With 512-byte blocks the volume header is block 2, which every header
// write rewrites: an extent there moves with its data.
TEST(ReconstructExtentsMap, ExtentOverThePrimaryHeaderMovesWithData)
{
    TinyVolume v = SmallBlocks(128, 2, {{16, {{1, 2}}, {}}});
    auto d = v.Build();
    StampBlocks(*d, v, 1, 2); // block 1 only: block 2 holds the header
    Engine e(std::move(d));
    e.volume->GetExtents();
    e.Take();
    e.volume->ReconstructExtentsMap();
    std::string out = e.Take();
    bool found = false;
    for (const HFSPlusArrayItem& item : e.volume->mExtents)
        found = found || (item.fileID == 16 && item.startBlock == 7 && item.blockCount == 2);
    EXPECT_TRUE(found) << out;
    EXPECT_TRUE(BlockIs(*e.device, v, 7, 0x40 + 1));
}

TEST(ReconstructBitmap, MarksHeadersAndExtentsAndMendsTheFreeCount)
{
    TinyVolume v = SmallBlocks(128, 2, {{16, {{40, 3}}, {}}});
    auto d = v.Build();
    // The bitmap wrong both ways and a wrong free count.
    std::uint8_t* bitmap = Bytes(*d) + v.BlockOffset(3);
    bitmap[5] = 0x00;   // blocks 40-47: file 16's blocks shown free
    bitmap[10] = 0xFF;  // blocks 80-87: free blocks shown used
    Put32(*d, 1024 + 48, 7);
    Engine e(std::move(d));
    e.volume->GetExtents();
    e.Take();
    e.volume->ReconstructBitmap();
    EXPECT_EQ(e.Take(), "Extentor,GetBitMap,firstunusedblock,7\nExtentor,GetBitMap,lastusedblock,43\n");
    bitmap = Bytes(*e.device) + v.BlockOffset(3);
    EXPECT_EQ(bitmap[0], 0xFE);  // 0-2 boot blocks and header, 3-6 the special files
    EXPECT_EQ(bitmap[5], 0xE0);  // 40-42
    EXPECT_EQ(bitmap[10], 0x00);
    EXPECT_EQ(bitmap[15], 0x03); // 126 the alternate header, 127 reserved
    EXPECT_EQ(bitmap[16], 0x00); // past the volume's blocks
    // 128 blocks less 3 + 4 at the start, 3 of the file and 2 at the end.
    EXPECT_EQ(Get32(*e.device, 1024 + 48), 116u);
    EXPECT_EQ(Get32(*e.device, 128 * 512 - 1024 + 48), 116u);

    Engine again(std::make_unique<device::MemoryDevice>(*e.device));
    ASSERT_EQ(again.volume->GetExtents(), 0);
    EXPECT_EQ(again.volume->AnalyseBitmap(), 0) << again.out.Output();
}

TEST(ReconstructBitmap, NeverWritesPastTheBitmap)
{
    TinyVolume v = TwoFiles();
    auto d = v.Build();
    // A bitmap of 4 bytes (32 blocks) for 64 blocks; block 2 follows it.
    Put64(*d, 1024 + 112, 4);
    std::vector<std::byte> tail(d->bytes().begin() + v.BlockOffset(1) + 4, d->bytes().end());
    Engine e(std::move(d));
    e.volume->GetExtents();
    e.volume->ReconstructBitmap();
    std::vector<std::byte> after(e.device->bytes().begin() + v.BlockOffset(1) + 4, e.device->bytes().end());
    // Only the headers' free count and stamp change past the bitmap's 4 bytes.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < tail.size(); ++i)
        differing += tail[i] != after[i] ? 1 : 0;
    EXPECT_LE(differing, 2 * 8u);
    EXPECT_EQ(Bytes(*e.device)[v.BlockOffset(1)], 0xFC); // 0-5 used
}

// A catalog walk that stops early leaves files out of the table; nothing
// may be freed on its word.
TEST(Reconstruct, IncompleteTableFreesNothing)
{
    TinyVolume v = TwoFiles();
    auto d = v.Build();
    Put32(*d, v.NodeOffset(v.catalogFile, 0) + 14 + 2, 9); // root node 9: not in the tree
    std::vector<std::byte> before = d->bytes();
    Engine e(std::move(d));
    EXPECT_NE(e.volume->GetExtents(), 0);
    e.Take();
    e.volume->ReconstructExtentsMap();
    e.volume->ReconstructBitmap();
    std::vector<std::string> lines = Lines(e.Take());
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("FATALDISKERROR: The volume's B-trees could not be read to their end", 0), 0u) << line;
    EXPECT_TRUE(e.device->bytes() == before);
}

} // namespace
} // namespace korvane::extentor::test
