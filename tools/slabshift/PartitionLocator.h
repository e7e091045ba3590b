// The partition-map reader that lets a system name such as disk5s2 open a
// partition the kernel has no node for: the GPT or Apple map on the whole
// disk, read by tools/partmap. Nothing when tools/partmap is not built.
#pragma once

#include "device/DeviceResolver.h"

namespace korvane::slabshift {

device::PartitionLocator partitionLocator();

} // namespace korvane::slabshift
