// Big-endian field types for on-disk structures. A field is a byte array, so
// structures built from them have no padding and alignment 1, and every
// structure can be laid over a byte buffer at any offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace korvane::hfsplus {

template <typename T>
struct BigEndian {
    unsigned char bytes[sizeof(T)];

    T get() const
    {
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            value = static_cast<T>((value << 8) | bytes[i]);
        return value;
    }
    void set(T value)
    {
        for (std::size_t i = sizeof(T); i-- > 0;) {
            bytes[i] = static_cast<unsigned char>(value & 0xff);
            value = static_cast<T>(value >> 8);
        }
    }
    operator T() const { return get(); }
    BigEndian& operator=(T value)
    {
        set(value);
        return *this;
    }
};

using be16 = BigEndian<std::uint16_t>;
using be32 = BigEndian<std::uint32_t>;
using be64 = BigEndian<std::uint64_t>;

static_assert(sizeof(be16) == 2 && sizeof(be32) == 4 && sizeof(be64) == 8);
static_assert(alignof(be64) == 1);

// Decoding over byte spans, for readers that walk raw node buffers. The
// caller has checked that offset + width lies inside the span.
inline std::uint16_t load16(std::span<const std::byte> s, std::size_t offset)
{
    return static_cast<std::uint16_t>((std::to_integer<unsigned>(s[offset]) << 8) |
                                      std::to_integer<unsigned>(s[offset + 1]));
}
inline std::uint32_t load32(std::span<const std::byte> s, std::size_t offset)
{
    return (std::uint32_t(load16(s, offset)) << 16) | load16(s, offset + 2);
}
inline std::uint64_t load64(std::span<const std::byte> s, std::size_t offset)
{
    return (std::uint64_t(load32(s, offset)) << 32) | load32(s, offset + 4);
}
inline void store16(std::span<std::byte> s, std::size_t offset, std::uint16_t v)
{
    s[offset] = std::byte(v >> 8);
    s[offset + 1] = std::byte(v & 0xff);
}
inline void store32(std::span<std::byte> s, std::size_t offset, std::uint32_t v)
{
    store16(s, offset, static_cast<std::uint16_t>(v >> 16));
    store16(s, offset + 2, static_cast<std::uint16_t>(v & 0xffff));
}
inline void store64(std::span<std::byte> s, std::size_t offset, std::uint64_t v)
{
    store32(s, offset, static_cast<std::uint32_t>(v >> 32));
    store32(s, offset + 4, static_cast<std::uint32_t>(v & 0xffffffffu));
}

// A structure laid over bytes: copy in and out, never cast a pointer into a
// buffer the caller does not know the size of.
template <typename T>
T loadStruct(std::span<const std::byte> s, std::size_t offset = 0)
{
    T value;
    std::memcpy(&value, s.data() + offset, sizeof(T));
    return value;
}
template <typename T>
void storeStruct(std::span<std::byte> s, std::size_t offset, const T& value)
{
    std::memcpy(s.data() + offset, &value, sizeof(T));
}

// A four-character code such as 'H+Lx' as a 32-bit number.
constexpr std::uint32_t fourCC(const char (&c)[5])
{
    return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
           (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

} // namespace korvane::hfsplus
