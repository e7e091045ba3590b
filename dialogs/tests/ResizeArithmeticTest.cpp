// The resize dialog's numbers: the boundary line read in 64 bits and turned
// into device blocks of 512 and 4096 bytes, the lines that must refuse a
// resize, the rounding of a new size and the defragment decision's margin.

#include "dialogs/gDriveResizeArithmetic.h"

#include <gtest/gtest.h>

namespace A = gDriveResizeArithmetic;

TEST(ResizeArithmetic, LeadingIntegerIsLenientAndRefusesWhatDoesNotFit)
{
    EXPECT_EQ(A::LeadingInteger("12,5"), 12);
    EXPECT_EQ(A::LeadingInteger(" +7"), 7);
    EXPECT_EQ(A::LeadingInteger("-5"), -5);
    EXPECT_EQ(A::LeadingInteger("x1"), 0);
    EXPECT_EQ(A::LeadingInteger(""), 0);
    EXPECT_EQ(A::LeadingInteger("4294967296"), 4294967296LL);
    EXPECT_EQ(A::LeadingInteger("9223372036854775807"), 9223372036854775807LL);
    EXPECT_FALSE(A::LeadingInteger("9223372036854775808"));
    EXPECT_FALSE(A::LeadingInteger("99999999999999999999999"));
}

struct LineCase {
    const char* line;
    qint64 blockSize;
    qint64 lastUsedBlock;
    A::Refusal refusal;
    qint64 embed, lastUsed, used, total, allocation;
};

class BoundaryLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(BoundaryLines, ReadInDeviceBlocks)
{
    const LineCase& c = GetParam();
    const A::Boundaries b = A::ReadBoundaryLine(c.line, c.blockSize, c.lastUsedBlock);
    EXPECT_EQ(b.refusal, c.refusal) << c.line;
    if (c.refusal != A::Refusal::None)
        return;
    EXPECT_EQ(b.embedOffset, c.embed);
    EXPECT_EQ(b.lastUsed, c.lastUsed);
    EXPECT_EQ(b.usedBlocks, c.used);
    EXPECT_EQ(b.totalBlocks, c.total);
    EXPECT_EQ(b.allocationSectors, c.allocation);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoundaryLines,
    ::testing::Values(
        // 512-byte blocks: sectors are blocks; 4 KiB allocation blocks (125 used).
        LineCase{"PrintBoundaries,0,1000,800,2048", 512, 125, A::Refusal::None, 0, 1000, 800, 2048, 8},
        LineCase{"\nPrintBoundaries,64,1000,800,2048", 512, -1, A::Refusal::None, 64, 1000, 800, 2048, 0},
        // 4096-byte blocks: eight sectors each, partial blocks rounded up.
        LineCase{"PrintBoundaries,0,8000,6401,16384", 4096, 1000, A::Refusal::None, 0, 1000, 801, 2048, 8},
        LineCase{"PrintBoundaries,64,8000,6400,16384", 4096, -1, A::Refusal::None, 8, 1000, 800, 2048, 0},
        // 2^31 sectors and more stay what they are.
        LineCase{"PrintBoundaries,0,2147483648,2147483648,4294967296", 512, 268435456, A::Refusal::None, 0,
                 2147483648LL, 2147483648LL, 4294967296LL, 8},
        // A count printed as a signed 32-bit number wrapped past 2^31.
        LineCase{"PrintBoundaries,0,1000,800,-2147483648", 512, -1, A::Refusal::Negative},
        LineCase{"PrintBoundaries,-8,1000,800,2048", 512, -1, A::Refusal::Negative},
        LineCase{"PrintBoundaries,0,1000,800,99999999999999999999", 512, -1, A::Refusal::Negative},
        LineCase{"PrintBoundaries,0,0,0,0", 512, -1, A::Refusal::NoSize},
        LineCase{"PrintBoundaries,0", 512, -1, A::Refusal::NoSize},
        LineCase{"PrintBoundaries,0,1000,4096,2048", 512, -1, A::Refusal::Inconsistent},
        LineCase{"PrintBoundaries,0,4096,800,2048", 512, -1, A::Refusal::Inconsistent},
        LineCase{"PrintBoundaries,3,1000,800,2048", 4096, -1, A::Refusal::Offset},
        LineCase{"PrintBoundaries,0,1000,800,2048", 1000, -1, A::Refusal::BlockSize},
        LineCase{"PrintBoundaries,0,1000,800,2048", 0, -1, A::Refusal::BlockSize}));

TEST(ResizeArithmetic, AnAllocationBlockIsOnlyTakenWhenTheNumbersAgree)
{
    // 1000 sectors over 3 blocks is no whole block; 1000 over 1000 is 1 sector.
    EXPECT_EQ(A::ReadBoundaryLine("PrintBoundaries,0,1000,800,2048", 512, 3).allocationSectors, 0);
    EXPECT_EQ(A::ReadBoundaryLine("PrintBoundaries,0,1000,800,2048", 512, 1000).allocationSectors, 1);
    EXPECT_EQ(A::ReadBoundaryLine("PrintBoundaries,0,960,800,2048", 512, 10).allocationSectors, 0);  // 96
}

TEST(ResizeArithmetic, NewSizesAreRoundedToWholeAllocationBlocksAndEightDeviceBlocks)
{
    EXPECT_EQ(A::RoundingUnit(512, 8), 8);
    EXPECT_EQ(A::RoundingUnit(512, 0), 8);
    EXPECT_EQ(A::RoundingUnit(512, 64), 64);   // 32 KiB allocation blocks
    EXPECT_EQ(A::RoundingUnit(4096, 8), 8);
    EXPECT_EQ(A::RoundingUnit(4096, 1), 8);    // 512-byte allocation blocks
    EXPECT_EQ(A::RoundingUnit(4096, 128), 16); // 64 KiB allocation blocks
    EXPECT_EQ(A::RoundNewSize(1007, 800, 2048, 512, 8), 1000);
    EXPECT_EQ(A::RoundNewSize(2048, 800, 2048, 512, 8), 2048);
    EXPECT_EQ(A::RoundNewSize(1100, 800, 2048, 512, 64), 1088);
    // Rounding down would fall below the used size: up instead, within the largest size.
    EXPECT_EQ(A::RoundNewSize(803, 803, 2048, 512, 8), 808);
    EXPECT_FALSE(A::RoundNewSize(803, 803, 805, 512, 8));
}

TEST(ResizeArithmetic, TheDefragmentDecisionKeepsRoomForTheAlternateHeaderAndOneBlock)
{
    // 4 KiB allocation blocks on 512-byte device blocks: header block + one = 16 device blocks.
    EXPECT_EQ(A::DefragmentMargin(512, 8), 16);
    EXPECT_FALSE(A::NeedsDefragment(1016, 2048, 1000, 512, 8));
    EXPECT_TRUE(A::NeedsDefragment(1015, 2048, 1000, 512, 8));
    EXPECT_TRUE(A::NeedsDefragment(1000, 2048, 1000, 512, 8));  // the old rule took this as no defragment
    // 512-byte allocation blocks: the alternate header alone takes two of them.
    EXPECT_EQ(A::DefragmentMargin(512, 1), 3);
    // 4096-byte device blocks, 4 KiB allocation blocks: two device blocks.
    EXPECT_EQ(A::DefragmentMargin(4096, 8), 2);
    EXPECT_TRUE(A::NeedsDefragment(1001, 2048, 1000, 4096, 8));
    EXPECT_FALSE(A::NeedsDefragment(1002, 2048, 1000, 4096, 8));
    // Unknown allocation blocks: 64 KiB assumed.
    EXPECT_EQ(A::DefragmentMargin(512, 0), 256);
    // A grow or an unchanged size never defragments.
    EXPECT_FALSE(A::NeedsDefragment(2048, 2048, 2047, 512, 8));
    EXPECT_FALSE(A::NeedsDefragment(4096, 2048, 2047, 512, 8));
}
