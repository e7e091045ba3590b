// What the device manager (udev) has recorded of the machine's block
// devices: the partition table type of a disk and the entries of its kernel
// partitions. Any user may read it, unlike the disks themselves, so the
// drive list learns a disk's scheme from here first and reads the disk only
// where udev has no answer.
#pragma once

#include "platform/linux/DiskMapReader.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

// One property of the block device with that device number; none when udev
// does not know the device or the key.
using UdevLookup = std::function<std::optional<QString>(std::uint32_t major, std::uint32_t minor, const char* key)>;

// The machine's udev database, through libudev.
std::optional<QString> UdevProperty(std::uint32_t major, std::uint32_t minor, const char* key);

// The map of a disk as udev describes it: the scheme from the disk's
// ID_PART_TABLE_TYPE ("gpt", "mac"; another type gives a map with no scheme
// the drive list offers) and an entry for each kernel partition from its
// ID_PART_ENTRY_TYPE and ID_PART_ENTRY_NAME. None when udev does not know the
// disk's table.
std::optional<DiskMap> UdevDiskMap(const korvane::device::WholeDiskInfo& disk, const UdevLookup& lookup);

} // namespace platform
