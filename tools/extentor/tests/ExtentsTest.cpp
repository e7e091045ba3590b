#include "EngineFixture.h"

#include <gtest/gtest.h>

namespace korvane::extentor::test {
namespace {


TEST(GetExtents, CollectsHeaderForksAndCatalogRecordsSortedByStart)
{
    Engine e(TwoFiles());
    ASSERT_EQ(e.volume->GetExtents(), 0) << e.out.Output();
    std::string out = e.Take();
    EXPECT_EQ(LinesStartingWith(out, "GetExtents, got basics").size(), 1u);
    EXPECT_EQ(LinesStartingWith(out, "SUCCESS: Btree Array Size=").at(0), "SUCCESS: Btree Array Size=8");
    std::vector<std::string> header = {"mBlockCount=2", "mRootNode=1",   "mLeafRecords=3", "mFirstLeafNode=1",
                                       "mLastLeafNode=1", "mFreeNodes=0", "mClumpSize=4096", "mTotalNodes=3",
                                       "mAttributes=6",  "mTreeDepth=1", "mNodeSize=4096",  "mMaxKeyLength=516"};
    EXPECT_EQ(LinesStartingWith(out, "m"), header);
    e.volume->PrintExtents();
    // Catalog leaf node 1 holds the root folder (record 1), file 16 and file 17.
    std::vector<std::string> expected = {
        "Extent,2,1,1,0,0,0,0,2,0,0",    "Extent,3,2,1,0,0,0,0,3,0,1",   "Extent,4,3,2,0,0,0,0,4,0,2",
        "Extent,17,5,1,0,0,1,3,0,0,3",   "Extent,16,10,2,0,0,1,2,0,0,4", "Extent,16,20,1,0,1,1,2,0,0,5",
        "Extent,16,30,3,255,0,1,2,0,0,6", "Extent,0,64,0,0,0,0,0,0,0,7"};
    EXPECT_EQ(Lines(e.out.Output()), expected);
}

TEST(GetExtents, OverflowRecordsAddTheirExtents)
{
    TinyVolume v = TwoFiles();
    v.extentsFile = {{2, 2}};
    v.catalogFile = {{40, 2}};
    v.overflow = {{16, 0, 3, {{50, 1}, {52, 2}}}};
    Engine e(v);
    ASSERT_EQ(e.volume->GetExtents(), 0) << e.out.Output();
    bool first = false;
    bool second = false;
    for (const HFSPlusArrayItem& item : e.volume->mExtents) {
        if (item.startBlock == 50)
            first = item.fileID == 16 && item.blockCount == 1 && item.where == 1 && item.node == 1 &&
                    item.record == 1 && item.extentIndex == 0;
        if (item.startBlock == 52)
            second = item.fileID == 16 && item.blockCount == 2 && item.extentIndex == 1;
    }
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

// Nine one-block catalog extents: the ninth comes from an extents overflow
// record, and the last leaf node lies in it.
TEST(GetExtents, CatalogNodesAreFoundThroughItsOverflowExtents)
{
    TinyVolume v;
    v.totalBlocks = 96;
    v.extentsFile = {{2, 2}};
    v.catalogFile.clear();
    for (std::uint32_t k = 0; k < 9; ++k)
        v.catalogFile.push_back({10 + 2 * k, 1});
    v.overflow = {{4, 0, 8, {{26, 1}}}};
    v.recordsPerLeaf = 1;
    for (std::uint32_t id = 16; id < 23; ++id)
        v.files.push_back({id, {{40 + id, 1}}, {}});
    Engine e(v);
    ASSERT_EQ(e.volume->GetExtents(), 0) << e.out.Output();
    const HFSExtentArray& catalog = e.volume->mCatalogExtents;
    ASSERT_EQ(catalog.GetSize(), 10);
    EXPECT_EQ(catalog[8].startBlock, 26u);
    EXPECT_EQ(catalog[8].fileOffset, 8u);
    EXPECT_EQ(catalog[8].where, 1u);
    EXPECT_EQ(catalog[9].startBlock, 96u); // the sentinel
    EXPECT_EQ(catalog[9].fileOffset, 96u);
    EXPECT_EQ(e.volume->mCatalogTree->blockCount, 9u);
}

// 512-byte blocks and 4 KiB nodes: node 1 of the catalog begins in one
// extent and ends in the next.
TEST(GetExtents, NodeSpanningTwoExtentsIsReadFromBoth)
{
    TinyVolume v;
    v.blockSize = 512;
    v.totalBlocks = 200;
    v.allocationFile = {{3, 1}};
    v.extentsFile = {{4, 8}};
    v.catalogFile = {{12, 12}, {40, 4}};
    v.files = {{16, {{60, 3}}, {}}, {17, {{70, 1}}, {}}};
    Engine e(v);
    ASSERT_EQ(e.volume->GetExtents(), 0) << e.out.Output();
    EXPECT_EQ(e.volume->mExtents.GetSize(), 7);
}

TEST(GetExtents, AttributeForkExtentsCountAsUsed)
{
    TinyVolume v = TwoFiles();
    v.attributesFile = {{6, 2}};
    v.attributes = {{16, {{40, 2}}}};
    Engine e(v);
    ASSERT_EQ(e.volume->GetExtents(), 0) << e.out.Output();
    bool found = false;
    for (const HFSPlusArrayItem& item : e.volume->mExtents)
        found |= item.startBlock == 40 && item.blockCount == 2 && item.fileID == 16 && item.where == kWhereAttributes;
    EXPECT_TRUE(found);
    e.Take();
    EXPECT_EQ(e.volume->AnalyseBitmap(), 0) << e.out.Output();
    for (const HFSPlusArrayItem& run : e.volume->mBlankSpaces)
        EXPECT_FALSE(run.startBlock <= 40 && run.startBlock + run.blockCount > 40);
}

TEST(GetExtents, ProgressLinesComeEveryHundredLeafNodes)
{
    TinyVolume v;
    v.totalBlocks = 128;
    v.nodeSize = 512;
    v.catalogFile = {{3, 32}}; // 256 nodes
    v.recordsPerLeaf = 1;
    for (std::uint32_t id = 16; id < 16 + 250; ++id)
        v.files.push_back({id, {}, {}});
    Engine e(v);
    ASSERT_EQ(e.volume->GetExtents(), 0) << e.out.Output();
    std::vector<std::string> progress = LinesStartingWith(e.out.Output(), "PROGRESS,");
    EXPECT_EQ(progress, (std::vector<std::string>{"PROGRESS,Processing the catalog btree,100,251,100,1",
                                                  "PROGRESS,Processing the catalog btree,200,251,200,1"}));
}

// Each extent is checked against the furthest end so far: the third file lies
// inside the first one although it does not touch the second.
TEST(GetExtents, OverlapCheckFindsAnExtentInsideAnEarlierLargeOne)
{
    TinyVolume v;
    v.files = {{16, {{10, 10}}, {}}, {17, {{12, 2}}, {}}, {18, {{16, 1}}, {}}};
    Engine e(v);
    EXPECT_EQ(e.volume->GetExtents(), -1);
    std::vector<std::string> fatal = LinesStartingWith(e.out.Output(), "FATALDISKERROR:");
    EXPECT_EQ(fatal, (std::vector<std::string>{
                         "FATALDISKERROR: Overlapped extents found (extent 4 overlaps extent 3 by 2 blocks)",
                         "FATALDISKERROR: Overlapped extents found (extent 5 overlaps extent 3 by 1 blocks)"}));
    EXPECT_TRUE(LinesStartingWith(e.out.Output(), "SUCCESS:").empty());
}

TEST(GetExtents, PartialOverlapAndExtentEndingAtTheVolumeEnd)
{
    TinyVolume v;
    v.files = {{16, {{10, 5}}, {}}, {17, {{12, 5}}, {}}, {18, {{60, 4}}, {}}};
    Engine e(v);
    EXPECT_EQ(e.volume->GetExtents(), -1);
    std::vector<std::string> fatal = LinesStartingWith(e.out.Output(), "FATALDISKERROR:");
    EXPECT_EQ(fatal, (std::vector<std::string>{
                         "FATALDISKERROR: Overlapped extents found (extent 4 overlaps extent 3 by 3 blocks)",
                         "FATALDISKERROR: Oversized extent found (extent 5 overlaps the end of the volume by 0 blocks)"}));
}

struct DamageCase {
    const char* name;
    // Changes the built device; v is the volume it was built from.
    void (*damage)(device::MemoryDevice& d, const TinyVolume& v);
    std::string line; // the one fatal line GetExtents prints
};

TinyVolume ThreeLeaves()
{
    TinyVolume v = TwoFiles();
    v.files[1].data = {{50, 1}};
    v.files.push_back({18, {{40, 1}}, {}});
    v.recordsPerLeaf = 1; // root folder, 16, 17, 18 in nodes 1 to 4
    v.catalogFile = {{3, 5}};
    v.totalBlocks = 64;
    return v;
}

std::uint64_t CatalogNode(const TinyVolume& v, std::uint32_t n)
{
    return v.NodeOffset(v.catalogFile, n);
}

class ExtentsDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ExtentsDamage, EndsWithOneClearFatalLine)
{
    TinyVolume v = ThreeLeaves();
    auto d = v.Build();
    GetParam().damage(*d, v);
    Engine e(std::move(d));
    ASSERT_TRUE(e.volume->mHeaders.header.has_value()) << e.out.Output();
    e.Take();
    EXPECT_EQ(e.volume->GetExtents(), -1);
    std::vector<std::string> fatal = LinesStartingWith(e.out.Output(), "FATALDISKERROR:");
    EXPECT_EQ(fatal, std::vector<std::string>{GetParam().line});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtentsDamage,
    ::testing::Values(
        DamageCase{"nodeSizeNotPowerOfTwo",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put16(d, CatalogNode(v, 0) + 32, 3000); },
                   "FATALDISKERROR: Invalid catalog btree node size (3000)."},
        DamageCase{"nodeSizeTooSmall",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put16(d, CatalogNode(v, 0) + 32, 256); },
                   "FATALDISKERROR: Invalid catalog btree node size (256)."},
        DamageCase{"nodeLargerThanTheFile",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put16(d, CatalogNode(v, 0) + 32, 32768); },
                   "FATALDISKERROR: Invalid catalog btree root node."},
        DamageCase{"recordOffsetOutsideNode",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put16(d, CatalogNode(v, 2) + 4096 - 2, 0xFFF0); },
                   "FATALDISKERROR: Invalid catalog btree record 1 in node 2."},
        DamageCase{"recordEndBeforeStart",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put16(d, CatalogNode(v, 2) + 4096 - 4, 10); },
                   "FATALDISKERROR: Invalid catalog btree record 1 in node 2."},
        DamageCase{"tooManyRecords",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put16(d, CatalogNode(v, 3) + 10, 0xFFFF); },
                   "FATALDISKERROR: Invalid catalog btree record 1 in node 3."},
        // A node of no known kind in the leaf chain is passed over, its
        // records not counted: the count check names what is missing.
        DamageCase{"leafOfUnknownKind",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put16(d, CatalogNode(v, 3) + 8, 0x0501); },
                   "FATALDISKERROR: Catalog record count disagrees with the number of records found (4/3)."},
        DamageCase{"fileRecordCutShort",
                   [](device::MemoryDevice& d, const TinyVolume& v) {
                       // Record 1 of node 2 ends 100 bytes after its start.
                       std::uint64_t node = CatalogNode(v, 2);
                       Put16(d, node + 4096 - 4, static_cast<std::uint16_t>(Get16(d, node + 4096 - 2) + 100));
                   },
                   "FATALDISKERROR: Invalid catalog btree record 1 in node 2."},
        DamageCase{"firstLeafBeyondTree",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put32(d, CatalogNode(v, 0) + 24, 50); },
                   "FATALDISKERROR: Invalid catalog btree node. (50)"},
        DamageCase{"forwardLinkBeyondTree",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put32(d, CatalogNode(v, 2), 70000); },
                   "FATALDISKERROR: Invalid catalog btree node. (70000)"},
        DamageCase{"leafChainLoop",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put32(d, CatalogNode(v, 3), 1); },
                   "FATALDISKERROR: Invalid catalog btree leaf chain: node 1 is linked a second time."},
        DamageCase{"reverseLink",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put32(d, CatalogNode(v, 2) + 4, 3); },
                   "FATALDISKERROR: Invalid catalog btree reverse link in node - 2 (3,1)."},
        DamageCase{"depth",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put16(d, CatalogNode(v, 0) + 14, 2); },
                   "FATALDISKERROR: Invalid catalog btree depth information (2,1)."},
        DamageCase{"rootBeyondTree",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put32(d, CatalogNode(v, 0) + 16, 9); },
                   "FATALDISKERROR: Invalid catalog btree root node."},
        DamageCase{"catalogRecordCount",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put32(d, CatalogNode(v, 0) + 20, 5); },
                   "FATALDISKERROR: Catalog record count disagrees with the number of records found (5/4)."},
        DamageCase{"extentsRecordCount",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put32(d, v.BlockOffset(2) + 20, 1); },
                   "FATALDISKERROR: Extents record count disagrees with the number of records found (1/0)."},
        DamageCase{"extentsDepth",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put16(d, v.BlockOffset(2) + 14, 1); },
                   "FATALDISKERROR: Invalid extents btree depth information (1,0)."},
        DamageCase{"extentsRootUnreadable",
                   [](device::MemoryDevice& d, const TinyVolume& v) { Put32(d, v.BlockOffset(2) + 16, 5); },
                   "FATALDISKERROR: Invalid extents btree root node."},
        DamageCase{"extentsFileOutsideDevice",
                   [](device::MemoryDevice& d, const TinyVolume&) { Put32(d, 1024 + 192 + 16, 0x00FFFFFF); },
                   "FATALDISKERROR: Invalid extents btree."}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// The extents overflow tree has no reverse-link test; a leaf that links to
// itself still ends the walk.
TEST(GetExtents, ExtentsLeafChainLoopEnds)
{
    TinyVolume v = TwoFiles();
    v.extentsFile = {{2, 2}};
    v.catalogFile = {{40, 2}};
    v.overflow = {{16, 0, 3, {{50, 1}}}};
    auto d = v.Build();
    Put32(*d, v.BlockOffset(2) + 4096, 1); // node 1 links to itself
    Engine e(std::move(d));
    e.Take();
    EXPECT_EQ(e.volume->GetExtents(), -1);
    EXPECT_EQ(LinesStartingWith(e.out.Output(), "FATALDISKERROR:"),
              std::vector<std::string>{"FATALDISKERROR: Invalid extents btree leaf chain: node 1 is linked a second time."});
}

TEST(GetExtents, ShortReadOfANodeIsReported)
{
    TinyVolume v = ThreeLeaves();
    auto built = v.Build();
    // Cut the device inside catalog node 3.
    auto d = std::make_unique<device::MemoryDevice>(CatalogNode(v, 3) + 100);
    d->bytes().assign(built->bytes().begin(), built->bytes().begin() + static_cast<long>(d->size()));
    Engine e(std::move(d));
    ASSERT_TRUE(e.volume->mHeaders.header.has_value());
    e.Take();
    EXPECT_EQ(e.volume->GetExtents(), -1);
    EXPECT_EQ(LinesStartingWith(e.out.Output(), "FATALDISKERROR:"),
              std::vector<std::string>{"FATALDISKERROR: Invalid catalog btree node. (3)"});
}

TEST(Test, PrintsTheFirstDataExtentOfARecord)
{
    Engine e(TwoFiles());
    e.volume->GetExtents();
    e.Take();
    EXPECT_EQ(e.volume->Test(1, 2), 0);
    EXPECT_EQ(e.Take(), "Extent,16,10,2,0,0,1,2,0,0,0\n");
    e.volume->Test(9, 1); // no such node: nothing
    EXPECT_EQ(e.Take(), "");
    e.volume->Test(1, 4); // no such record
    EXPECT_EQ(LinesStartingWith(e.Take(), "FATALDISKERROR:").size(), 1u);
}

} // namespace
} // namespace korvane::extentor::test

namespace korvane::extentor::test {
namespace {

// A catalog whose header gives an unusable node size is not kept, so a later
// probe reads nothing through it.
TEST(GetExtents, RejectedTreeIsNotKept)
{
    TinyVolume v = ThreeLeaves();
    auto d = v.Build();
    Put16(*d, CatalogNode(v, 0) + 32, 0x3300);
    Engine e(std::move(d));
    EXPECT_EQ(e.volume->GetExtents(), -1);
    EXPECT_EQ(e.volume->mCatalogTree, nullptr);
    e.Take();
    EXPECT_EQ(e.volume->Test(1, 1), 0);
    EXPECT_EQ(e.out.Output(), "");
}

} // namespace
} // namespace korvane::extentor::test

namespace korvane::extentor::test {
namespace {

long IndexOf(const HFSExtentArray& table, std::uint32_t start)
{
    for (long i = 0; i < table.GetSize(); ++i)
        if (table[i].startBlock == start)
            return i;
    return -1;
}

TEST(UpdateAttributeExtent, RewritesTheRecordInTheAttributesTree)
{
    TinyVolume v = TwoFiles();
    v.attributesFile = {{6, 2}};
    v.attributes = {{16, {{40, 2}}}};
    Engine e(v);
    ASSERT_EQ(e.volume->GetExtents(), 0) << e.out.Output();
    long index = IndexOf(e.volume->mExtents, 40);
    ASSERT_GE(index, 0);
    EXPECT_EQ(e.volume->UpdateAttributeExtent(index, 45, 3), 0);

    // A fresh open of the same bytes finds the extent at its new place.
    auto copy = std::make_unique<device::MemoryDevice>(e.device->size());
    copy->bytes() = e.device->bytes();
    Engine again(std::move(copy));
    ASSERT_EQ(again.volume->GetExtents(), 0) << again.out.Output();
    long moved = IndexOf(again.volume->mExtents, 45);
    ASSERT_GE(moved, 0);
    EXPECT_EQ(again.volume->mExtents[moved].blockCount, 3u);
    EXPECT_EQ(again.volume->mExtents[moved].where, static_cast<std::uint32_t>(kWhereAttributes));
    EXPECT_EQ(IndexOf(again.volume->mExtents, 40), -1);

    // An extent that no attribute record holds is refused.
    e.Take();
    EXPECT_EQ(e.volume->UpdateAttributeExtent(IndexOf(e.volume->mExtents, 10), 45, 3), -1);
    EXPECT_EQ(LinesStartingWith(e.out.Output(), "FATALDISKERROR: Unable to find necessary information").size(), 1u);
}

TEST(UpdateAttributeExtent, AttributesFileExtentIsRepointed)
{
    TinyVolume v = TwoFiles();
    v.attributesFile = {{6, 2}};
    Engine e(v);
    ASSERT_EQ(e.volume->GetExtents(), 0);
    e.volume->UpdateAttributesFileExtent(6, 50, 2);
    EXPECT_EQ(e.volume->mAttributesExtents[0].startBlock, 50u);
    EXPECT_EQ(e.volume->mAttributesExtents[1].startBlock, 64u); // the sentinel stays
}

} // namespace
} // namespace korvane::extentor::test
