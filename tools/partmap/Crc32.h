// CRC-32 as the GUID partition table uses it (IEEE 802.3, reflected,
// polynomial 0xEDB88320, initial value and final xor 0xFFFFFFFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane::partmap {

std::uint32_t crc32(std::span<const std::byte> data);

} // namespace korvane::partmap
