#include "HFSPlusBTree.h"

#include "BigEndian.h"
#include "VolumeLayout.h"

#include <algorithm>

namespace korvane::extentor {

using namespace layout;

HFSPlusBTree::HFSPlusBTree(unsigned long type, device::Device* device, std::uint64_t embeddedStart,
                           const std::uint8_t* header, HFSExtentArray* fileExtents)
    : mDevice(device),
      mEmbeddedStart(embeddedStart),
      mVolumeHeader(header),
      mCatalogExtents(fileExtents),
      mTreeType(static_cast<std::uint32_t>(type)),
      mNodeBuffer(8192)
{
    if (mTreeType != kExtentsTree && mCatalogExtents != nullptr) {
        for (const HFSPlusArrayItem& item : *mCatalogExtents)
            mBlockCount += item.blockCount;
    }
}

std::uint32_t HFSPlusBTree::BlockSize() const
{
    return GetU32(mVolumeHeader + vh::blockSize);
}

HFSPlusBTree::OpenResult HFSPlusBTree::Open(std::uint16_t* headerNodeSize)
{
    // The header record lies in the first bytes of node 0, whatever the node
    // size; one whole sector is read, as raw devices want.
    std::vector<Piece> pieces;
    std::uint8_t header[btree::kMinNodeSize] = {};
    static_assert(btree::kHeaderEnd <= btree::kMinNodeSize);
    if (!Locate(0, sizeof header, pieces))
        return kHeaderUnreadable;
    std::uint32_t done = 0;
    for (const Piece& piece : pieces) {
        if (!mDevice->read(piece.deviceOffset, header + done, piece.length))
            return kHeaderUnreadable;
        done += piece.length;
    }
    mTreeDepth = GetU16(header + btree::treeDepth);
    mRootNode = GetU32(header + btree::rootNode);
    mLeafRecords = GetU32(header + btree::leafRecords);
    mFirstLeafNode = GetU32(header + btree::firstLeafNode);
    mLastLeafNode = GetU32(header + btree::lastLeafNode);
    mMaxKeyLength = GetU16(header + btree::maxKeyLength);
    mTotalNodes = GetU32(header + btree::totalNodes) + 1;
    mFreeNodes = GetU32(header + btree::freeNodes);
    mClumpSize = GetU32(header + btree::clumpSize);
    mAttributes = GetU32(header + btree::attributes);
    std::uint16_t nodeSize = GetU16(header + btree::nodeSize);
    if (headerNodeSize != nullptr)
        *headerNodeSize = nodeSize;
    bool powerOfTwo = nodeSize != 0 && (nodeSize & (nodeSize - 1)) == 0;
    if (!powerOfTwo || nodeSize < btree::kMinNodeSize)
        return kBadNodeSize;
    mNodeSize = nodeSize;
    mNodeBuffer.assign(mNodeSize, 0);
    return kOpened;
}

bool HFSPlusBTree::MapFileBlock(std::uint64_t f, std::uint32_t& block, std::uint64_t& left) const
{
    std::uint64_t running = 0;
    auto take = [&](std::uint32_t start, std::uint32_t count) {
        if (f < running + count) {
            block = static_cast<std::uint32_t>(start + (f - running));
            left = running + count - f;
            return true;
        }
        running += count;
        return false;
    };
    if (mTreeType == kExtentsTree) {
        const std::uint8_t* forkData = mVolumeHeader + vh::extentsFile;
        for (unsigned k = 0; k < fork::kExtentCount; ++k) {
            if (take(GetU32(forkData + fork::StartBlock(k)), GetU32(forkData + fork::BlockCount(k))))
                return true;
        }
        return false;
    }
    if (mCatalogExtents == nullptr)
        return false;
    long entries = mCatalogExtents->GetSize() - 1; // the sentinel is not an extent of the file
    for (long i = 0; i < entries; ++i) {
        const HFSPlusArrayItem& item = (*mCatalogExtents)[i];
        if (take(item.startBlock, item.blockCount))
            return true;
    }
    return false;
}

bool HFSPlusBTree::Locate(std::uint64_t offset, std::uint32_t length, std::vector<Piece>& pieces) const
{
    pieces.clear();
    std::uint32_t blockSize = BlockSize();
    if (blockSize == 0)
        return false;
    std::uint64_t sectorsPerBlock = blockSize / kBlockBytes;
    // A node larger than a block may span two extents: each part is read
    // from the extent that holds it.
    while (length > 0) {
        std::uint64_t f = offset / blockSize;
        std::uint64_t r = offset - f * blockSize;
        std::uint32_t block = 0;
        std::uint64_t left = 0;
        if (!MapFileBlock(f, block, left))
            return false;
        std::uint64_t run = left * blockSize - r;
        std::uint32_t part = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, run));
        std::uint64_t sector = mEmbeddedStart + block * sectorsPerBlock;
        pieces.push_back({sector * kBlockBytes + r, part});
        offset += part;
        length -= part;
    }
    return true;
}

std::unique_ptr<BTreeNode> HFSPlusBTree::ReadNode(unsigned long n)
{
    if (n >= NodeCount() || mNodeSize > mNodeBuffer.size())
        return nullptr;
    std::vector<Piece> pieces;
    if (!Locate(static_cast<std::uint64_t>(n) * mNodeSize, mNodeSize, pieces))
        return nullptr;
    std::uint32_t done = 0;
    for (const Piece& piece : pieces) {
        if (!mDevice->read(piece.deviceOffset, mNodeBuffer.data() + done, piece.length))
            return nullptr;
        done += piece.length;
    }
    return std::make_unique<BTreeNode>(mNodeBuffer.data(), mNodeSize, mAttributes, n);
}

long HFSPlusBTree::WriteNode(unsigned long n)
{
    if (n >= NodeCount() || mNodeSize > mNodeBuffer.size())
        return -1;
    std::vector<Piece> pieces;
    if (!Locate(static_cast<std::uint64_t>(n) * mNodeSize, mNodeSize, pieces))
        return -1;
    std::uint32_t done = 0;
    for (const Piece& piece : pieces) {
        if (!mDevice->write(piece.deviceOffset, mNodeBuffer.data() + done, piece.length))
            return -1;
        done += piece.length;
    }
    return static_cast<long>(done);
}

} // namespace korvane::extentor
