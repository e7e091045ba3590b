// Turns a VolumeBuilder's plan into bytes: the catalog, extents overflow and
// attributes B-trees (growing their files where the records need it), the
// allocation file and both volume headers, then writes everything, the file
// contents included, to the device that holds the HFS Plus volume.
#pragma once

#include "VolumeFormat.h"
#include "VolumePlan.h"
#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>
#include <vector>

namespace korvane::hfsplus {

class VolumeBuilder;

class VolumeWriter {
public:
    explicit VolumeWriter(VolumeBuilder& builder) : b_(builder) {}

    // Builds the B-trees and the volume header in memory.
    Status build();
    // Writes the volume to a device whose byte 0 is the volume's first byte.
    Status write(device::Device& volume);
    std::uint32_t freeBlocks() const { return header_.freeBlocks; }
    const HFSPlusVolumeHeader& header() const { return header_; }

private:
    using Records = std::vector<std::vector<std::byte>>;

    Records catalogRecords() const;
    Records attributeRecords() const;
    Records extentRecords() const;
    // Grows a B-tree file until it holds totalNodes nodes.
    Status grow(PlannedSpecialFile& file, std::uint32_t totalNodes, bool overflowAllowed);
    Status buildTree(PlannedSpecialFile& file, const Records& records, std::uint16_t maxKeyLength,
                     std::uint8_t keyCompareType, bool variableIndexKeys, bool overflowAllowed,
                     std::vector<std::byte>* bytes);
    void fillHeader();
    Status writeRuns(device::Device& volume, const std::vector<BlockRun>& runs, const Content& content);
    Status writeRuns(device::Device& volume, const std::vector<BlockRun>& runs, const std::vector<std::byte>& bytes);

    VolumeBuilder& b_;
    std::vector<std::byte> catalog_, extents_, attributes_;
    HFSPlusVolumeHeader header_ {};
};

} // namespace korvane::hfsplus
