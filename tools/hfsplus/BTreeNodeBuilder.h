// Assembles one B-tree node: descriptor, records on even offsets, and the
// offset table at the end of the node.
#pragma once

#include "BTreeFormat.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane::hfsplus {

class BTreeNodeBuilder {
public:
    BTreeNodeBuilder(std::span<std::byte> node, std::int8_t kind, std::uint8_t height);

    // Bytes a record of this size takes in a node: itself, rounded up to
    // even, and its offset slot.
    static std::size_t cost(std::size_t recordSize) { return ((recordSize + 1) & ~std::size_t(1)) + 2; }
    // True when a record of recordSize bytes still fits.
    bool fits(std::size_t recordSize) const;
    // Appends a record; false (and nothing written) when it does not fit.
    bool append(std::span<const std::byte> record);
    // Appends a record made of two parts (a key and its data).
    bool append(std::span<const std::byte> first, std::span<const std::byte> second);
    void setLinks(std::uint32_t fLink, std::uint32_t bLink);
    std::uint16_t count() const { return count_; }

private:
    void writeFreeOffset();

    std::span<std::byte> node_;
    std::size_t used_ = sizeof(BTNodeDescriptor); // end of the last record
    std::uint16_t count_ = 0;
};

} // namespace korvane::hfsplus
