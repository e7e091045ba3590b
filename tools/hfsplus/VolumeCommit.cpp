#include "VolumeCommit.h"

namespace korvane::hfsplus {

namespace {

Status writeAt(device::Device& device, std::uint64_t at, HFSPlusVolumeHeader header, std::uint32_t attributes)
{
    header.attributes = attributes;
    if (Status s = device.write(at, &header, sizeof(header)); !s)
        return s;
    return device.flush();
}

} // namespace

Status markVolumeDirty(device::Device& device, std::uint64_t volumeOffset, HFSPlusVolumeHeader header)
{
    return writeAt(device, volumeOffset + kVolumeHeaderOffset, header,
                   header.attributes.get() & ~kHFSVolumeUnmountedMask);
}

Status commitVolumeHeader(device::Device& device, std::uint64_t volumeOffset, HFSPlusVolumeHeader header)
{
    const std::uint32_t clean = header.attributes.get() | kHFSVolumeUnmountedMask;
    const std::uint64_t alternate =
        volumeOffset + std::uint64_t(header.totalBlocks.get()) * header.blockSize.get() - kAlternateHeaderFromEnd;
    if (Status s = writeAt(device, volumeOffset + kVolumeHeaderOffset, header, clean & ~kHFSVolumeUnmountedMask); !s)
        return s;
    if (Status s = writeAt(device, alternate, header, clean); !s)
        return s;
    return writeAt(device, volumeOffset + kVolumeHeaderOffset, header, clean);
}

} // namespace korvane::hfsplus
