#include "platform/linux/UdevDatabase.h"

#include <libudev.h>
#include <sys/sysmacros.h>

#include <memory>

namespace platform {

std::optional<QString> UdevProperty(std::uint32_t major, std::uint32_t minor, const char* key)
{
    const std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), &udev_unref);
    if (!context)
        return std::nullopt;
    const std::unique_ptr<udev_device, decltype(&udev_device_unref)> device(
        udev_device_new_from_devnum(context.get(), 'b', makedev(major, minor)), &udev_device_unref);
    if (!device)
        return std::nullopt;
    const char* value = udev_device_get_property_value(device.get(), key);
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

std::optional<DiskMap> UdevDiskMap(const korvane::device::WholeDiskInfo& disk, const UdevLookup& lookup)
{
    if (!lookup)
        return std::nullopt;
    const std::optional<QString> type = lookup(disk.major, disk.minor, "ID_PART_TABLE_TYPE");
    if (!type || type->trimmed().isEmpty())
        return std::nullopt;
    DiskMap map;
    const QString table = type->trimmed().toLower();
    const bool gpt = table == QLatin1String("gpt");
    if (gpt)
        map.scheme = QStringLiteral("GUID_partition_scheme");
    else if (table == QLatin1String("mac"))
        map.scheme = QStringLiteral("Apple_partition_scheme");
    map.blockSize = disk.logicalBlockSize ? disk.logicalBlockSize : 512;
    for (const auto& kp : disk.partitions) {
        DiskMapEntry entry;
        entry.number = static_cast<int>(kp.number);
        const QString kind = lookup(kp.major, kp.minor, "ID_PART_ENTRY_TYPE").value_or(QString()).trimmed();
        // GPT types as the map reader gives them: the GUID in upper case.
        entry.content = gpt ? kind.toUpper() : kind;
        entry.name = lookup(kp.major, kp.minor, "ID_PART_ENTRY_NAME").value_or(QString());
        entry.startBlock = kp.start / map.blockSize;
        entry.blocks = kp.size / map.blockSize;
        map.entries.push_back(entry);
    }
    return map;
}

} // namespace platform
