// A whole disk's partition map as the drive list needs it: the scheme name
// the registry would give the disk and one line per partition.
#pragma once

#include "device/SystemDisks.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

struct DiskMapEntry {
    int number = 0;            // the M of diskNsM: GPT slot or Apple map index
    QString content;           // "Apple_HFS", or a GPT type GUID in upper case
    QString name;              // the entry's own name
    std::uint64_t startBlock = 0;
    std::uint64_t blocks = 0;
};

struct DiskMap {
    QString scheme;            // "GUID_partition_scheme", "Apple_partition_scheme"
    std::uint32_t blockSize = 512;
    QList<DiskMapEntry> entries;
};

using DiskMapReader = std::function<std::optional<DiskMap>(const korvane::device::WholeDiskInfo&)>;

// The disk's map as udev records it (UdevDatabase.h); where udev has no
// answer, read from the disk's node, read-only. None when neither answers
// (an ordinary user without access, no map the project reads).
std::optional<DiskMap> ReadDiskMap(const korvane::device::WholeDiskInfo& disk);
// The device manager's record alone; the disk is never opened.
std::optional<DiskMap> RecordedDiskMap(const korvane::device::WholeDiskInfo& disk);

} // namespace platform
