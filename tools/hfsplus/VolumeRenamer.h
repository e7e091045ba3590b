// Renames an HFS Plus volume in place: the name lives in the root folder's
// catalog record key and in the root folder's thread record (and in the
// index keys above the first leaf, which start with the root folder's key),
// and, on a wrapped volume, in the wrapper's master directory blocks. Every
// changed node is rebuilt and checked before the first write; a name that
// does not fit changes nothing.
#pragma once

#include "device/Device.h"
#include "device/Status.h"

#include <string>

namespace korvane::hfsplus {

class VolumeRenamer {
public:
    // newName is UTF-8, 1 to 255 UTF-16 characters, without ':'.
    static Status rename(device::Device& device, const std::string& newName);
};

} // namespace korvane::hfsplus
