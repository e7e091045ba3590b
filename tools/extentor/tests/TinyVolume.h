// A small HFS+ volume made in memory for tests: a volume header, an
// allocation bitmap that matches its extents, an extents overflow tree, a
// catalog tree of file records packed into a chain of leaf nodes and, when
// asked, an attributes tree and an HFS wrapper around it all. Tests change
// single bytes of the result to make the faults they look for.
#pragma once

#include "device/Device.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvane::extentor::test {

using Run = std::pair<std::uint32_t, std::uint32_t>; // start block, block count

struct TinyFile {
    std::uint32_t id;
    std::vector<Run> data;
    std::vector<Run> resource;
};

struct TinyOverflow {
    std::uint32_t fileID;
    std::uint8_t forkType; // 0 data, 0xFF resource
    std::uint32_t keyStart; // first file block the record maps
    std::vector<Run> extents;
};

struct TinyAttribute {
    std::uint32_t fileID;
    std::vector<Run> extents; // a fork data record
};

class TinyVolume {
public:
    std::uint32_t blockSize = 4096;
    std::uint32_t totalBlocks = 64;
    std::uint16_t nodeSize = 4096;
    std::vector<Run> allocationFile = {{1, 1}};
    std::vector<Run> extentsFile = {{2, 1}};
    std::vector<Run> catalogFile = {{3, 2}};
    std::vector<Run> attributesFile; // none unless set
    std::vector<TinyFile> files;
    std::vector<TinyOverflow> overflow;
    std::vector<TinyAttribute> attributes;
    // Records per catalog leaf node (0: as many as fit).
    unsigned recordsPerLeaf = 0;
    // An HFS wrapper: the embedded volume starts at sector
    // embedStartBlock x (wrapperBlockSize / 512) + wrapperFirstSector.
    bool wrapped = false;
    std::uint32_t wrapperBlockSize = 1024;
    std::uint16_t wrapperFirstSector = 16;
    std::uint16_t embedStartBlock = 8;

    std::unique_ptr<device::MemoryDevice> Build() const;

    // Byte offset of the volume (the embedded start) on the device.
    std::uint64_t VolumeOffset() const;
    // Byte offset on the device of allocation block b.
    std::uint64_t BlockOffset(std::uint32_t block) const { return VolumeOffset() + std::uint64_t(block) * blockSize; }
    // Byte offset of node n of a tree file laid out in the given runs.
    std::uint64_t NodeOffset(const std::vector<Run>& runs, std::uint32_t node) const;
    // Number of catalog nodes (header plus leaves).
    std::uint32_t CatalogNodes() const;
};

// Two files on the default volume: 16 with data at 10-11 and 20 and a
// resource fork at 30-32, 17 with data at 5.
TinyVolume TwoFiles();
// A volume of 512-byte blocks and nodes: the volume header in block 2, the
// allocation file at 3, the extents file at 4, the catalog from 5.
TinyVolume SmallBlocks(std::uint32_t totalBlocks, std::uint32_t catalogBlocks, std::vector<TinyFile> files);
// 2,500 blocks of 512 bytes: 16 with data at 10-11 and 1100-1102, 17 at
// 2400, so that each of three groups of 1,024 blocks holds a used block.
TinyVolume ThreeGroups();

// Field access on a built device, for the tests' changes.
// Stores a 2- or 4-byte big-endian value.
void Patch(device::MemoryDevice& d, std::uint64_t offset, unsigned width, std::uint32_t value);
std::uint16_t Get16(const device::MemoryDevice& d, std::uint64_t offset);
std::uint32_t Get32(const device::MemoryDevice& d, std::uint64_t offset);
void Put16(device::MemoryDevice& d, std::uint64_t offset, std::uint16_t value);
void Put32(device::MemoryDevice& d, std::uint64_t offset, std::uint32_t value);
void Put64(device::MemoryDevice& d, std::uint64_t offset, std::uint64_t value);

// Output lines of a text, without their line feeds.
std::vector<std::string> Lines(const std::string& text);
// Only the lines that begin with prefix.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);

} // namespace korvane::extentor::test
