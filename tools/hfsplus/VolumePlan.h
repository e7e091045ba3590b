// What the volume builder has decided so far: geometry, allocation, the
// catalog's items and their forks. VolumeBuilder fills it in; VolumeWriter
// turns it into B-trees and writes it out.
#pragma once

#include "AllocationBitmap.h"
#include "Content.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::hfsplus {

struct PlannedFork {
    Content content;
    std::vector<BlockRun> extents; // in file order
    std::uint32_t totalBlocks() const
    {
        std::uint32_t n = 0;
        for (const auto& e : extents)
            n += e.count;
        return n;
    }
};

struct PlannedAttribute {
    std::u16string name;
    Content value;
    bool inlineValue = true; // else the value lives in fork
    PlannedFork fork;
};

struct PlannedItem {
    std::uint32_t cnid = 0;
    std::uint32_t parent = 0;
    std::u16string name;
    std::string path; // UTF-8, from the root: "/a/b"
    bool folder = false;
    std::uint32_t valence = 0; // folders: direct children
    std::uint32_t folderCount = 0; // folders: direct child folders (kept on HFSX)
    std::uint16_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint8_t ownerFlags = 0;
    std::uint8_t adminFlags = 0;
    std::uint32_t fileType = 0;
    std::uint32_t creator = 0;
    std::uint16_t finderFlags = 0;
    std::int16_t locationV = 0;
    std::int16_t locationH = 0;
    std::uint32_t date = 0; // create, modify, access and attribute-modify date
    PlannedFork data;
    PlannedFork resource;
    std::vector<PlannedAttribute> attributes;
    bool system = false; // made by the builder itself (journal files, private folders)
};

struct VolumeGeometry {
    std::uint64_t deviceBytes = 0; // what the builder writes to, the wrapper included
    std::uint64_t volumeOffset = 0; // byte offset of the HFS Plus volume in it
    std::uint64_t volumeBytes = 0;  // totalBlocks x blockSize
    std::uint32_t blockSize = 0;
    std::uint32_t totalBlocks = 0;
};

// One of the volume's own B-tree or bitmap files.
struct PlannedSpecialFile {
    std::vector<BlockRun> extents;
    std::uint32_t nodeSize = 0;
    std::uint32_t clumpBytes = 0;
    std::uint32_t totalBlocks() const
    {
        std::uint32_t n = 0;
        for (const auto& e : extents)
            n += e.count;
        return n;
    }
};

} // namespace korvane::hfsplus
