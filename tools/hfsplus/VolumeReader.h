// Opens an HFS Plus or HFSX volume on a device, found directly or inside an
// HFS wrapper, checks its volume header against itself and the device, and
// gives access to its B-trees, forks and allocation bitmap.
#pragma once

#include "AllocationBitmap.h"
#include "BTreeReader.h"
#include "ForkMap.h"
#include "VolumeCommit.h"
#include "VolumeFormat.h"
#include "WrapperFormat.h"
#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>
#include <optional>

namespace korvane::hfsplus {

class VolumeReader {
public:
    VolumeReader() = default;
    static Status open(device::Device& device, VolumeReader* out);
    // The same through the alternate volume header, 1024 bytes before the
    // end of the volume's disk: for a volume whose primary is damaged.
    static Status openAlternate(device::Device& device, VolumeReader* out);
    // This volume as another copy of its header describes it.
    VolumeReader withHeader(const HFSPlusVolumeHeader& header) const
    {
        VolumeReader r = *this;
        r.header_ = header;
        return r;
    }
    // A reader over a volume header that the caller has read and checked
    // itself, for the volume at volumeOffset bytes on the device.
    static VolumeReader over(device::Device& device, const HFSPlusVolumeHeader& header, std::uint64_t volumeOffset);
    // Checks a volume header on its own: signature, version, block size and
    // counts; volumeBytes is the room the device leaves for the volume.
    static Status checkHeader(const HFSPlusVolumeHeader& header, std::uint64_t volumeBytes);
    // Checks a wrapper's master directory block and works out where its
    // embedded volume starts, in bytes.
    static Status checkWrapper(const HFSMasterDirectoryBlock& mdb, std::uint64_t deviceBytes, std::uint64_t* offset);

    const HFSPlusVolumeHeader& header() const { return header_; }
    const std::optional<HFSMasterDirectoryBlock>& wrapper() const { return wrapper_; }
    std::uint64_t volumeOffset() const { return offset_; }
    // The volume's start and the end of its disk, where its headers lie.
    VolumeSite site() const { return {offset_, diskEnd_}; }
    bool caseSensitive() const { return header_.signature.get() == kHFSXSigWord; }

    // A fork with every extent, the ones in the extents overflow tree included.
    Status fork(const HFSPlusForkData& data, std::uint32_t fileID, std::uint8_t forkType, ForkMap* out) const;
    Status extentsTree(BTreeReader* out) const;
    Status catalogTree(BTreeReader* out) const;
    Status attributesTree(BTreeReader* out) const;
    Status bitmap(AllocationBitmap* out) const;

private:
    static Status openAt(device::Device& device, bool alternate, VolumeReader* out);
    Status tree(const HFSPlusForkData& data, std::uint32_t fileID, BTreeReader* out) const;

    device::Device* device_ = nullptr;
    HFSPlusVolumeHeader header_ {};
    std::optional<HFSMasterDirectoryBlock> wrapper_;
    std::uint64_t offset_ = 0;
    std::uint64_t diskEnd_ = 0;
};

} // namespace korvane::hfsplus
