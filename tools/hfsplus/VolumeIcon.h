// The custom icon of an unmounted HFS Plus volume: the file ".VolumeIcon.icns"
// in the root folder holding the icon family's bytes, and the root folder's
// custom-icon Finder flag, as a mounted volume shows them. The file's catalog
// record and thread go into the catalog B-tree (nodes split as needed), its
// blocks are taken from the allocation bitmap, and the volume header counts
// the new file.
//
// Refused with nothing written, like a rename, on a volume that is locked,
// was not cleanly unmounted or has a journal holding transactions, and when
// the root folder already holds a ".VolumeIcon.icns", the volume has no free
// run for the icon, or the catalog has no free node left. The volume is
// marked "not cleanly unmounted" while its structures change and clean again
// by the last write, the volume header's.
#pragma once

#include "device/Device.h"
#include "device/Status.h"

#include <cstddef>
#include <span>

namespace korvane::hfsplus {

class VolumeIcon {
public:
    // The largest icon file taken.
    static constexpr std::size_t kMaximumBytes = 1 << 20;
    // Writes icon (an icon family's bytes; empty: only the flag is set).
    [[nodiscard]] static Status set(device::Device& device, std::span<const std::byte> icon);
};

} // namespace korvane::hfsplus
