// A view of the node that was read last into a tree's node buffer. Reading
// another node of the same tree overwrites what this view shows.
#pragma once

#include "HFSPlusBTreeNodeRec.h"

#include <cstdint>
#include <memory>

namespace korvane::extentor {

class BTreeNode {
public:
    BTreeNode(std::uint8_t* data, unsigned short nodeSize, unsigned long attributes, unsigned long nodeNumber);

    std::uint32_t fLink() const;
    std::uint32_t bLink() const;
    std::int8_t kind() const;
    std::uint8_t height() const;
    std::uint16_t numRecords() const;
    bool IsLeaf() const;

    // False when numRecords and the offset table at the node's end cannot
    // both fit into the node.
    bool RecordsFit() const;

    // Record j (1-based), or none when j is not a record of this node or its
    // offsets point outside the node's record area.
    std::unique_ptr<HFSPlusBTreeNodeRec> GetRecDataPtr(unsigned long j) const;

    std::uint8_t* mData;
    std::uint32_t mNodeNumber;
    unsigned short mNodeSize;
    std::uint8_t* mDescriptor;
    char mBigKeys;
};

} // namespace korvane::extentor
