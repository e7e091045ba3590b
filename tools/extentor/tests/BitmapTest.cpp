/*
 * Checks how the engine reads a volume's allocation bitmap, compares it with the extent table,
 * finds free runs, and zooms and prints the result. Damage is written into the in-memory device
 * before the Engine takes it, because constructing the Engine already reads the bitmap and emits
 * lines. Tests that need the extent table then call GetExtents, drop the output so far with Take,
 * run one step and compare its lines exactly. Others replace mBitmap, mExtents or header fields
 * directly, so a step can be tried on values the small volume does not have.
 */
#include "EngineFixture.h"

#include <gtest/gtest.h>

namespace korvane::extentor::test {
namespace {

// TwoFiles: extents at 1, 2, 3-4, 5, 10-11, 20, 30-32 of 64 blocks: free runs
// {6,4}, {12,8}, {21,9}, {33,31}; 51 free blocks once block 63 is left out.

void SetBit(device::MemoryDevice& d, const TinyVolume& v, std::uint32_t block, bool used)
{
    // The bitmap starts at allocation block 1, and a byte's highest bit stands for its lowest
    // block: block 11 is in byte 1 under mask 0x10.
    auto* byte = reinterpret_cast<std::uint8_t*>(d.bytes().data()) + v.BlockOffset(1) + block / 8;
    std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (block % 8));
    *byte = used ? (*byte | mask) : (*byte & ~mask);
}

TEST(GetBitMap, PrintsFirstFreeAndLastUsedBlock)
{
    // The last extent covers blocks 30 to 32, so the "lastusedblock" value of 33 is one past the
    // last used block.
    Engine e(TwoFiles());
    EXPECT_EQ(Lines(e.out.Output()), (std::vector<std::string>{"Extentor,GetBitMap,firstunusedblock,6",
                                                               "Extentor,GetBitMap,lastusedblock,33"}));
}

TEST(GetBitMap, FailedReadIsFatalButTheVolumeStaysOpen)
{
    TinyVolume v = TwoFiles();
    auto d = v.Build();
    Put32(*d, 1024 + 112 + 16, 1000); // the allocation file beyond the device
    Engine e(std::move(d));
    EXPECT_EQ(e.out.Output(), "FATALDISKERROR: Get Bitmap Read Failed (4096)\n");
    EXPECT_TRUE(e.volume->mHeaders.header.has_value());
    EXPECT_EQ(e.volume->Zoomed(), nullptr);
}

TEST(GetBitMap, AllocationFileLargerThanTheDeviceIsNotAllocated)
{
    TinyVolume v = TwoFiles();
    auto d = v.Build();
    // This is the 64-bit logical size at the start of the allocation file's fork: 2^40 bytes,
    // against a device of 64 blocks. The fatal line names the size, and the header still stays
    // loaded.
    Put64(*d, 1024 + 112, 1ull << 40);
    Engine e(std::move(d));
    EXPECT_EQ(e.out.Output(), "FATALDISKERROR: Invalid allocation file size found in the volume header (1099511627776).\n");
    EXPECT_TRUE(e.volume->mHeaders.header.has_value());
}

// An empty fatal list also means that AnalyseBitmap must return 0; with one or more lines it must
// return -1. The lines are compared in order.
struct AnalyseCase {
    const char* name;
    std::vector<std::uint32_t> clear; // used blocks marked free
    std::vector<std::uint32_t> set;   // free blocks marked used
    std::uint32_t freeBlocks;         // in the header
    std::vector<std::string> fatal;
};

class Analyse : public ::testing::TestWithParam<AnalyseCase> {};

TEST_P(Analyse, ReportsMismatchesAndEndsWithTheDataLine)
{
    const AnalyseCase& c = GetParam();
    TinyVolume v = TwoFiles();
    auto d = v.Build();
    for (std::uint32_t b : c.clear)
        SetBit(*d, v, b, false);
    for (std::uint32_t b : c.set)
        SetBit(*d, v, b, true);
    Put32(*d, 1024 + 48, c.freeBlocks);
    Engine e(std::move(d));
    // AnalyseBitmap judges the bitmap against the extent table, so the table has to be read first.
    ASSERT_EQ(e.volume->GetExtents(), 0) << e.out.Output();
    e.Take();
    EXPECT_EQ(e.volume->AnalyseBitmap(), c.fatal.empty() ? 0 : -1);
    std::vector<std::string> lines = Lines(e.out.Output());
    std::vector<std::string> expected = c.fatal;
    // The counts come from the extents, so damage to the bitmap or the header's free count leaves
    // this line the same. The 11 used and 51 free blocks make 62 of 64: blocks 0 and 63 are in
    // neither count.
    expected.push_back("DATA,AnalyseBitmap,USEDBLOCKS,11,FREEBLOCKS,51,TOTALBLOCKS,64");
    EXPECT_EQ(lines, expected);
}

const std::string kUsedFree = "FATALDISKERROR: Volume bitmap shows block ";

// The last two numbers in a mismatch line are the start and length of the run holding the block,
// used or free. With 20 and 31 cleared and 7 set, block 20 is the one reported although 7 is
// lower: a used block marked free comes before a free block marked used. A wrong free count is
// reported in addition to a block mismatch.
INSTANTIATE_TEST_SUITE_P(
    Cases, Analyse,
    ::testing::Values(
        AnalyseCase{"clean", {}, {}, 51, {}},
        AnalyseCase{"usedMarkedFree", {11}, {}, 51,
                    {kUsedFree + "11 to be free but the catalog shows it to be used. (16,10,2)"}},
        AnalyseCase{"freeMarkedUsed", {}, {50}, 51,
                    {kUsedFree + "50 to be used but the catalog shows it to be free. (0,33,31)"}},
        AnalyseCase{"onlyTheFirstBlockMismatch", {20, 31}, {7}, 51,
                    {kUsedFree + "20 to be free but the catalog shows it to be used. (16,20,1)"}},
        AnalyseCase{"wrongFreeCount", {}, {}, 50,
                    {"FATALDISKERROR: Free block count does not agree with the catalog (50/51)."}},
        AnalyseCase{"blockMismatchAndFreeCount", {}, {6}, 52,
                    {kUsedFree + "6 to be used but the catalog shows it to be free. (0,6,4)",
                     "FATALDISKERROR: Free block count does not agree with the catalog (52/51)."}},
        // The alternate header's block lies in the last run and is not tested.
        AnalyseCase{"lastBlockNotTested", {}, {63}, 51, {}}),
    [](const ::testing::TestParamInfo<AnalyseCase>& info) { return std::string(info.param.name); });

// Volumes with 512-byte blocks keep the boot blocks and the volume header in
// blocks 0 to 2 and the alternate header in the last two blocks.
TEST(AnalyseBitmap, SmallBlocksReserveTheHeaderBlocks)
{
    // Used are blocks 3 to 6 and 20 to 23, which makes 8. Free are 7 to 19 (13) and 24 to 397
    // (374), which makes 387. The five reserved header blocks complete the 400.
    TinyVolume v = SmallBlocks(400, 2, {{16, {{20, 4}}, {}}});
    Engine e(v);
    EXPECT_EQ(Lines(e.out.Output()), (std::vector<std::string>{"Extentor,GetBitMap,firstunusedblock,7",
                                                               "Extentor,GetBitMap,lastusedblock,24"}));
    ASSERT_EQ(e.volume->GetExtents(), 0) << e.out.Output();
    e.Take();
    EXPECT_EQ(e.volume->AnalyseBitmap(), 0) << e.out.Output();
    EXPECT_EQ(e.out.Output(), "DATA,AnalyseBitmap,USEDBLOCKS,8,FREEBLOCKS,387,TOTALBLOCKS,400\n");
    ASSERT_GE(e.volume->mBlankSpaces.GetSize(), 1);
    EXPECT_EQ(e.volume->mBlankSpaces[0].startBlock, 7u);
}

// A run must start after the furthest end seen so far, not after the previous entry's end. The
// extent at 21 ends at 22, but the one before it reaches 25, so the last run is {25,5} and not
// {22,8}. The empty entry at block 30 closes that run at the volume's end.
TEST(GetBlankSpaces, RunsBetweenExtentsUpToTheSentinel)
{
    TinyVolume v;
    v.totalBlocks = 30;
    Engine e(v);
    HFSExtentArray& table = e.volume->mExtents;
    HFSPlusArrayItem item;
    SetExtent(item, 16, 1, 9, 0, 0, 0, 0, 0, 0);
    table.Add(item);
    SetExtent(item, 17, 20, 5, 0, 0, 0, 0, 0, 0);
    table.Add(item);
    SetExtent(item, 18, 21, 1, 0, 0, 0, 0, 0, 0); // inside the one before
    table.Add(item);
    SetExtent(item, 0, 30, 0, 0, 0, 0, 0, 0, 0);
    table.Add(item);
    e.volume->GetBlankSpaces();
    e.Take();
    e.volume->PrintBlankSpace();
    EXPECT_EQ(e.out.Output(), "VDB,Blankspace00000000000000000002"
                              "0000000000000000001000000000000000000010"
                              "0000000000000000002500000000000000000005\n");
}

// Each zoomed bit covers three blocks, so 80 bits become 27, which need 4 bytes. Bit 79 falls in
// zoomed bit 79 / 3 = 26, which is byte 3 under mask 0x20. One used block is enough to mark its
// group as used, even in the last group, which is only partly filled.
TEST(ZoomBitmap, FactorThreeOnTenBytes)
{
    Engine e(TwoFiles());
    HFSPlus& vol = *e.volume;
    vol.mBitmap.emplace(80, 10);
    vol.mBitmap->writableBytes()[9] = std::byte(0x01); // bit 79
    vol.ZoomBitmap(3);
    const hfsplus::AllocationBitmap* zoomed = vol.Zoomed();
    ASSERT_NE(zoomed, nullptr);
    ASSERT_EQ(zoomed->bytes().size(), 4u);
    EXPECT_EQ(vol.GetBitmapStateSmall(26), 0); // used
    EXPECT_EQ(zoomed->bytes()[3], std::byte(0x20));
    EXPECT_EQ(zoomed->bytes()[0] | zoomed->bytes()[1] | zoomed->bytes()[2], std::byte(0));
}

TEST(ZoomBitmap, FactorBelowOneIsRefused)
{
    for (long long factor : {0LL, -4LL}) {
        Engine e(TwoFiles());
        e.Take();
        e.volume->ZoomBitmap(factor);
        // A refused factor leaves no zoomed bitmap, and PrintBitmap answers that with its error
        // line.
        e.volume->PrintBitmap();
        std::vector<std::string> lines = Lines(e.out.Output());
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "FATALDISKERROR: Invalid zoom factor (" + std::to_string(factor) + "); it must be 1 or more.");
        EXPECT_EQ(lines[1], "ERROR,PrintBitmap");
    }
}

TEST(PrintBitmap, LinesOf2048BytesAfterAnEmptyLine)
{
    Engine e(TwoFiles());
    HFSPlus& vol = *e.volume;
    vol.mBitmap.emplace(4097 * 8, 4097);
    vol.mBitmap->writableBytes()[0] = std::byte(0xA5);
    vol.mBitmap->writableBytes()[4096] = std::byte(0x0F);
    // PrintBitmap prints the zoomed bitmap, so a factor of 1 is needed to get the bytes through
    // unchanged.
    vol.ZoomBitmap(1);
    e.Take();
    vol.PrintBitmap();
    std::vector<std::string> lines = Lines(e.out.Output());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Bitmap,Length,4097");
    EXPECT_EQ(lines[1], "");
    // 4097 bytes split into 2048, 2048 and 1. A full line has 4096 hex digits, here a5 and 4094
    // zeros.
    EXPECT_EQ(lines[2], "Bitmap,Content,a5" + std::string(4094, '0'));
    EXPECT_EQ(lines[3], "Bitmap,Content," + std::string(4096, '0'));
    EXPECT_EQ(lines[4], "Bitmap,Content,0f");
}

// A zoomed bitmap of zero bytes is still a bitmap: it prints its length and the empty line, not
// the error line.
TEST(PrintBitmap, EmptyBitmapGivesOneEmptyLine)
{
    Engine e(TwoFiles());
    e.volume->mBitmap.emplace(0, 0);
    e.volume->ZoomBitmap(1);
    e.Take();
    e.volume->PrintBitmap();
    EXPECT_EQ(e.out.Output(), "Bitmap,Length,0\n\n");
}

TEST(PrintBoundaries, SectorsOfTheVolume)
{
    TinyVolume v;
    v.totalBlocks = 100;
    Engine e(v);
    e.volume->mHeaders.header->freeBlocks = 40;
    e.volume->mLastUsed = 70;
    e.Take();
    e.volume->PrintBoundaries();
    // At 8 sectors to a block, 70 * 8 = 560 is the last used boundary, (100 - 40) * 8 = 480 the
    // used blocks and 100 * 8 = 800 the whole volume.
    EXPECT_EQ(e.out.Output(), "PrintBoundaries,0,560,480,800\n");
}

// 4 KiB blocks, 2^31 blocks: 8 TiB. The sizes in sectors need more than 32 bits.
TEST(PrintBoundaries, LargeVolumesDoNotWrap)
{
    TinyVolume v;
    Engine e(v);
    e.volume->mHeaders.header->totalBlocks = 0x80000000u;
    e.volume->mHeaders.header->freeBlocks = 0;
    e.volume->mLastUsed = 0x80000000u;
    e.Take();
    e.volume->PrintBoundaries();
    // 2^31 blocks of 8 sectors are 2^34 sectors; a product kept in 32 bits would come out as 0.
    EXPECT_EQ(e.out.Output(), "PrintBoundaries,0,17179869184,17179869184,17179869184\n");
}

} // namespace
} // namespace korvane::extentor::test
