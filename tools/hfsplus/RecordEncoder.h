// Encodes catalog, extents overflow and attributes B-tree records as they
// lie in leaf nodes: the key (its length field included) and then the data.
#pragma once

#include "AttributesFormat.h"
#include "CatalogFormat.h"
#include "ExtentsFormat.h"
#include "VolumeFormat.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace korvane::hfsplus {

class RecordEncoder {
public:
    static std::vector<std::byte> catalogKey(std::uint32_t parentID, std::u16string_view name);
    static std::vector<std::byte> extentKey(std::uint32_t fileID, std::uint8_t forkType, std::uint32_t startBlock);
    static std::vector<std::byte> attributeKey(std::uint32_t fileID, std::u16string_view name,
                                               std::uint32_t startBlock = 0);

    // A key followed by a structure.
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    static std::vector<std::byte> record(std::vector<std::byte> key, const T& data)
    {
        const std::size_t at = key.size();
        key.resize(at + sizeof(T));
        storeStruct(std::span<std::byte>(key), at, data);
        return key;
    }
    // A key followed by raw bytes.
    static std::vector<std::byte> record(std::vector<std::byte> key, std::span<const std::byte> data);
    static std::vector<std::byte> record(std::vector<std::byte> key, const std::vector<std::byte>& data)
    {
        return record(std::move(key), std::span<const std::byte>(data));
    }

    // Thread record data (10 + 2 x name length bytes).
    static std::vector<std::byte> thread(std::int16_t type, std::uint32_t parentID, std::u16string_view name);
    // Inline attribute data: the fixed part and the value.
    static std::vector<std::byte> inlineAttribute(std::span<const std::byte> value);

    // Fills a name field.
    static void setName(HFSUniStr255& field, std::u16string_view name);
};

} // namespace korvane::hfsplus
