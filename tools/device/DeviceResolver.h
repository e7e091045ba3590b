// Opening a device path for a tool. A path that exists (an image file, a
// block node) opens as it is. Otherwise a system name ("disk5", "disk5s2",
// "/dev/rdisk5s2") resolves to the whole disk whose kernel diskseq is 5 and,
// for a partition, to its partition 2:
//   1. the kernel's partition node (/dev/loop0p2) when there is one;
//   2. else, when the kernel knows the partition (sysfs) but has no node,
//      the whole disk at the partition's offset and length as sysfs says;
//   3. else the whole disk at the offset and length that the partition map
//      on it gives, read by the registered PartitionLocator.
// When the kernel knows the partition and a locator is registered, the
// kernel's span must be the map's: a stale one (the map changed and the
// kernel was not told) is refused with a message, never used.
// The caller sees one device either way: its size and block size are the
// partition's, and no read or write can stray outside it.
//
// tools/device reads no partition maps itself (tools/partmap does, and it
// builds on this library); a program that wants step 3 registers the map
// library's locator once at start-up:
//     device::DeviceResolver::setDefaultLocator(&partmap::locatePartition);
// Without a locator, step 3 fails with a message that says so.
#pragma once

#include "Blkpg.h"
#include "Device.h"
#include "Status.h"
#include "SystemDisks.h"
#include "SystemName.h"

#include <cstdint>
#include <memory>
#include <string>

namespace korvane::device {

// Finds partition number in the map on wholeDisk: start and length in bytes
// into span. Returns a failure that says why when the disk has no readable
// map or no such partition.
using PartitionLocator = Status (*)(Device& wholeDisk, std::uint32_t number, PartitionSpan* span);

class DeviceResolver {
public:
    explicit DeviceResolver(SystemDisks disks = SystemDisks(), PartitionLocator locator = nullptr);

    // The locator that DeviceResolvers made without one use (and openDevice).
    static void setDefaultLocator(PartitionLocator locator);
    static PartitionLocator defaultLocator();

    std::unique_ptr<Device> open(const std::string& pathOrName, Access access, Status* status) const;

    const SystemDisks& disks() const { return disks_; }

private:
    SystemDisks disks_;
    PartitionLocator locator_;
};

// DeviceResolver().open(...): what every tool calls on its device argument.
std::unique_ptr<Device> openDevice(const std::string& pathOrName, Access access, Status* status);

} // namespace korvane::device
