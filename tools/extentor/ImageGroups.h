// Groups of 1,024 allocation blocks, the unit in which a volume is copied and
// imaged, and the group map that has one bit per group (the most significant
// bit of byte 0 first) set when the group holds a used block.
#pragma once

#include "hfsplus/AllocationBitmap.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace korvane::extentor {
class HFSPlus;
class LineWriter;
} // namespace korvane::extentor

namespace korvane::extentor::groups {

constexpr std::uint64_t kGroupBlocks = 1024;
// The map is written and read in pieces of at most this many bytes.
constexpr std::uint64_t kMapPiece = 1048576;

inline std::uint64_t GroupCount(std::uint32_t totalBlocks)
{
    return (std::uint64_t(totalBlocks) + kGroupBlocks - 1) / kGroupBlocks;
}

// The blocks of group g: 1,024, fewer in the last group.
inline std::uint32_t GroupBlocks(std::uint64_t group, std::uint32_t totalBlocks)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(kGroupBlocks, totalBlocks - group * kGroupBlocks));
}

// The group map's length in bytes for a bitmap of bitmapBytes.
inline std::uint64_t MapLength(std::uint64_t bitmapBytes)
{
    return (bitmapBytes + kGroupBlocks - 1) / kGroupBlocks;
}

// True when group g's bit in the map is set; a group past the map's bits
// is not in it.
inline bool InMap(const hfsplus::AllocationBitmap& map, std::uint64_t g)
{
    return g < map.totalBlocks() && map.used(static_cast<std::uint32_t>(g));
}

// The volume's group map in its zoomed bitmap: the bitmap zoomed by 1,024,
// the groups of both volume headers always in, no bit for groups past the
// end. False when it cannot be had (ZoomBitmap has said so).
bool BuildGroupMap(HFSPlus& volume);
// One group's worth of blocks, or none after the memory line.
std::unique_ptr<std::uint8_t[]> GroupBuffer(HFSPlus& volume);
// Opens path for writing: a new file (create) or an existing file or device,
// never the storage the volume lies on. The descriptor, or -1 after the
// refusal's own line (when it lies there) and failureLine.
int OpenTarget(HFSPlus& volume, const char* path, bool create, const char* failureLine);
// Closes the volume's image or copy file, when open.
void CloseImage(HFSPlus& volume);

} // namespace korvane::extentor::groups
