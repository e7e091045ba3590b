// The two ends of a change of several writes to a volume: first the primary
// volume header is marked "not cleanly unmounted", so that an interrupted
// change is found by the next check; last the new header is written, the
// primary (still marked) first, which is the change's commit, then the
// alternate, then the primary marked clean, each write flushed.
#pragma once

#include "VolumeFormat.h"
#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>

namespace korvane::hfsplus {

// volumeOffset: the byte offset of the volume on the device.
[[nodiscard]] Status markVolumeDirty(device::Device& device, std::uint64_t volumeOffset, HFSPlusVolumeHeader header);
[[nodiscard]] Status commitVolumeHeader(device::Device& device, std::uint64_t volumeOffset, HFSPlusVolumeHeader header);

} // namespace korvane::hfsplus
