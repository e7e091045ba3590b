// The allocation bitmap: bit order, runs, searches that wrap, and the
// bytes read from a volume.
#include "hfsplus/AllocationBitmap.h"
#include "hfsplus/ForkMap.h"

#include <gtest/gtest.h>

using korvane::hfsplus::AllocationBitmap;
using korvane::hfsplus::BlockRun;

TEST(AllocationBitmap, MostSignificantBitFirst)
{
    AllocationBitmap b(20, 8);
    EXPECT_EQ(b.bytes().size(), 8u);
    b.set(0, 1);
    b.set(9, 2);
    EXPECT_EQ(b.bytes()[0], std::byte(0x80));
    EXPECT_EQ(b.bytes()[1], std::byte(0x60));
    EXPECT_EQ(b.freeBlocks(), 17u);
    b.set(9, 1, false);
    EXPECT_FALSE(b.used(9));
    EXPECT_TRUE(b.used(10));
    EXPECT_TRUE(b.used(20)) << "blocks past the end count as used";
    b.set(18, 10); // clipped at the end
    EXPECT_EQ(b.freeBlocks(), 16u);
}

TEST(AllocationBitmap, FindsRunsAndWraps)
{
    AllocationBitmap b(100);
    b.set(0, 10);
    b.set(20, 30);  // free: 10..19, 50..99
    b.set(60, 1);   // free: 10..19, 50..59, 61..99
    struct Find {
        std::uint32_t from, count;
        bool wrap;
        std::uint32_t start, got;
    };
    const Find cases[] = {
        {0, 5, true, 10, 5},
        {0, 10, true, 10, 10},
        {0, 11, true, 61, 11},
        {15, 5, true, 15, 5},
        {16, 5, true, 50, 5},
        {70, 30, true, 70, 30},     // 70..99 is 30 blocks
        {70, 31, true, 61, 31},     // wraps to the run that starts before from
        {70, 31, false, 0, 0},
        {70, 40, true, 0, 0},       // nothing that long anywhere
        {95, 8, true, 10, 8},       // past the end: wraps to the start
        {95, 8, false, 0, 0},
        {0, 0, true, 0, 0},
    };
    for (const Find& f : cases) {
        const BlockRun r = b.findFree(f.from, f.count, f.wrap);
        EXPECT_EQ(r.count, f.got) << f.from << "+" << f.count;
        if (f.got) {
            EXPECT_EQ(r.start, f.start) << f.from << "+" << f.count;
        }
    }
    EXPECT_EQ(b.nextFreeRun(21).start, 50u);
    EXPECT_EQ(b.nextFreeRun(21).count, 10u);
    EXPECT_EQ(b.nextFreeRun(61, 5).count, 5u);
    EXPECT_EQ(b.nextFreeRun(61).count, 39u);
    EXPECT_TRUE(b.free(61, 39));
    EXPECT_FALSE(b.free(61, 40));
}

TEST(AllocationBitmap, BytesFromAVolume)
{
    const std::byte bytes[] = {std::byte(0xF0), std::byte(0x01)};
    AllocationBitmap b(20, std::span<const std::byte>(bytes));
    EXPECT_TRUE(b.used(3));
    EXPECT_FALSE(b.used(4));
    EXPECT_TRUE(b.used(15));
    EXPECT_TRUE(b.used(16)) << "blocks the bytes do not cover count as used";
    EXPECT_EQ(b.freeBlocks(), 11u);
}

TEST(AllocationBitmap, FirstWithStateAndUsedEndOverLongRuns)
{
    // Long runs of whole bytes and words beside single bits at their edges.
    AllocationBitmap b(1000, 200); // more bytes than blocks, as an allocation file has
    b.set(3, 1);
    b.set(64, 200); // 64..263, whole words and bytes
    b.set(700, 1);
    b.set(999, 1);
    struct Case {
        bool used;
        std::uint32_t from, to, first;
    };
    const Case cases[] = {
        {true, 0, 1000, 3},     {true, 4, 1000, 64},   {true, 264, 1000, 700}, {true, 701, 999, 999},
        {true, 701, 998, 998},  {false, 64, 1000, 264}, {false, 0, 1000, 0},    {false, 3, 1000, 4},
        {true, 999, 2000, 999}, {false, 999, 2000, 2000}, {true, 10, 10, 10},   {true, 1500, 2000, 2000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(b.firstWithState(c.used, c.from, c.to), c.first) << c.used << " " << c.from << ".." << c.to;
    EXPECT_EQ(b.usedEnd(1000), 1000u);
    EXPECT_EQ(b.usedEnd(999), 701u);
    EXPECT_EQ(b.usedEnd(264), 264u);
    EXPECT_EQ(b.usedEnd(3), 0u);
    EXPECT_EQ(b.freeBlocks(), 1000u - 203u);
    b.set(65, 198, false); // leaves 64 and 263
    EXPECT_EQ(b.firstWithState(true, 65, 1000), 263u);
    EXPECT_EQ(b.bytes()[8], std::byte(0x80));
    EXPECT_EQ(b.bytes()[32], std::byte(0x01));
    EXPECT_EQ(b.freeBlocks(), 1000u - 5u);
}

TEST(AllocationBitmap, BytesOfBlocksWidenedToSectors)
{
    AllocationBitmap b(100000, 16384);
    struct Case {
        std::uint32_t first, count;
        std::size_t align, offset, length;
    };
    const Case cases[] = {
        {0, 1, 1, 0, 1},
        {7, 2, 1, 0, 2},             // bits 7 and 8: two bytes
        {4096, 1, 512, 512, 512},    // byte 512
        {4095, 2, 512, 0, 1024},     // across a sector's end
        {130000, 10, 512, 16250 / 512 * 512, 16384 - 16250 / 512 * 512}, // cut at the bytes' end
        {200000, 1, 512, 0, 0},      // past the bytes
        {5, 0, 512, 0, 0},
    };
    for (const Case& c : cases) {
        const AllocationBitmap::ByteRange r = b.bytesOf(c.first, c.count, c.align);
        EXPECT_EQ(r.length, c.length) << c.first << "+" << c.count;
        if (c.length) {
            EXPECT_EQ(r.offset, c.offset) << c.first << "+" << c.count;
        }
    }
}

TEST(ForkMap, PiecesFollowTheExtentsInFileOrder)
{
    using korvane::hfsplus::ForkMap;
    // Blocks of 512 bytes at 10..11, 30 and 20..22; 2,500 bytes of 3,072 in use.
    const ForkMap map(1 << 20, 512, {{10, 2}, {30, 1}, {20, 3}}, 2500);
    struct Case {
        std::uint64_t offset;
        std::size_t length;
        std::vector<std::uint64_t> at; // device offsets, one per piece
        std::vector<std::size_t> lengths;
    };
    const std::uint64_t base = 1 << 20;
    const Case cases[] = {
        {0, 100, {base + 10 * 512}, {100}},
        {1000, 600, {base + 10 * 512 + 1000, base + 30 * 512, base + 20 * 512}, {24, 512, 64}},
        {1536, 964, {base + 20 * 512}, {964}},
        {2500, 0, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<ForkMap::Piece> pieces;
        ASSERT_TRUE(map.pieces(c.offset, c.length, &pieces)) << c.offset;
        ASSERT_EQ(pieces.size(), c.at.size()) << c.offset;
        std::uint64_t fileOffset = c.offset;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].deviceOffset, c.at[i]) << c.offset << " piece " << i;
            EXPECT_EQ(pieces[i].length, c.lengths[i]) << c.offset << " piece " << i;
            EXPECT_EQ(pieces[i].fileOffset, fileOffset) << c.offset << " piece " << i;
            fileOffset += pieces[i].length;
        }
    }
    std::vector<ForkMap::Piece> none;
    EXPECT_FALSE(map.pieces(2400, 101, &none)) << "past the logical size";
}
