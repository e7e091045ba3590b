// Which storage an opened device is, in words that stay the same across
// runs, attaches and reboots (unlike a diskseq name): a record that a tool
// keeps about a disk is found again by them. A whole disk is named by its
// model, serial number and size (a loop disk by its backing file's path and
// its size), from what every user may read of it, a plain file by its
// device, inode and birth time; a partition is its whole disk's identity and
// the byte offset where it starts. Where the kernel's disk listing is not
// read (Mac OS X), a disk node is named by its path and size, which hold
// only while it stays attached.
#pragma once

#include "Device.h"
#include "Status.h"
#include "SystemDisks.h"

#include <cstdint>
#include <string>

namespace korvane::device {

struct DeviceIdentity {
    std::string disk;         // the whole disk's (or file's) identity text
    std::uint64_t offset = 0; // bytes from its start to the opened device's first byte

    // 16 hexadecimal digits naming disk (FNV-1a of its text): for file names.
    std::string diskKey() const;
};

// The identity text of a whole disk as the kernel shows it.
std::string diskIdentity(const WholeDiskInfo& disk);

// The identity of what open (DeviceResolver, FileDevice, RangeDevice over
// them) gave; fails for memory and other devices that name no storage.
Status identifyDevice(const Device& device, DeviceIdentity* identity, const SystemDisks& disks = SystemDisks());

} // namespace korvane::device
