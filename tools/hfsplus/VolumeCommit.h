// Where a volume's two headers lie, and the one way they are written.
//
// The primary volume header lies 1024 bytes into the volume; the alternate
// 1024 bytes before the end of the volume's disk (the device, or an HFS
// wrapper's embedded extent). A disk that ends part way into a block, after
// the volume's last whole block, also keeps a copy 1024 bytes before the end
// of that block, where readers that go by the block count look: both copies
// are always written together, so neither is ever stale.
//
// A change of several writes to a volume: first the primary volume header is
// marked "not cleanly unmounted", so that an interrupted change is found by
// the next check; last the new header is written, the primary (still marked)
// first, which is the change's commit, then the alternate, then the primary
// marked clean, each write flushed.
#pragma once

#include "VolumeFormat.h"
#include "WrapperFormat.h"
#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>

namespace korvane::hfsplus {

// A volume on its device: the byte offset of its start and the byte offset of
// the end of its disk, in whole sectors.
struct VolumeSite {
    std::uint64_t offset = 0;
    std::uint64_t diskEnd = 0;
};

// The end of a volume's disk: the device's whole sectors, or inside a wrapper
// the end of its embedded extent where that comes first.
std::uint64_t volumeDiskEnd(const HFSMasterDirectoryBlock* wrapper, std::uint64_t deviceBytes);

// The places of the alternate header of a volume of totalBlocks blocks: the
// format's place and the end of the last whole block, the same place unless
// the disk ends less than a block after that block.
struct AlternateHeaderPlaces {
    std::uint64_t diskEnd = 0;
    std::uint64_t blockEnd = 0;
    bool two() const { return diskEnd != blockEnd; }
};
AlternateHeaderPlaces alternateHeaderPlaces(const VolumeSite& site, std::uint32_t totalBlocks, std::uint32_t blockSize);

// Which step of a header write failed: the write of the primary, the write
// of an alternate copy, or a flush after one.
enum class HeaderWriteStep { None, Primary, Alternate, Flush };

// Writes the header as it stands to the primary place, or to every place of
// the alternate, and flushes. *failed, where given, names a failed step.
enum class HeaderCopy { Primary, Alternate };
[[nodiscard]] Status writeVolumeHeaderCopy(device::Device& device, const VolumeSite& site,
                                           const HFSPlusVolumeHeader& header, HeaderCopy copy,
                                           HeaderWriteStep* failed = nullptr);

// An HFS wrapper's master directory block lies 1024 bytes into the device,
// its copy 1024 bytes before the device's end. writeWrapperBlocks writes mdb
// over each of the two that holds one, the rest of its sector as it is; the
// caller flushes.
std::uint64_t alternateWrapperOffset(std::uint64_t deviceBytes);
[[nodiscard]] Status writeWrapperBlocks(device::Device& device, const HFSMasterDirectoryBlock& mdb);

[[nodiscard]] Status markVolumeDirty(device::Device& device, std::uint64_t volumeOffset, HFSPlusVolumeHeader header,
                                     HeaderWriteStep* failed = nullptr);
[[nodiscard]] Status commitVolumeHeader(device::Device& device, const VolumeSite& site, HFSPlusVolumeHeader header,
                                        HeaderWriteStep* failed = nullptr);

} // namespace korvane::hfsplus
