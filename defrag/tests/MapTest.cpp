// The defragment window's reading of the engine's numbers and the map
// picture's drawing.

#include "core/gOstrelleLanguageStrings.h"
#include "defrag/OSL_Picture.h"
#include "defrag/gDriveDefragmentWindow.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

using W = gDriveDefragmentWindow;

// The expected factor is the total divided by 131072 and rounded up, and a total of zero or less
// gives 0. The cases sit on both sides of a multiple, where rounding down would show: 262144 gives
// 2, but one unit more gives 3.
TEST(DefragNumbers, ZoomFactorKeepsTheMapWithin131072Units)
{
    const struct {
        qint64 total;
        qint32 factor;
    } cases[] = {{-5, 0},     {0, 0},      {1, 1},          {131072, 1},          {131073, 2},
                 {262144, 2}, {262145, 3}, {4294967295, 32768}};
    for (const auto& c : cases)
        EXPECT_EQ(W::ZoomFactor(c.total), c.factor) << c.total;
}

TEST(DefragNumbers, FieldsAreReadLenientlyIn64Bits)
{
    const struct {
        const char* line;
        int field;
        qint64 value;
        qint64 block;
    } cases[] = {
        {"VDB,totalBlocks,2048", 3, 2048, 2048},
        {"\nVDB,totalBlocks,2048", 3, 2048, 2048},          // the line feed of the line before
        {"VDB,totalBlocks,-1", 3, -1, 4294967295},           // %d of a block count past 2^31
        {"VDB,totalBlocks,-2147483648", 3, -2147483648, 2147483648},
        {"VDB,totalBlocks,5000000000", 3, 5000000000, 5000000000},
        {"VDB,totalBlocks,12abc", 3, 12, 12},
        {"VDB,totalBlocks,abc", 3, 0, 0},
        {"VDB,totalBlocks", 3, 0, 0},                         // a missing field
        {"VDB,totalBlocks,", 3, 0, 0},
        {"PROGRESS,DefragToStart,1,2,3,4", 6, 4, 4},
        {"PROGRESS,DefragToStart,1,2,3,4", 0, 0, 0},
        {"PROGRESS,DefragToStart,1,2,3, 77", 6, 77, 77},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(W::Field(c.line, c.field), c.value) << c.line;
        EXPECT_EQ(W::BlockField(c.line, c.field), c.block) << c.line;
    }
}

TEST(DefragNumbers, MoveTextHasThousandsSeparators)
{
    // ProgressText is expected to group digits by the default locale, so the test fixes that
    // locale instead of relying on the machine's.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(W::ProgressText(4096, 123456, 2048),
              QStringLiteral("Moving 4,096 blocks from the old starting block of 123,456 to the new starting block of 2,048."));
    // The default locale is shared by the whole process, so tests that run later see the C locale.
    QLocale::setDefault(QLocale::c());
}

TEST(DefragPicture, CreateDrawsEveryUnitInRowsAndMarksTheFirstFreeUnit)
{
    // Units 0-9 used, 10 free (the offset), 11 used, then free; 2 bytes = 16 units.
    QByteArray data("\xFF\xD0", 2);
    // The highest bit of each byte is the first unit and a set bit means used: D0 is 1101 0000,
    // which makes units 8, 9 and 11 used. The four colours are free, used, first free unit and
    // past the map.
    QImage p = OSL_Picture_BitmapCreate(data, 5, 5, 10, 0x000001, 0x000002, 0x000003, 0x000004);
    ASSERT_EQ(p.size(), QSize(5, 5));
    auto unit = [&](int u) { return p.pixel(u % 5, u / 5) & 0xFFFFFF; };
    for (int u = 0; u < 10; ++u)
        EXPECT_EQ(unit(u), 2u) << u;
    EXPECT_EQ(unit(10), 3u);
    EXPECT_EQ(unit(11), 2u);
    for (int u = 12; u < 16; ++u)
        EXPECT_EQ(unit(u), 1u) << u;
    for (int u = 16; u < 25; ++u)
        EXPECT_EQ(unit(u), 4u) << u;  // past the map
}

TEST(DefragPicture, ChangeFreesTheOldRunAndPaintsTheNewOneOverIt)
{
    QImage p = OSL_Picture_BitmapCreate(QByteArray("\x0F\xF0", 2), 4, 4, 4, 0x000001, 0x000002, 0x000003, 0x000004);
    // A run of 8 at unit 4 slides to unit 2, over its own old place.
    QImage q = OSL_Picture_BitmapChange(p, 4, 8, 2, 8, 0x000001, 0x000005);
    auto unit = [&](int u) { return q.pixel(u % 4, u / 4) & 0xFFFFFF; };
    EXPECT_EQ(unit(0), 1u);
    EXPECT_EQ(unit(1), 1u);
    // Units 4 to 9 belong to both runs, so they show the order of work: freeing the old run after
    // painting the new one would leave them in colour 1.
    for (int u = 2; u < 10; ++u)
        EXPECT_EQ(unit(u), 5u) << u;
    EXPECT_EQ(unit(10), 1u);
    EXPECT_EQ(unit(11), 1u);
    EXPECT_EQ(q.size(), p.size());
    // Runs reaching outside the picture are cut, never drawn elsewhere.
    QImage r = OSL_Picture_BitmapChange(p, -3, 2, 14, 100, 0x000001, 0x000005);
    // The old run covers units -3 and -2 and so touches nothing, while the new one is cut to units
    // 14 and 15. Unit 13, at column 1 of row 3, must stay free.
    EXPECT_EQ(r.pixel(1, 3) & 0xFFFFFF, 1u);
    EXPECT_EQ(r.pixel(2, 3) & 0xFFFFFF, 5u);
    EXPECT_EQ(r.pixel(0, 0) & 0xFFFFFF, 1u);
}

TEST(DefragPicture, NoSizeGivesNoPicture)
{
    EXPECT_TRUE(OSL_Picture_BitmapCreate(QByteArray(4, '\xFF'), 0, 10, 0, 1, 2, 3, 4).isNull());
    EXPECT_TRUE(OSL_Picture_BitmapCreate(QByteArray(4, '\xFF'), 10, -1, 0, 1, 2, 3, 4).isNull());
    // A null picture stays null when changed.
    EXPECT_TRUE(OSL_Picture_BitmapChange(QImage(), 0, 1, 2, 1, 1, 2).isNull());
}

} // namespace
