#include "RecordEncoder.h"

#include <cstring>

namespace korvane::hfsplus {

std::vector<std::byte> RecordEncoder::catalogKey(std::uint32_t parentID, std::u16string_view name)
{
    std::vector<std::byte> key(8 + 2 * name.size());
    store16(key, 0, static_cast<std::uint16_t>(6 + 2 * name.size()));
    store32(key, 2, parentID);
    store16(key, 6, static_cast<std::uint16_t>(name.size()));
    for (std::size_t i = 0; i < name.size(); ++i)
        store16(key, 8 + 2 * i, name[i]);
    return key;
}

std::vector<std::byte> RecordEncoder::extentKey(std::uint32_t fileID, std::uint8_t forkType, std::uint32_t startBlock)
{
    std::vector<std::byte> key(sizeof(HFSPlusExtentKey));
    store16(key, 0, kHFSPlusExtentKeyMaximumLength);
    key[2] = std::byte(forkType);
    store32(key, 4, fileID);
    store32(key, 8, startBlock);
    return key;
}

std::vector<std::byte> RecordEncoder::attributeKey(std::uint32_t fileID, std::u16string_view name,
                                                   std::uint32_t startBlock)
{
    std::vector<std::byte> key(14 + 2 * name.size());
    store16(key, 0, static_cast<std::uint16_t>(12 + 2 * name.size()));
    store32(key, 4, fileID);
    store32(key, 8, startBlock);
    store16(key, 12, static_cast<std::uint16_t>(name.size()));
    for (std::size_t i = 0; i < name.size(); ++i)
        store16(key, 14 + 2 * i, name[i]);
    return key;
}

std::vector<std::byte> RecordEncoder::record(std::vector<std::byte> key, std::span<const std::byte> data)
{
    const std::size_t at = key.size();
    key.resize(at + data.size());
    if (!data.empty())
        std::memcpy(key.data() + at, data.data(), data.size());
    return key;
}

std::vector<std::byte> RecordEncoder::thread(std::int16_t type, std::uint32_t parentID, std::u16string_view name)
{
    std::vector<std::byte> data(catalogThreadSize(name.size()));
    store16(data, 0, static_cast<std::uint16_t>(type));
    store32(data, 4, parentID);
    store16(data, 8, static_cast<std::uint16_t>(name.size()));
    for (std::size_t i = 0; i < name.size(); ++i)
        store16(data, 10 + 2 * i, name[i]);
    return data;
}

std::vector<std::byte> RecordEncoder::inlineAttribute(std::span<const std::byte> value)
{
    std::vector<std::byte> data(sizeof(HFSPlusAttrData) + value.size());
    store32(data, 0, kHFSPlusAttrInlineData);
    store32(data, 12, static_cast<std::uint32_t>(value.size()));
    if (!value.empty())
        std::memcpy(data.data() + sizeof(HFSPlusAttrData), value.data(), value.size());
    if (data.size() & 1)
        data.push_back(std::byte(0));
    return data;
}

void RecordEncoder::setName(HFSUniStr255& field, std::u16string_view name)
{
    field.length = static_cast<std::uint16_t>(name.size());
    for (std::size_t i = 0; i < name.size() && i < 255; ++i)
        field.unicode[i] = name[i];
}

} // namespace korvane::hfsplus
