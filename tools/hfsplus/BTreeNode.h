// A checked view of one B-tree node. parse() tests every record offset
// against the node before anything is read, so record() never leaves the
// node, whatever the bytes on disk say.
#pragma once

#include "BTreeFormat.h"
#include "device/Status.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane::hfsplus {

class BTreeNode {
public:
    BTreeNode() = default;

    // Checks the descriptor and the record offsets of the node in bytes
    // (the whole node, nodeSize bytes). The view borrows bytes.
    static Status parse(std::span<const std::byte> bytes, BTreeNode* out);
    // A view of a node that may be damaged, for tools that report damage
    // record by record: the descriptor as stored (any kind, any count), and
    // each record checked only when it is asked for. Fails only on a node
    // size parse() refuses. record() of such a view is empty where that
    // record's offsets leave the record area or end before they start, or
    // the offset table does not fit in the node; sound() tells which.
    static Status inspect(std::span<const std::byte> bytes, BTreeNode* out);

    std::uint32_t fLink() const { return fLink_; }
    std::uint32_t bLink() const { return bLink_; }
    std::int8_t kind() const { return kind_; }
    std::uint8_t height() const { return height_; }
    std::uint16_t numRecords() const { return count_; }
    std::size_t size() const { return bytes_.size(); }
    std::span<const std::byte> bytes() const { return bytes_; }

    // Record index (0-based), from its offset to the next record's offset;
    // empty when it is not a sound record of the node.
    std::span<const std::byte> record(std::size_t index) const;
    // True when record index lies inside the node's record area (always so
    // for every record of a view from parse()).
    bool sound(std::size_t index) const;
    // The records as the offset table cuts the record area, its offsets taken
    // in ascending order: in a node whose table is scrambled (two offsets
    // swapped) each record still comes out whole. Offsets outside the record
    // area are passed over; empty when the table does not fit the node.
    std::vector<std::span<const std::byte>> recordsByOffset() const;
    // Bytes between the last record and the offset table.
    std::size_t freeSpace() const { return freeSpace_; }

private:
    std::span<const std::byte> bytes_;
    std::vector<std::uint16_t> offsets_; // numRecords + 1 entries: the records' starts, then free space
                                         // (none when the table does not fit the node)
    std::uint16_t count_ = 0;
    std::uint32_t fLink_ = 0;
    std::uint32_t bLink_ = 0;
    std::int8_t kind_ = 0;
    std::uint8_t height_ = 0;
    std::size_t freeSpace_ = 0;
};

// A record split into its key and its data. With big keys (every HFS Plus
// tree) the key length is a u16, otherwise a byte (HFS trees); the data
// starts on an even offset after the key.
struct KeyedRecord {
    std::span<const std::byte> key;  // the key, its length field included
    std::span<const std::byte> data; // what follows the key
};
Status splitRecord(std::span<const std::byte> record, bool bigKeys, KeyedRecord* out);

// The key an index record carries for a child whose first key is key (its
// length field included): the key itself in trees of variable-length index
// keys, else padded to maxKeyLength; then a pad byte to an even length, so
// the child's node number that follows lies on an even offset.
std::vector<std::byte> indexKeyFor(std::span<const std::byte> key, bool bigKeys, bool variableIndexKeys,
                                   std::uint16_t maxKeyLength);

} // namespace korvane::hfsplus
