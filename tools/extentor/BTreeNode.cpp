#include "BTreeNode.h"

#include "BigEndian.h"
#include "VolumeLayout.h"

namespace korvane::extentor {

using namespace layout;

BTreeNode::BTreeNode(std::uint8_t* data, unsigned short nodeSize, unsigned long attributes, unsigned long nodeNumber)
    : mData(data),
      mNodeNumber(static_cast<std::uint32_t>(nodeNumber)),
      mNodeSize(nodeSize),
      mDescriptor(data),
      mBigKeys((attributes & btree::kBigKeysMask) != 0 ? 1 : 0)
{
}

std::uint32_t BTreeNode::fLink() const
{
    return GetU32(mDescriptor + btree::fLink);
}

std::uint32_t BTreeNode::bLink() const
{
    return GetU32(mDescriptor + btree::bLink);
}

std::int8_t BTreeNode::kind() const
{
    return static_cast<std::int8_t>(mDescriptor[btree::kind]);
}

std::uint8_t BTreeNode::height() const
{
    return mDescriptor[btree::height];
}

std::uint16_t BTreeNode::numRecords() const
{
    return GetU16(mDescriptor + btree::numRecords);
}

bool BTreeNode::IsLeaf() const
{
    return kind() == btree::kLeafNode;
}

bool BTreeNode::RecordsFit() const
{
    // numRecords offsets plus the one of the free space.
    unsigned long table = 2ul * (numRecords() + 1ul);
    return btree::kDescriptorBytes + table <= mNodeSize;
}

std::unique_ptr<HFSPlusBTreeNodeRec> BTreeNode::GetRecDataPtr(unsigned long j) const
{
    if (j < 1 || j > numRecords() || !RecordsFit())
        return nullptr;
    unsigned long tableStart = mNodeSize - 2ul * (numRecords() + 1ul);
    unsigned long start = GetU16(mData + mNodeSize - 2 * j);
    unsigned long end = GetU16(mData + mNodeSize - 2 * j - 2);
    if (start < btree::kDescriptorBytes || end < start || end > tableStart)
        return nullptr;
    return std::make_unique<HFSPlusBTreeNodeRec>(mData + start, end - start, mBigKeys);
}

} // namespace korvane::extentor
