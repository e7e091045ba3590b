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
                             HeaderCopy copy, HeaderWriteStep* failed)
{
    auto fail = [&](HeaderWriteStep step, Status s) {
        if (failed != nullptr)
            *failed = step;
        return s;
    };
    if (failed != nullptr)
        *failed = HeaderWriteStep::None;
    if (copy == HeaderCopy::Primary) {
        if (Status s = device.write(site.offset + kVolumeHeaderOffset, &header, sizeof(header)); !s)
            return fail(HeaderWriteStep::Primary, s);
    } else {
        const AlternateHeaderPlaces places = alternateHeaderPlaces(site, header.totalBlocks, header.blockSize);
        if (Status s = device.write(places.diskEnd, &header, sizeof(header)); !s)
            return fail(HeaderWriteStep::Alternate, s);
        if (places.two())
            if (Status s = device.write(places.blockEnd, &header, sizeof(header)); !s)
                return fail(HeaderWriteStep::Alternate, s);
    }
    if (Status s = device.flush(); !s)
        return fail(HeaderWriteStep::Flush, s);
    return Status::success();
}

std::uint64_t alternateWrapperOffset(std::uint64_t deviceBytes)
{
    return deviceBytes / kSectorSize * kSectorSize - 2 * kSectorSize;
}

Status writeWrapperBlocks(device::Device& device, const HFSMasterDirectoryBlock& mdb)
{
    for (std::uint64_t at : {kVolumeHeaderOffset, alternateWrapperOffset(device.size())}) {
        std::byte sector[kSectorSize];
        if (Status s = device.read(at, sector, sizeof(sector)); !s)
            return s;
        if (load16(sector, 0) != kHFSSigWord)
            continue; // no copy there
        storeStruct(sector, 0, mdb);
        if (Status s = device.write(at, sector, sizeof(sector)); !s)
            return s;
    }
    return Status::success();
}

Status markVolumeDirty(device::Device& device, std::uint64_t volumeOffset, HFSPlusVolumeHeader header,
                       HeaderWriteStep* failed)
{
    header.attributes = header.attributes.get() & ~kHFSVolumeUnmountedMask;
    return writeVolumeHeaderCopy(device, {volumeOffset, 0}, header, HeaderCopy::Primary, failed);
}

Status commitVolumeHeader(device::Device& device, const VolumeSite& site, HFSPlusVolumeHeader header,
                          HeaderWriteStep* failed)
{
    const std::uint32_t clean = header.attributes.get() | kHFSVolumeUnmountedMask;
    header.attributes = clean & ~kHFSVolumeUnmountedMask;
    if (Status s = writeVolumeHeaderCopy(device, site, header, HeaderCopy::Primary, failed); !s)
        return s;
    header.attributes = clean;
    if (Status s = writeVolumeHeaderCopy(device, site, header, HeaderCopy::Alternate, failed); !s)
        return s;
    return writeVolumeHeaderCopy(device, site, header, HeaderCopy::Primary, failed);
}

} // namespace korvane::hfsplus
