#include "VolumeCommit.h"

#include <algorithm>

namespace korvane::hfsplus {

std::uint64_t volumeDiskEnd(const HFSMasterDirectoryBlock* wrapper, std::uint64_t deviceBytes)
{
    const std::uint64_t device = deviceBytes / kSectorSize * kSectorSize;
    if (wrapper == nullptr)
        return device;
    // In sectors, as the wrapper counts where its allocation blocks start.
    const std::uint64_t perBlock = wrapper->drAlBlkSiz.get() / kSectorSize;
    const std::uint64_t end =
        wrapper->drAlBlSt.get() +
        (std::uint64_t(wrapper->drEmbedExtent.startBlock.get()) + wrapper->drEmbedExtent.blockCount.get()) * perBlock;
    return std::min(end * kSectorSize, device);
}

AlternateHeaderPlaces alternateHeaderPlaces(const VolumeSite& site, std::uint32_t totalBlocks, std::uint32_t blockSize)
{
    const std::uint64_t end = site.offset + std::uint64_t(totalBlocks) * blockSize;
    AlternateHeaderPlaces places;
    places.blockEnd = end - kAlternateHeaderFromEnd;
    places.diskEnd = site.diskEnd >= end && site.diskEnd - end < blockSize ? site.diskEnd - kAlternateHeaderFromEnd
                                                                           : places.blockEnd;
    return places;
}

Status writeVolumeHeaderCopy(device::Device& device, const VolumeSite& site, const HFSPlusVolumeHeader& header,
                             HeaderCopy copy, bool* flushFailed)
{
    if (flushFailed != nullptr)
        *flushFailed = false;
    if (copy == HeaderCopy::Primary) {
        if (Status s = device.write(site.offset + kVolumeHeaderOffset, &header, sizeof(header)); !s)
            return s;
    } else {
        const AlternateHeaderPlaces places = alternateHeaderPlaces(site, header.totalBlocks, header.blockSize);
        if (Status s = device.write(places.diskEnd, &header, sizeof(header)); !s)
            return s;
        if (places.two())
            if (Status s = device.write(places.blockEnd, &header, sizeof(header)); !s)
                return s;
    }
    Status flushed = device.flush();
    if (!flushed && flushFailed != nullptr)
        *flushFailed = true;
    return flushed;
}

Status markVolumeDirty(device::Device& device, std::uint64_t volumeOffset, HFSPlusVolumeHeader header)
{
    header.attributes = header.attributes.get() & ~kHFSVolumeUnmountedMask;
    return writeVolumeHeaderCopy(device, {volumeOffset, 0}, header, HeaderCopy::Primary);
}

Status commitVolumeHeader(device::Device& device, const VolumeSite& site, HFSPlusVolumeHeader header)
{
    const std::uint32_t clean = header.attributes.get() | kHFSVolumeUnmountedMask;
    header.attributes = clean & ~kHFSVolumeUnmountedMask;
    if (Status s = writeVolumeHeaderCopy(device, site, header, HeaderCopy::Primary); !s)
        return s;
    header.attributes = clean;
    if (Status s = writeVolumeHeaderCopy(device, site, header, HeaderCopy::Alternate); !s)
        return s;
    return writeVolumeHeaderCopy(device, site, header, HeaderCopy::Primary);
}

} // namespace korvane::hfsplus
