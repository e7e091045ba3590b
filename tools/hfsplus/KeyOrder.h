// The order of keys in the catalog, extents overflow and attributes B-trees.
// Catalog names compare case-insensitively on HFS Plus (the fixed case
// folding of TN1150, with ignorable characters skipped and NUL sorting last)
// and code unit by code unit on case-sensitive HFSX volumes.
#pragma once

#include "device/Status.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace korvane::hfsplus {

class KeyOrder {
public:
    // The folded value of one UTF-16 code unit: lower case for the folded
    // scripts, 0 for ignorable characters, 0xFFFF for NUL.
    static std::uint16_t fold(std::uint16_t c);

    // <0, 0 or >0. caseSensitive chooses HFSX binary order.
    static int compareNames(std::u16string_view a, std::u16string_view b, bool caseSensitive);
    static int compareCatalog(std::uint32_t parentA, std::u16string_view nameA, std::uint32_t parentB,
                              std::u16string_view nameB, bool caseSensitive);
    // Extents keys: fileID, then fork type, then first file block.
    static int compareExtents(std::uint32_t fileA, std::uint8_t forkA, std::uint32_t startA, std::uint32_t fileB,
                              std::uint8_t forkB, std::uint32_t startB);
    // Attribute keys: fileID, then the name in binary order, then startBlock.
    static int compareAttributes(std::uint32_t fileA, std::u16string_view nameA, std::uint32_t startA,
                                 std::uint32_t fileB, std::u16string_view nameB, std::uint32_t startB);

    // The same orders over keys as they lie in a node (their length field
    // included); a key that does not decode is a failure.
    [[nodiscard]] static Status compareCatalogKeys(std::span<const std::byte> a, std::span<const std::byte> b,
                                                   bool caseSensitive, int* order);
    [[nodiscard]] static Status compareExtentKeys(std::span<const std::byte> a, std::span<const std::byte> b,
                                                  int* order);
    [[nodiscard]] static Status compareAttributeKeys(std::span<const std::byte> a, std::span<const std::byte> b,
                                                     int* order);
};

} // namespace korvane::hfsplus
