// Reads a B-tree file through its fork: the header node, any node by number,
// and the records of every leaf node in key order. Damaged trees give a
// failure: node numbers past the file, nodes of the wrong kind or height,
// broken or looping sibling links, and index nodes whose children do not
// fit are all caught, so a walk always ends.
#pragma once

#include "BTreeFormat.h"
#include "BTreeNode.h"
#include "ForkMap.h"
#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace korvane::hfsplus {

struct BTreeCounts {
    std::uint32_t leafNodes = 0;
    std::uint32_t indexNodes = 0;
    std::uint32_t leafRecords = 0;
    std::uint16_t depth = 0;
};

class BTreeReader {
public:
    BTreeReader() = default;
    // Reads and checks the header node of the tree held by fork.
    static Status open(device::Device& device, ForkMap fork, BTreeReader* out);
    // The same over a node image in memory (node 0 first), for tests and
    // fuzzing of the readers alone.
    static Status parseHeader(std::span<const std::byte> headerNode, std::uint64_t fileBytes, BTHeaderRec* out);

    const BTHeaderRec& header() const { return header_; }
    std::uint32_t nodeSize() const { return nodeSize_; }
    bool bigKeys() const { return (header_.attributes.get() & kBTBigKeysMask) != 0; }

    // Reads node number into buffer and parses it.
    Status readNode(std::uint32_t number, std::vector<std::byte>& buffer, BTreeNode* node) const;
    // Writes a whole node (nodeSize bytes) as node number, after checking
    // that it parses.
    Status writeNode(std::uint32_t number, std::span<const std::byte> bytes) const;

    // Calls visit for each leaf record, following the leaf chain from the
    // first leaf node. visit returns false to stop early.
    using Visitor = std::function<bool(const KeyedRecord& record, std::uint32_t node, std::uint16_t index)>;
    Status forEachLeafRecord(const Visitor& visit) const;

    // The node map: one entry per node, true where the map marks it used
    // (nodes past what the map records count as used), and the map nodes
    // in chain order. Fails on a map chain that loops or holds a node that
    // is not a map node.
    [[nodiscard]] Status readMap(std::vector<bool>* used, std::vector<std::uint32_t>* mapNodes) const;

    // Walks the tree from its root: heights fall by one per level, every
    // index record points at a node of the next level, each node is
    // reached once, and the counts agree with the header.
    Status verify(BTreeCounts* counts) const;

private:
    device::Device* device_ = nullptr;
    ForkMap fork_;
    BTHeaderRec header_ {};
    std::uint32_t nodeSize_ = 0;
    std::uint32_t totalNodes_ = 0;
};

} // namespace korvane::hfsplus
