// Builds a whole B-tree file from leaf records given in key order: node 0
// the header node, then the leaf nodes, then each index level up to the root,
// then map nodes when the header node's map record cannot cover every node.
// Nodes of one level are linked both ways, as in trees grown by insertion.
#pragma once

#include "BTreeFormat.h"
#include "device/Status.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane::hfsplus {

struct BTreeSpec {
    std::uint32_t nodeSize = 4096;
    std::uint16_t maxKeyLength = 0;
    bool bigKeys = true;           // u16 key lengths (every HFS Plus tree)
    bool variableIndexKeys = true; // index keys as long as the leaf keys; else padded to maxKeyLength
    std::uint8_t btreeType = 0;
    std::uint8_t keyCompareType = 0;
    std::uint32_t clumpSize = 0;
    // Leaf nodes are filled to this many bytes at most (0: the whole node),
    // which leaves room the way a tree grown by insertion does.
    std::uint32_t leafFillBytes = 0;
};

struct BTreeShape {
    std::uint32_t totalNodes = 0;
    std::uint32_t usedNodes = 0;
    std::uint32_t leafNodes = 0;
    std::uint32_t indexNodes = 0;
    std::uint32_t mapNodes = 0;
    std::uint16_t depth = 0;
    std::uint32_t rootNode = 0;
};

class BTreeWriter {
public:
    explicit BTreeWriter(BTreeSpec spec) : spec_(spec) {}

    // Nodes a tree of these records needs, map nodes aside (they depend on
    // the file's size): usedNodes counts the header, leaf and index nodes.
    Status plan(const std::vector<std::vector<std::byte>>& records, BTreeShape* shape) const;
    // The file's node count: at least minimumNodes, a multiple of
    // granularity, and room for every node the records and maps need.
    Status totalNodesFor(const std::vector<std::vector<std::byte>>& records, std::uint32_t minimumNodes,
                         std::uint32_t granularity, std::uint32_t* totalNodes) const;
    // Writes the tree into file, which holds totalNodes x nodeSize bytes.
    // The records must be in key order; each is a key followed by its data.
    Status write(const std::vector<std::vector<std::byte>>& records, std::uint32_t totalNodes,
                 std::span<std::byte> file, BTreeShape* shape) const;

    // Map nodes needed for a file of totalNodes nodes.
    std::uint32_t mapNodesFor(std::uint32_t totalNodes) const;

private:
    struct Level {
        std::vector<std::uint32_t> firstRecord; // index of each node's first record (into its level's inputs)
        std::vector<std::uint32_t> recordCount;
    };
    // Splits records of the given sizes into nodes.
    Status pack(const std::vector<std::size_t>& sizes, std::size_t limit, Level* level) const;
    std::vector<std::byte> indexKey(std::span<const std::byte> record) const;
    Status levels(const std::vector<std::vector<std::byte>>& records, std::vector<Level>* out,
                  std::vector<std::vector<std::vector<std::byte>>>* indexKeys) const;

    BTreeSpec spec_;
};

} // namespace korvane::hfsplus
