// A B-tree file that can be changed: records found, inserted, replaced and
// removed by key, nodes split when they overflow, merged with a neighbour
// when two fit in one, a new root made when the root splits and the root
// dropped when it keeps one child. Index keys, sibling links, the node map
// and the header record (depth, root, leaf count, first and last leaf, free
// nodes) are kept true with every change.
//
// Changes are held in memory until commit(), which writes them in an order
// that keeps the old tree readable as long as possible: first the nodes that
// were free (nothing on disk points at them yet), then the changed nodes,
// then the map, the header node last, and then flushes. Several nodes
// change, so the caller marks the volume "not cleanly unmounted" before a
// commit and clean again after it. An operation that fails (a damaged node,
// no free node left, a key already there) leaves the staged state as it was
// before the operation; discard() drops everything since the last commit.
//
// The file does not grow: when its free nodes run out, an insert fails.
//
//     BTreeFile catalog;
//     if (!BTreeFile::open(device, fork, BTreeFile::catalogOrder(false), &catalog)) ...
//     catalog.insert(RecordEncoder::record(key, file));
//     catalog.commit();
#pragma once

#include "BTreeFormat.h"
#include "BTreeNode.h"
#include "ForkMap.h"
#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace korvane::hfsplus {

class BTreeFile {
public:
    // Orders two keys as they lie in a node (length field included): <0, 0, >0.
    using KeyCompare = std::function<Status(std::span<const std::byte> a, std::span<const std::byte> b, int* order)>;
    static KeyCompare catalogOrder(bool caseSensitive);
    static KeyCompare extentsOrder();
    static KeyCompare attributesOrder();

    BTreeFile() = default;
    // Reads and checks the header node and the map of the tree held by fork.
    [[nodiscard]] static Status open(device::Device& device, ForkMap fork, KeyCompare order, BTreeFile* out);

    // The header record as the staged changes leave it.
    const BTHeaderRec& header() const { return header_; }
    std::uint32_t nodeSize() const { return nodeSize_; }
    bool bigKeys() const { return (header_.attributes.get() & kBTBigKeysMask) != 0; }
    // The largest record insert() takes: two must fit in one node.
    std::size_t maxRecordSize() const;

    // The record (key and data) whose key equals key; found false when none.
    [[nodiscard]] Status find(std::span<const std::byte> key, std::vector<std::byte>* record, bool* found);
    // Adds a record (its key, then its data); fails when its key is there already.
    [[nodiscard]] Status insert(std::span<const std::byte> record);
    // Puts record in place of the record of the same key, which must exist.
    [[nodiscard]] Status replace(std::span<const std::byte> record);
    // Removes the record of key, which must exist.
    [[nodiscard]] Status remove(std::span<const std::byte> key);

    // True when changes wait for commit().
    bool changed() const { return !dirty_.empty() || headerChanged_; }
    // Writes every staged change (see above) and flushes the device.
    [[nodiscard]] Status commit();
    // Drops every change since the last commit.
    void discard();

private:
    struct Node {
        std::int8_t kind = kBTLeafNode;
        std::uint8_t height = 1;
        std::uint32_t fLink = 0;
        std::uint32_t bLink = 0;
        std::vector<std::vector<std::byte>> records;
    };
    struct Step {
        std::uint32_t node = 0;
        std::size_t index = 0; // the record followed down (index nodes)
    };
    struct Piece {
        std::vector<std::byte> key;
        std::uint32_t node = 0;
    };
    // What an operation changes, kept so that a failure can undo it.
    struct Undo {
        std::map<std::uint32_t, std::optional<Node>> nodes;
        BTHeaderRec header {};
        std::vector<bool> used;
        std::set<std::uint32_t> dirty, fresh, freed;
        bool headerChanged = false;
    };

    Status readNode(std::uint32_t number, Node* out) const;
    // The node, read on first use; kind and height as expected.
    Status load(std::uint32_t number, std::int8_t kind, std::uint8_t height, Node** out);
    // The node, to be changed: staged for writing and kept for undo.
    Node& modify(std::uint32_t number);
    Status allocate(std::uint32_t* number);
    void release(std::uint32_t number);
    Status keyOf(std::span<const std::byte> record, std::span<const std::byte>* key) const;
    Status compare(std::span<const std::byte> a, std::span<const std::byte> b, int* order) const;
    // Walks from the root to the leaf where key belongs.
    Status descend(std::span<const std::byte> key, std::vector<Step>* path);
    // The position of key in a leaf: the first record not before it.
    Status position(const Node& leaf, std::span<const std::byte> key, std::size_t* at, bool* equal) const;
    bool fits(const Node& node) const;
    std::size_t usedBytes(const Node& node) const;
    Status indexRecord(const Node& child, std::uint32_t number, std::vector<std::byte>* out) const;
    Status split(std::uint32_t number, std::vector<Piece>* pieces);
    Status unlink(std::uint32_t number);
    Status mergeChildren(std::uint32_t parent, std::size_t left);
    // Finds the leaf of key, lets edit change it (at: the first record not
    // before key; equal: that record has key) and settles the tree.
    using Edit = std::function<Status(Node& leaf, std::size_t at, bool equal)>;
    Status change(std::span<const std::byte> key, const Edit& edit);
    // Makes the changed node at the end of path whole again, level by level.
    Status settle(std::vector<Step> path);
    void begin();
    Status fail(Status status);
    Status serialize(const Node& node, std::vector<std::byte>* out) const;
    Status writeMap(std::vector<std::byte>* headerNode, std::map<std::uint32_t, std::vector<std::byte>>* mapNodes) const;

    device::Device* device_ = nullptr;
    ForkMap fork_;
    KeyCompare order_;
    std::uint32_t nodeSize_ = 0;
    BTHeaderRec header_ {};
    BTHeaderRec committedHeader_ {};
    std::vector<std::byte> headerNode_;                      // as read, user data record and all
    std::vector<std::pair<std::uint32_t, std::vector<std::byte>>> mapNodes_; // in chain order, as read
    std::vector<bool> used_;          // the map: one entry per node
    std::vector<bool> committedUsed_;
    std::map<std::uint32_t, Node> nodes_; // read or changed since the last commit
    std::set<std::uint32_t> dirty_;       // changed, to be written
    std::set<std::uint32_t> fresh_;       // allocated since the last commit
    std::set<std::uint32_t> freed_;       // released since the last commit
    bool headerChanged_ = false;
    std::uint32_t rover_ = 1;
    std::optional<Undo> undo_;
};

} // namespace korvane::hfsplus
