// The extended attributes of a file: small ones inline in the attributes
// B-tree, large ones in extents that fork data and extents records of that
// tree describe. Those extents are in use like any file's, and a move of one
// rewrites the record that holds it.
#include "HFSPlus.h"

#include "VolumeLayout.h"
#include "hfsplus/AttributesFormat.h"
#include "hfsplus/BigEndian.h"

namespace korvane::extentor {

using namespace layout;

namespace {

int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

// Where the extent record of an attributes record's data begins; 0 for a
// record without extents (inline data) or too short for its kind.
unsigned AttributeExtentsOffset(std::span<const std::byte> data)
{
    if (data.size() < 4)
        return 0;
    std::uint32_t type = hfsplus::load32(data, 0);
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
    if (OpenTree(mAttributesTree, &mAttributesExtents, "attributes") != 0)
        return -1;
    auto leaf = [&](std::uint32_t node, std::span<const std::byte> record, std::uint32_t j) {
        std::span<const std::byte> data = RecordData(record);
        if (data.size() < 4 || hfsplus::load16(record, 0) < attribute::keyFileID + 4)
            return -1;
        unsigned extents = AttributeExtentsOffset(data);
        if (extents == 0)
            return 0; // inline data
        if (data.size() < extents + fork::kRecordBytes)
            return -1;
        std::uint32_t fileID = hfsplus::load32(record, attribute::keyFileID);
        auto descriptors = hfsplus::loadStruct<hfsplus::HFSPlusExtentRecord>(data, extents);
        for (unsigned k = 0; k < fork::kExtentCount; ++k) {
            const hfsplus::HFSPlusExtentDescriptor& descriptor = descriptors.extents[k];
            if (descriptor.startBlock.get() != 0)
                AddExtent(fileID, descriptor.startBlock, descriptor.blockCount, kDataFork, k, node, j,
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
    Tree& tree = *mAttributesTree;
    SyncTreeFork(tree);
    // The descriptor's place in the record, when the record holds it.
    auto descriptorAt = [&](std::span<const std::byte> record) -> std::size_t {
        std::span<const std::byte> data = RecordData(record);
        unsigned extents = AttributeExtentsOffset(data);
        if (extents == 0 || data.size() < extents + fork::kRecordBytes || item.extentIndex >= fork::kExtentCount)
            return 0;
        return record.size() - data.size() + extents + fork::kDescriptorBytes * item.extentIndex;
    };
    hfsplus::BTreeNode node;
    bool found = item.where == kWhereAttributes && item.record >= 1 && tree.nodes.inspect(item.node, &node) &&
                 node.sound(item.record - 1) && descriptorAt(node.record(item.record - 1)) != 0;
    if (!found) {
        mOut.Line("FATALDISKERROR: Unable to find necessary information from the btree (%d,%d,%d)",
                  static_cast<int>(index), Signed(newStart), Signed(item.where));
        return -1;
    }
    hfsplus::HFSPlusExtentDescriptor moved {};
    moved.startBlock = newStart;
    moved.blockCount = newCount;
    Status changed = tree.nodes.editRecord(item.node, item.record - 1, [&](std::span<std::byte> record) {
        std::size_t at = descriptorAt(record);
        if (at == 0)
            return Status::failure("the attribute record no longer holds the extent");
        hfsplus::storeStruct(record, at, moved);
        return Status::success();
    });
    if (!changed || !tree.nodes.write()) {
        tree.nodes.discard();
        return -1;
    }
    return 0;
}

void HFSPlus::UpdateAttributesFileExtent(std::uint32_t oldStart, std::uint32_t newStart, std::uint32_t newCount)
{
    long entries = mAttributesExtents.GetSize() - 1; // not the sentinel
    for (long i = 0; i < entries; ++i) {
        HFSPlusArrayItem& item = mAttributesExtents[i];
        if (item.startBlock == oldStart) {
            item.startBlock = newStart;
            item.blockCount = newCount;
            break;
        }
    }
    if (mAttributesTree)
        SyncTreeFork(*mAttributesTree);
}

} // namespace korvane::extentor
