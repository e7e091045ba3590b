// Reads a volume back and prints the same report the manifest tool prints
// for what it built (see report() in Manifest.h), from what the volume
// itself holds: so a volume can be compared before and after a tool worked
// on it (contents must stay, extents may move).
#pragma once

#include "device/Device.h"
#include "device/Status.h"

#include <string>

namespace korvane::testing {

// Items in catalog node ID order. With all set, the items the file system
// keeps for itself (journal files, private folders) are listed too.
korvane::Status listVolume(korvane::device::Device& device, bool all, std::string* report);

} // namespace korvane::testing
