// Byte-order helpers for on-disk structures. Every field is read and written
// through these, at an explicit byte offset into a block, so a structure is
// never laid over memory and host byte order never matters. The GUID
// partition table is little-endian, the Apple partition map big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane::partmap {

using Bytes = std::span<const std::byte>;
using MutableBytes = std::span<std::byte>;

template <typename T>
inline T getLE(Bytes b, std::size_t offset)
{
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<T>(static_cast<T>(std::to_integer<std::uint8_t>(b[offset + i])) << (8 * i));
    return v;
}

template <typename T>
inline T getBE(Bytes b, std::size_t offset)
{
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v = static_cast<T>((v << 8) | std::to_integer<std::uint8_t>(b[offset + i]));
    return v;
}

template <typename T>
inline void putLE(MutableBytes b, std::size_t offset, T v)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        b[offset + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}

template <typename T>
inline void putBE(MutableBytes b, std::size_t offset, T v)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        b[offset + sizeof(T) - 1 - i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}

} // namespace korvane::partmap
