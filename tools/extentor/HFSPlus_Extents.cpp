// Building the extent table: the volume header's forks, the extents overflow
// tree, the catalog tree and the attributes tree, then the sort and the
// overlap check.
#include "HFSPlus.h"

#include "BigEndian.h"
#include "VolumeLayout.h"

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_set>

namespace korvane::extentor {

using namespace layout;

namespace {

int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

// Remembers the nodes of one leaf-chain walk, so that a chain that leads
// back to a node already seen ends the walk instead of running forever.
class ChainGuard {
public:
    bool FirstVisit(std::uint32_t node) { return mSeen.insert(node).second; }

private:
    std::unordered_set<std::uint32_t> mSeen;
};

} // namespace

void HFSPlus::AddExtent(std::uint32_t fileID, std::uint32_t startBlock, std::uint32_t blockCount, std::uint32_t fork,
                        std::uint32_t extentIndex, std::uint32_t node, std::uint32_t record, std::uint32_t where,
                        std::uint32_t fileOffset, HFSExtentArray& table)
{
    HFSPlusArrayItem item;
    SetExtent(item, fileID, startBlock, blockCount, fork, extentIndex, node, record, where, fileOffset);
    table.Add(item);
}

void HFSPlus::AddHeaderForks()
{
    std::uint32_t catalogOffset = 0;
    std::uint32_t attributesOffset = 0;
    for (std::uint32_t where = kWhereAllocationFile; where <= kWhereStartupFile; ++where) {
        std::uint64_t held = 0;
        for (unsigned i = 0; i < fork::kExtentCount; ++i)
            held += ForkStart(where, i) != 0 ? ForkCount(where, i) : 0;
        mForkClaims.push_back({FileOfHeaderFork(where), kDataFork,
                               Header32(vh::ForkOffset(where) + fork::totalBlocks), held});
    }
    for (unsigned i = 0; i < fork::kExtentCount; ++i) {
        for (std::uint32_t where = kWhereAllocationFile; where <= kWhereStartupFile; ++where) {
            std::uint32_t start = ForkStart(where, i);
            std::uint32_t count = ForkCount(where, i);
            if (start == 0)
                continue;
            AddExtent(where, start, count, kDataFork, i, 0, 0, where, 0, mExtents);
            if (where == kWhereCatalogFile) {
                AddExtent(where, start, count, kDataFork, i, 0, 0, where, catalogOffset, mCatalogExtents);
                catalogOffset += count;
            } else if (where == kWhereAttributesFile) {
                AddExtent(where, start, count, kDataFork, i, 0, 0, where, attributesOffset, mAttributesExtents);
                attributesOffset += count;
            }
        }
    }
}

int HFSPlus::OpenTree(std::unique_ptr<HFSPlusBTree>& tree, unsigned long type, HFSExtentArray* fileExtents,
                      const char* name)
{
    // A tree whose header cannot be used is not kept: later operations see no tree.
    tree = std::make_unique<HFSPlusBTree>(type, mDevice, mHeaders.embeddedStart, HeaderBytes(), fileExtents);
    std::uint16_t nodeSize = 0;
    HFSPlusBTree::OpenResult result = tree->Open(&nodeSize);
    if (result == HFSPlusBTree::kOpened)
        return 0;
    if (result == HFSPlusBTree::kBadNodeSize)
        mOut.Line("FATALDISKERROR: Invalid %s btree node size (%d).", name, static_cast<int>(nodeSize));
    else
        mOut.Line("FATALDISKERROR: Invalid %s btree.", name);
    tree.reset();
    return -1;
}

int HFSPlus::WalkLeaves(HFSPlusBTree& tree, const char* name, bool checkBackLinks, bool progress,
                        const LeafRecord& leaf, std::uint32_t& recordsFound)
{
    recordsFound = 0;
    std::uint32_t leafNodes = 0;
    bool first = true;
    std::uint32_t previous = 0;
    ChainGuard guard;
    std::uint32_t n = tree.mFirstLeafNode;
    do {
        if (!guard.FirstVisit(n)) {
            mOut.Line("FATALDISKERROR: Invalid %s btree leaf chain: node %d is linked a second time.", name, Signed(n));
            return -1;
        }
        std::unique_ptr<BTreeNode> node = tree.ReadNode(n);
        if (!node) {
            mOut.Line("FATALDISKERROR: Invalid %s btree node. (%d)", name, Signed(n));
            return -1;
        }
        if (checkBackLinks && !first && node->bLink() != previous) {
            mOut.Line("FATALDISKERROR: Invalid %s btree reverse link in node - %d (%d,%d).", name, Signed(n),
                      Signed(node->bLink()), Signed(previous));
            return -1;
        }
        if (node->IsLeaf()) {
            ++leafNodes;
            std::uint16_t records = node->numRecords();
            recordsFound += records;
            if (progress && leafNodes % 100 == 0)
                mOut.Line("PROGRESS,Processing the %s btree,%d,%d,%d,%d", name, Signed(recordsFound),
                          Signed(tree.mLeafRecords), Signed(n), records);
            for (unsigned long j = 1; j <= records; ++j) {
                std::unique_ptr<HFSPlusBTreeNodeRec> record = node->GetRecDataPtr(j);
                int result = record ? leaf(*node, *record, static_cast<std::uint32_t>(j)) : -1;
                if (result < 0) {
                    mOut.Line("FATALDISKERROR: Invalid %s btree record %d in node %d.", name, static_cast<int>(j),
                              Signed(n));
                    return -1;
                }
            }
        }
        first = false;
        previous = n;
        n = node->fLink();
    } while (n != 0);

    if (tree.mLeafRecords != recordsFound) {
        mOut.Line("FATALDISKERROR: %c%s record count disagrees with the number of records found (%d/%d).",
                  name[0] - 'a' + 'A', name + 1, Signed(tree.mLeafRecords), Signed(recordsFound));
        return -1;
    }
    return 0;
}

int HFSPlus::CheckRoot(HFSPlusBTree& tree, const char* name)
{
    std::unique_ptr<BTreeNode> root = tree.ReadNode(tree.mRootNode);
    if (!root) {
        mOut.Line("FATALDISKERROR: Invalid %s btree root node.", name);
        return -1;
    }
    if (tree.mTreeDepth != root->height()) {
        mOut.Line("FATALDISKERROR: Invalid %s btree depth information (%d,%d).", name, tree.mTreeDepth, root->height());
        return -1;
    }
    return 0;
}

int HFSPlus::WalkExtentsTree()
{
    if (OpenTree(mExtentsTree, HFSPlusBTree::kExtentsTree, nullptr, "extents") != 0)
        return -1;
    HFSPlusBTree& tree = *mExtentsTree;
    if (CheckRoot(tree, "extents") != 0)
        return -1;

    std::uint32_t catalogOffset = 0;
    std::uint32_t attributesOffset = 0;
    std::map<std::uint64_t, std::uint64_t> overflowHeld;
    auto leaf = [&](BTreeNode& node, HFSPlusBTreeNodeRec& record, std::uint32_t j) {
        if (record.GetHFSPlusExtentKey() != 0)
            return -1;
        if (GetU16(record.mExtentKey + extentkey::keyLength) != extentkey::kKeyLength)
            return 0; // counted, not read
        if (record.GetHFSPlusExtentFileRecord() != 0)
            return -1;
        std::uint32_t fileID = GetU32(record.mExtentKey + extentkey::fileID);
        std::uint32_t forkType = record.mExtentKey[extentkey::forkType];
        std::uint32_t keyStart = GetU32(record.mExtentKey + extentkey::startBlock);
        // The catalog and attributes files find their nodes through these.
        HFSExtentArray* fileTable = nullptr;
        std::uint32_t* offset = nullptr;
        if (fileID == kCatalogFileID)
            fileTable = &mCatalogExtents, offset = &catalogOffset;
        else if (fileID == kAttributesFileID)
            fileTable = &mAttributesExtents, offset = &attributesOffset;
        if (offset != nullptr)
            *offset = keyStart;
        for (unsigned k = 0; k < fork::kExtentCount; ++k) {
            std::uint32_t start = GetU32(record.mExtentRecord + fork::kDescriptorBytes * k);
            std::uint32_t count = GetU32(record.mExtentRecord + fork::kDescriptorBytes * k + 4);
            if (start == 0)
                continue;
            overflowHeld[std::uint64_t(fileID) << 8 | forkType] += count;
            AddExtent(fileID, start, count, forkType, k, node.mNodeNumber, j, kWhereExtents, 0, mExtents);
            if (fileTable != nullptr) {
                AddExtent(fileID, start, count, forkType, k, node.mNodeNumber, j, kWhereExtents, *offset, *fileTable);
                *offset += count;
            }
        }
        return 0;
    };
    std::uint32_t recordsFound = 0;
    int result = WalkLeaves(tree, "extents", false, true, leaf, recordsFound);
    mOverflowHeld = std::move(overflowHeld);

    std::uint32_t totalBlocks = TotalBlocks();
    AddExtent(kCatalogFileID, totalBlocks, 0, 0, 0, 0, 0, 0, totalBlocks, mCatalogExtents);
    mCatalogExtents.sedgesort2(mCatalogExtents.GetSize());
    AddExtent(kAttributesFileID, totalBlocks, 0, 0, 0, 0, 0, 0, totalBlocks, mAttributesExtents);
    mAttributesExtents.sedgesort2(mAttributesExtents.GetSize());
    return result;
}

int HFSPlus::WalkCatalogTree()
{
    if (OpenTree(mCatalogTree, HFSPlusBTree::kCatalogTree, &mCatalogExtents, "catalog") != 0)
        return -1;
    HFSPlusBTree& tree = *mCatalogTree;
    mOut.Line("mBlockCount=%d", Signed(tree.mBlockCount));
    mOut.Line("mRootNode=%d", Signed(tree.mRootNode));
    mOut.Line("mLeafRecords=%d", Signed(tree.mLeafRecords));
    mOut.Line("mFirstLeafNode=%d", Signed(tree.mFirstLeafNode));
    mOut.Line("mLastLeafNode=%d", Signed(tree.mLastLeafNode));
    mOut.Line("mFreeNodes=%d", Signed(tree.mFreeNodes));
    mOut.Line("mClumpSize=%d", Signed(tree.mClumpSize));
    mOut.Line("mTotalNodes=%d", Signed(tree.mTotalNodes));
    mOut.Line("mAttributes=%d", Signed(tree.mAttributes));
    mOut.Line("mTreeDepth=%d", tree.mTreeDepth);
    mOut.Line("mNodeSize=%d", tree.mNodeSize);
    mOut.Line("mMaxKeyLength=%d", tree.mMaxKeyLength);
    if (CheckRoot(tree, "catalog") != 0)
        return -1;

    auto leaf = [&](BTreeNode& node, HFSPlusBTreeNodeRec& record, std::uint32_t j) {
        if (!record.HasData(2))
            return -1;
        if (record.mRecordType != catalog::kFileRecord)
            return 0;
        if (record.GetHFSPlusCatalogFileRecord() != 0)
            return -1;
        const std::uint8_t* file = record.mCatalogFile;
        std::uint32_t fileID = GetU32(file + catalog::fileID);
        for (unsigned forkIndex = 0; forkIndex < 2; ++forkIndex) {
            unsigned extents = forkIndex == 0 ? catalog::dataExtents : catalog::resourceExtents;
            std::uint32_t forkType = forkIndex == 0 ? kDataFork : kResourceFork;
            std::uint64_t held = 0;
            for (unsigned k = 0; k < fork::kExtentCount; ++k) {
                const std::uint8_t* descriptor = file + extents + fork::kDescriptorBytes * k;
                if (GetU32(descriptor) != 0) {
                    AddExtent(fileID, GetU32(descriptor), GetU32(descriptor + 4), forkType, k, node.mNodeNumber, j,
                              kWhereCatalog, 0, mExtents);
                    held += GetU32(descriptor + 4);
                }
            }
            mForkClaims.push_back({fileID, forkType, GetU32(file + extents - fork::extents + fork::totalBlocks), held});
        }
        return 0;
    };
    std::uint32_t recordsFound = 0;
    return WalkLeaves(tree, "catalog", true, true, leaf, recordsFound);
}

// Each extent is compared with the furthest end reached by any extent before
// it, so an extent that lies inside an earlier large one is found too.
int HFSPlus::CheckExtentTable()
{
    std::uint32_t totalBlocks = TotalBlocks();
    bool found = false;
    std::uint64_t end = 0;
    long endIndex = 0;
    long entries = mExtents.GetSize() - 1; // the sentinel is not examined
    for (long i = 0; i < entries; ++i) {
        const HFSPlusArrayItem& item = mExtents[i];
        // A descriptor of no blocks holds nothing, whatever its start.
        if (item.blockCount == 0)
            continue;
        std::uint64_t itemEnd = std::uint64_t(item.startBlock) + item.blockCount;
        if (end > item.startBlock) {
            std::uint64_t overlap = (itemEnd < end ? itemEnd : end) - item.startBlock;
            mOut.Line("FATALDISKERROR: Overlapped extents found (extent %d overlaps extent %d by %d blocks)",
                      static_cast<int>(i), static_cast<int>(endIndex), Signed(static_cast<std::uint32_t>(overlap)));
            found = true;
        }
        if (itemEnd >= totalBlocks) {
            mOut.Line("FATALDISKERROR: Oversized extent found (extent %d overlaps the end of the volume by %d blocks)",
                      static_cast<int>(i), Signed(static_cast<std::uint32_t>(itemEnd - totalBlocks)));
            found = true;
        }
        if (itemEnd > end) {
            end = itemEnd;
            endIndex = i;
        }
    }
    if (found)
        return -1;
    mOut.Line("SUCCESS: Btree Array Size=%d", static_cast<int>(mExtents.GetSize()));
    return 0;
}

std::uint32_t HFSPlus::FileOfHeaderFork(std::uint32_t where)
{
    constexpr std::uint32_t kFileOfFork[] = {kAllocationFileID, kExtentsFileID, kCatalogFileID, kAttributesFileID,
                                             kStartupFileID};
    return where >= kWhereAllocationFile && where <= kWhereStartupFile ? kFileOfFork[where - kWhereAllocationFile] : 0;
}

void HFSPlus::ForgetClaimedBlocks(const HFSPlusArrayItem& item, std::uint64_t blocks)
{
    std::uint32_t fileID = item.where == kWhereCatalog || item.where == kWhereExtents ? item.fileID
                                                                                      : FileOfHeaderFork(item.where);
    for (ForkClaim& claim : mForkClaims) {
        if (claim.fileID == fileID && claim.fork == item.fork) {
            claim.claimed -= std::min(claim.claimed, blocks);
            return;
        }
    }
}

int HFSPlus::CheckForkTotals()
{
    for (const ForkClaim& claim : mForkClaims) {
        auto more = mOverflowHeld.find(std::uint64_t(claim.fileID) << 8 | claim.fork);
        std::uint64_t held = claim.held + (more != mOverflowHeld.end() ? more->second : 0);
        if (held < claim.claimed) {
            mOut.Line("FATALDISKERROR: The %s fork of file %d claims %lld blocks, but its extents hold %lld; the "
                      "blocks it is missing cannot be told from free ones.", claim.fork == kDataFork ? "data" : "resource",
                      Signed(claim.fileID), static_cast<long long>(claim.claimed), static_cast<long long>(held));
            return -1;
        }
    }
    return 0;
}

int HFSPlus::GetExtents()
{
    if (!mHeaders.header)
        return -1;
    mForkClaims.clear();
    mOverflowHeld.clear();
    AddHeaderForks();
    mOut.Line("GetExtents, got basics");
    if (WalkExtentsTree() != 0)
        return -1;
    if (WalkCatalogTree() != 0)
        return -1;
    if (WalkAttributesTree() != 0)
        return -1;
    std::uint32_t totalBlocks = TotalBlocks();
    AddExtent(0, totalBlocks, 0, 0, 0, 0, 0, 0, 0, mExtents);
    mExtents.sedgesort(mExtents.GetSize());
    mExtentsComplete = true;
    return CheckExtentTable();
}

} // namespace korvane::extentor
