// The HFS volume that wraps an embedded HFS Plus volume: boot blocks, the
// master directory block at byte 1024 and its copy 1024 bytes before the end,
// the volume bitmap from sector 3, small extents and catalog B-trees (the
// root folder and its thread; the embedded volume recorded as bad blocks, so
// that an HFS-only system leaves it alone) and then the embedded volume,
// which fills the rest of the wrapper's allocation blocks.
#pragma once

#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>
#include <string>

namespace korvane::hfsplus {

struct WrapperGeometry {
    std::uint64_t deviceBytes = 0;
    std::uint32_t blockSize = 0;      // drAlBlkSiz, a multiple of the embedded block size
    std::uint16_t firstBlockSector = 0; // drAlBlSt
    std::uint16_t bitmapSectors = 0;
    std::uint16_t totalBlocks = 0;    // drNmAlBlks
    std::uint16_t extentsStart = 0, extentsBlocks = 0;
    std::uint16_t catalogStart = 0, catalogBlocks = 0;
    std::uint16_t embedStart = 0, embedBlocks = 0;

    std::uint64_t embeddedOffset() const { return std::uint64_t(firstBlockSector) * 512 + std::uint64_t(embedStart) * blockSize; }
    std::uint64_t embeddedBytes() const { return std::uint64_t(embedBlocks) * blockSize; }
};

class WrapperBuilder {
public:
    // Chooses the wrapper's layout for a device of deviceBytes holding an
    // HFS Plus volume with blocks of embeddedBlockSize bytes.
    static Status plan(std::uint64_t deviceBytes, std::uint32_t embeddedBlockSize, WrapperGeometry* out);
    // Writes the wrapper's own structures (not the embedded volume).
    static Status write(device::Device& device, const WrapperGeometry& geometry, const std::string& name,
                        std::uint32_t date);
};

} // namespace korvane::hfsplus
