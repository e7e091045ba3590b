// Big-endian field access on raw on-disk bytes, through the HFS+ library's
// field types. The engine keeps every header, node and record exactly as it
// lies on the disk and converts a field where it reads or writes it.
#pragma once

#include "hfsplus/BigEndian.h"

#include <cstdint>

namespace korvane::extentor {

inline std::uint16_t GetU16(const std::uint8_t* p)
{
    return reinterpret_cast<const hfsplus::be16*>(p)->get();
}

inline std::uint32_t GetU32(const std::uint8_t* p)
{
    return reinterpret_cast<const hfsplus::be32*>(p)->get();
}

inline std::uint64_t GetU64(const std::uint8_t* p)
{
    return reinterpret_cast<const hfsplus::be64*>(p)->get();
}

inline void PutU16(std::uint8_t* p, std::uint16_t v)
{
    reinterpret_cast<hfsplus::be16*>(p)->set(v);
}

inline void PutU32(std::uint8_t* p, std::uint32_t v)
{
    reinterpret_cast<hfsplus::be32*>(p)->set(v);
}

} // namespace korvane::extentor
