#include "HFSExtentArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace korvane::extentor {
namespace {

HFSPlusArrayItem Item(std::uint32_t start, std::uint32_t offset = 0, std::uint32_t id = 0)
{
    HFSPlusArrayItem item;
    SetExtent(item, id, start, 1, 0, 0, 0, 0, 0, offset);
    return item;
}

TEST(HFSExtentArray, SetExtentStoresTheNineFieldsInOrder)
{
    HFSPlusArrayItem item;
    SetExtent(item, 1, 2, 3, 4, 5, 6, 7, 8, 9);
    std::vector<std::uint32_t> got = {item.fileID, item.startBlock, item.blockCount, item.fork, item.extentIndex,
                                      item.node,   item.record,     item.where,      item.fileOffset};
    EXPECT_EQ(got, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(HFSExtentArray, GrowthStepIsAQuarterOfTheSizeOnceChosen)
{
    HFSExtentArray a;
    ASSERT_EQ(a.SetSize(8), 0);
    EXPECT_EQ(a.Capacity(), 8); // first allocation: exactly newSize
    EXPECT_EQ(a.GrowBy(), 0);
    ASSERT_EQ(a.Add(Item(1)), 0); // 9 > 8: grow step becomes 8 / 4 = 2
    EXPECT_EQ(a.GrowBy(), 2);
    EXPECT_EQ(a.Capacity(), 10); // mSize + mGrowBy
    ASSERT_EQ(a.SetSize(30), 0); // 30 > 9 + 2: newSize + mGrowBy
    EXPECT_EQ(a.Capacity(), 32);
    EXPECT_EQ(a.GetSize(), 30);
    EXPECT_EQ(a.GrowBy(), 2); // kept for later growths
    ASSERT_EQ(a.SetSize(0), 0);
    EXPECT_EQ(a.Capacity(), 0);
    EXPECT_EQ(a.GetSize(), 0);
}

// Reserve makes room only: the entries, the size and the growth step stay,
// and the room it adds reads as zeros once the size takes it in.
TEST(HFSExtentArray, ReserveKeepsEntriesSizeAndGrowthStep)
{
    HFSExtentArray a;
    ASSERT_EQ(a.Reserve(4), 0);
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(a.Capacity(), 4);
    for (std::uint32_t s : {7u, 8u, 9u, 10u, 11u})
        ASSERT_EQ(a.Add(Item(s)), 0); // the fifth grows it as SetSize does: step 4 / 4 = 1, room 4 + 1
    EXPECT_EQ(a.GrowBy(), 1);
    EXPECT_EQ(a.Capacity(), 5);
    ASSERT_EQ(a.Reserve(100), 0);
    ASSERT_EQ(a.Reserve(50), 0); // never shrinks
    EXPECT_EQ(a.Capacity(), 100);
    EXPECT_EQ(a.GetSize(), 5);
    EXPECT_EQ(a.GrowBy(), 1);
    EXPECT_EQ(a[0].startBlock, 7u);
    EXPECT_EQ(a[4].startBlock, 11u);
    ASSERT_EQ(a.SetSize(100), 0); // within the room: no reallocation
    EXPECT_EQ(a.Capacity(), 100);
    EXPECT_EQ(a[99].startBlock, 0u);
    EXPECT_EQ(a[99].blockCount, 0u);
}

TEST(HFSExtentArray, InsertAtAndRemoveAtKeepTheOtherEntries)
{
    HFSExtentArray a;
    for (std::uint32_t s : {10u, 20u, 30u})
        a.Add(Item(s));
    a.InsertAt(1, Item(15));
    a.InsertAt(6, Item(99)); // beyond the end: size becomes 7
    ASSERT_EQ(a.GetSize(), 7);
    EXPECT_EQ(a[0].startBlock, 10u);
    EXPECT_EQ(a[1].startBlock, 15u);
    EXPECT_EQ(a[2].startBlock, 20u);
    EXPECT_EQ(a[3].startBlock, 30u);
    EXPECT_EQ(a[6].startBlock, 99u);
    a.RemoveAt(1, 2);
    ASSERT_EQ(a.GetSize(), 5);
    EXPECT_EQ(a[0].startBlock, 10u);
    EXPECT_EQ(a[1].startBlock, 30u);
    EXPECT_EQ(a[4].startBlock, 99u);
}

TEST(HFSExtentArray, CopyAndAppend)
{
    HFSExtentArray a;
    HFSExtentArray b;
    a.Add(Item(1));
    a.Add(Item(2));
    b.Add(Item(7));
    ASSERT_EQ(b.Append(a), 0);
    ASSERT_EQ(b.GetSize(), 3);
    EXPECT_EQ(b[2].startBlock, 2u);
    ASSERT_EQ(a.Copy(b), 0);
    ASSERT_EQ(a.GetSize(), 3);
    EXPECT_EQ(a[0].startBlock, 7u);
    a.FreeExtra();
    EXPECT_EQ(a.Capacity(), 3);
}

// Both sorts over sizes around the insertion-sort cut-off and beyond, with
// many equal keys: the keys end in order and no entry is lost or doubled.
TEST(HFSExtentArray, SortsByStartAndByOffset)
{
    std::mt19937 random(5);
    for (int size : {0, 1, 2, 15, 16, 17, 18, 40, 257, 3000}) {
        for (bool byOffset : {false, true}) {
            HFSExtentArray a;
            std::vector<std::uint32_t> ids;
            for (int i = 0; i < size; ++i) {
                std::uint32_t key = random() % (size / 3 + 1);
                if (i % 7 == 0)
                    key = 0xFFFFFFF0u + i % 5; // keys compare unsigned
                a.Add(byOffset ? Item(0, key, static_cast<std::uint32_t>(i)) : Item(key, 0, static_cast<std::uint32_t>(i)));
                ids.push_back(static_cast<std::uint32_t>(i));
            }
            if (byOffset)
                a.sedgesort2(a.GetSize());
            else
                a.sedgesort(a.GetSize());
            std::vector<std::uint32_t> seen;
            for (long i = 0; i < a.GetSize(); ++i) {
                seen.push_back(a[i].fileID);
                if (i > 0) {
                    std::uint32_t previous = byOffset ? a[i - 1].fileOffset : a[i - 1].startBlock;
                    std::uint32_t current = byOffset ? a[i].fileOffset : a[i].startBlock;
                    ASSERT_LE(previous, current) << "size " << size << " at " << i;
                }
            }
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(seen, ids) << "size " << size;
        }
    }
}

TEST(HFSExtentArray, ShortTablesKeepTheOrderOfEqualKeys)
{
    HFSExtentArray a;
    std::uint32_t starts[] = {5, 3, 5, 1, 3, 5};
    for (std::uint32_t i = 0; i < 6; ++i)
        a.Add(Item(starts[i], 0, i));
    a.sedgesort(a.GetSize());
    std::vector<std::uint32_t> order;
    for (const HFSPlusArrayItem& item : a)
        order.push_back(item.fileID);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 1, 4, 0, 2, 5}));
}

} // namespace
} // namespace korvane::extentor
