// The extended attributes of a file: small ones inline in the attributes
// B-tree, large ones in extents that fork data and extents records of that
// tree describe. Those extents are in use like any file's, and a move of one
// rewrites the record that holds it.
#include "HFSPlus.h"

#include "BigEndian.h"
#include "VolumeLayout.h"

namespace korvane::extentor {

using namespace layout;

namespace {

int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

// Where the extent record of an attributes record begins, after its key;
// 0 for a record without extents (inline data) or too short for its kind.
unsigned AttributeExtentsOffset(const HFSPlusBTreeNodeRec& record)
{
    if (!record.HasData(4))
        return 0;
    std::uint32_t type = GetU32(record.Data());
    if (type == attribute::kForkData)
        return attribute::forkExtents;
    if (type == attribute::kExtents)
        return attribute::extentsExtents;
    return 0;
}

} // namespace

// Large extended attributes keep their data in extents that fork data and
// extents records of the attributes tree describe. Their blocks are in use
// like any file's.
int HFSPlus::WalkAttributesTree()
{
    if (ForkStart(kWhereAttributesFile, 0) == 0 || ForkCount(kWhereAttributesFile, 0) == 0)
        return 0; // the volume has no attributes file
    if (OpenTree(mAttributesTree, HFSPlusBTree::kAttributesTree, &mAttributesExtents, "attributes") != 0)
        return -1;
    auto leaf = [&](BTreeNode& node, HFSPlusBTreeNodeRec& record, std::uint32_t j) {
        if (!record.HasData(4) || record.mKeyLength < attribute::keyFileID + 4)
            return -1;
        unsigned extents = AttributeExtentsOffset(record);
        if (extents == 0)
            return 0; // inline data
        if (!record.HasData(extents + fork::kRecordBytes))
            return -1;
        std::uint32_t fileID = GetU32(record.mRecord + attribute::keyFileID);
        const std::uint8_t* data = record.Data() + extents;
        for (unsigned k = 0; k < fork::kExtentCount; ++k) {
            const std::uint8_t* descriptor = data + fork::kDescriptorBytes * k;
            if (GetU32(descriptor) != 0)
                AddExtent(fileID, GetU32(descriptor), GetU32(descriptor + 4), kDataFork, k, node.mNodeNumber, j,
                          kWhereAttributes, 0, mExtents);
        }
        return 0;
    };
    std::uint32_t recordsFound = 0;
    return WalkLeaves(*mAttributesTree, "attributes", false, false, leaf, recordsFound);
}

int HFSPlus::UpdateAttributeExtent(long index, std::uint32_t newStart, std::uint32_t newCount)
{
    if (index < 0 || index >= mExtents.GetSize() || !mAttributesTree)
        return -1;
    const HFSPlusArrayItem& item = mExtents[index];
    std::unique_ptr<BTreeNode> node = item.where == kWhereAttributes ? mAttributesTree->ReadNode(item.node) : nullptr;
    std::unique_ptr<HFSPlusBTreeNodeRec> record = node ? node->GetRecDataPtr(item.record) : nullptr;
    unsigned extents = record ? AttributeExtentsOffset(*record) : 0;
    if (extents == 0 || !record->HasData(extents + fork::kRecordBytes) || item.extentIndex >= fork::kExtentCount) {
        mOut.Line("FATALDISKERROR: Unable to find necessary information from the btree (%d,%d,%d)",
                  static_cast<int>(index), Signed(newStart), Signed(item.where));
        return -1;
    }
    std::uint8_t* descriptor = record->Data() + extents + fork::kDescriptorBytes * item.extentIndex;
    PutU32(descriptor, newStart);
    PutU32(descriptor + 4, newCount);
    return mAttributesTree->WriteNode(item.node) < 0 ? -1 : 0;
}

void HFSPlus::UpdateAttributesFileExtent(std::uint32_t oldStart, std::uint32_t newStart, std::uint32_t newCount)
{
    long entries = mAttributesExtents.GetSize() - 1; // not the sentinel
    for (long i = 0; i < entries; ++i) {
        HFSPlusArrayItem& item = mAttributesExtents[i];
        if (item.startBlock == oldStart) {
            item.startBlock = newStart;
            item.blockCount = newCount;
            return;
        }
    }
}

} // namespace korvane::extentor
