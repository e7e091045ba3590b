// Checks the structure of one B-tree file and gathers its leaf records: the
// header record, every node's descriptor, kind and height, the sibling links
// of each level, the order and length of the keys, the index keys against
// their children, the record counts and the node map, and that every node
// the map marks free holds nothing but zeros. Each fault found is
// reported as a finding; a tree with any of them is marked damaged, and its
// records are then also gathered from the used leaf nodes the walk did not
// reach, so that a rebuild loses as little as it can.
#pragma once

#include "BTreeFile.h"
#include "CheckFindings.h"
#include "ForkMap.h"
#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace korvane::hfsplus {

struct TreeCheckResult {
    bool opened = false;  // the header node could be read
    bool damaged = false; // a structural finding: only a rebuild mends it
    bool lost = false;    // some records could not be read: what they own is unknown
    BTHeaderRec header {};
    ForkMap fork;
    // Every leaf record that could be read, in key order, no key twice
    // (of a sound tree walked with a record sink: none, the sink had them).
    std::vector<std::vector<std::byte>> records;
    // Nodes the map marks free, that nothing reaches, that hold bytes other
    // than zeros (in node order). Not damage of the tree: they are written
    // with zeros where they are.
    std::vector<std::uint32_t> unerased;
};

class TreeCheck {
public:
    using Sink = std::function<void(Found)>;
    // Called now and then with the nodes walked so far and the nodes in use.
    using Progress = std::function<void(std::uint32_t done, std::uint32_t total)>;

    // Each leaf record as the walk reads it, in key order.
    using RecordSink = std::function<void(std::span<const std::byte> record)>;

    // Fails only when the device cannot be read; every fault of the tree
    // itself is a finding. With records, a sound tree's leaf records go to
    // it rather than into out->records; those of a tree found damaged are
    // gathered into out->records all the same (the sink had some of them).
    [[nodiscard]] static Status run(device::Device& device, const ForkMap& fork, CheckTree tree,
                                    const BTreeFile::KeyCompare& order, const Sink& sink, const Progress& progress,
                                    TreeCheckResult* out, const RecordSink& records = {});
    // The leaf records of a tree: those the check kept, or read again.
    static Status leafRecords(device::Device& device, const TreeCheckResult& tree,
                              std::vector<std::vector<std::byte>>* out);
    // Sorts records by key and keeps the first of each key; records whose
    // keys do not decode are dropped.
    // The longest key a tree of this kind has, as its header must say.
    static std::uint16_t maxKeyLength(CheckTree tree);
    static void sortRecords(std::vector<std::vector<std::byte>>& records, const BTreeFile::KeyCompare& order);
};

} // namespace korvane::hfsplus
