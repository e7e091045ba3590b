#include "platform/linux/DiskMapReader.h"

#include "platform/linux/UdevDatabase.h"

#include "device/Device.h"
#include "partmap/PartitionMap.h"

namespace platform {

std::optional<DiskMap> RecordedDiskMap(const korvane::device::WholeDiskInfo& disk)
{
    return UdevDiskMap(disk, &UdevProperty);
}

std::optional<DiskMap> ReadDiskMap(const korvane::device::WholeDiskInfo& disk)
{
    // The device manager's record first: it needs no access to the disk.
    if (std::optional<DiskMap> recorded = RecordedDiskMap(disk))
        return recorded;
    if (disk.node.empty())
        return std::nullopt;
    korvane::Status status;
    auto device = korvane::device::FileDevice::open(disk.node, korvane::device::Access::ReadOnly, &status);
    if (!device)
        return std::nullopt;
    const korvane::partmap::PartitionMapInfo info = korvane::partmap::readPartitionMap(*device);
    DiskMap map;
    map.scheme = QString::fromStdString(info.content());
    map.blockSize = info.blockSize;
    // Free space is no medium of its own: the registry lists used entries.
    for (const auto& e : info.entries) {
        if (e.free || e.number == 0)
            continue;
        DiskMapEntry entry;
        entry.number = static_cast<int>(e.number);
        entry.content = QString::fromStdString(e.type);
        entry.name = QString::fromUtf8(e.name.data(), static_cast<qsizetype>(e.name.size()));
        entry.startBlock = e.startBlock;
        entry.blocks = e.blockCount;
        map.entries.push_back(entry);
    }
    return map;
}

} // namespace platform
