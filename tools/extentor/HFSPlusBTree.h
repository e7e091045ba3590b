// One B-tree file of the volume (catalog, extents overflow or attributes)
// with its one node buffer. Nodes are found through the file's extents: the
// volume header's extentsFile fork for the extents overflow tree, a table of
// the file's extents in file order for the others.
#pragma once

#include "BTreeNode.h"
#include "HFSExtentArray.h"
#include "device/Device.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvane::extentor {

class HFSPlusBTree {
public:
    enum TreeType : unsigned long { kCatalogTree = 0, kExtentsTree = 1, kAttributesTree = 2 };
    enum OpenResult { kOpened = 0, kHeaderUnreadable = -1, kBadNodeSize = -2 };

    // header: the volume object's 512-byte header copy (not owned); fileExtents:
    // the tree file's extents sorted by fileOffset, the last entry a sentinel
    // (not owned; unused by the extents overflow tree).
    HFSPlusBTree(unsigned long type, device::Device* device, std::uint64_t embeddedStart, const std::uint8_t* header,
                 HFSExtentArray* fileExtents);
    virtual ~HFSPlusBTree() = default;

    // Reads the header record of node 0 and sizes the node buffer to the
    // tree's node size (a power of two from 512 to 32768), which it gives in
    // headerNodeSize whether accepted or not.
    OpenResult Open(std::uint16_t* headerNodeSize = nullptr);

    // Node n in the node buffer, as a new view; none when n lies beyond the
    // tree, a part of it lies in no extent of the tree file, or a read fails.
    std::unique_ptr<BTreeNode> ReadNode(unsigned long n);
    // Writes the node buffer as node n: the bytes written, or -1 (nothing is
    // written when a part of the node lies in no extent of the file).
    long WriteNode(unsigned long n);

    std::uint8_t* NodeBuffer() { return mNodeBuffer.data(); }
    // The nodes of the tree file (mTotalNodes is one more).
    std::uint32_t NodeCount() const { return mTotalNodes - 1u; }

    device::Device* mDevice;
    std::uint64_t mEmbeddedStart;
    const std::uint8_t* mVolumeHeader;
    HFSExtentArray* mCatalogExtents;
    std::uint32_t mTreeType;
    std::vector<std::uint8_t> mNodeBuffer;
    std::uint32_t mBlockCount = 0;
    std::uint32_t mRootNode = 0;
    std::uint32_t mLeafRecords = 0;
    std::uint32_t mFirstLeafNode = 0;
    std::uint32_t mLastLeafNode = 0;
    std::uint32_t mFreeNodes = 0;
    std::uint32_t mClumpSize = 0;
    std::uint32_t mTotalNodes = 0; // the header's totalNodes plus one
    std::uint32_t mAttributes = 0;
    std::uint16_t mTreeDepth = 0;
    std::uint16_t mNodeSize = 8192;
    std::uint16_t mMaxKeyLength = 0;

private:
    struct Piece {
        std::uint64_t deviceOffset;
        std::uint32_t length;
    };
    // The device pieces holding bytes [offset, offset + length) of the tree file.
    bool Locate(std::uint64_t offset, std::uint32_t length, std::vector<Piece>& pieces) const;
    // The device block of file block f and the blocks left in its extent.
    bool MapFileBlock(std::uint64_t f, std::uint32_t& block, std::uint64_t& left) const;
    std::uint32_t BlockSize() const;
};

} // namespace korvane::extentor
