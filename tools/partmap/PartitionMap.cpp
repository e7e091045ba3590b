#include "PartitionMap.h"

namespace korvane::partmap {

std::string schemeContentName(Scheme scheme)
{
    switch (scheme) {
    case Scheme::Gpt:
        return "GUID_partition_scheme";
    case Scheme::Apple:
        return "Apple_partition_scheme";
    case Scheme::None:
        break;
    }
    return "";
}

FoundMaps findMaps(device::Device& device)
{
    FoundMaps found;
    Status why;
    found.gpt = GptTable::read(device, &why, &found.gptUnusable);
    found.gptProblem = why;
    found.apple = AppleMap::read(device, &found.appleProblem, &found.appleUnusable);
    found.gptStale = found.gpt && found.gpt->fromBackup() && (found.apple || found.appleUnusable);
    return found;
}

PartitionMapInfo readPartitionMap(device::Device& device)
{
    PartitionMapInfo info;
    info.blockSize = device.blockSize();
    info.totalBlocks = info.blockSize ? device.size() / info.blockSize : 0;
    FoundMaps found = findMaps(device);
    if (found.gpt && !found.gptStale) {
        info.scheme = Scheme::Gpt;
        for (const GptEntry& e : found.gpt->entries())
            info.entries.push_back(PartitionInfo {e.slot + 1, e.firstLba, e.length(), e.type.toString(),
                                                  utf16ToUtf8(e.name), false});
    } else if (found.apple) {
        info.scheme = Scheme::Apple;
        for (const MapRow& r : found.apple->rows())
            info.entries.push_back(PartitionInfo {r.number, r.start, r.length, r.type, r.name, r.free});
    } else if (found.appleUnusable) {
        info.scheme = Scheme::Apple;
    } else if (found.gptUnusable) {
        info.scheme = Scheme::Gpt;
    }
    return info;
}

Status locatePartition(device::Device& wholeDisk, std::uint32_t number, device::PartitionSpan* span)
{
    PartitionMapInfo info = readPartitionMap(wholeDisk);
    if (info.scheme == Scheme::None)
        return Status::failure(wholeDisk.name() + " holds no partition map");
    for (const PartitionInfo& e : info.entries) {
        if (e.number == number && !e.free) {
            if (span)
                *span = device::PartitionSpan {number, e.startBlock * info.blockSize, e.blockCount * info.blockSize};
            return Status::success();
        }
    }
    return Status::failure(wholeDisk.name() + " has no partition " + std::to_string(number));
}

} // namespace korvane::partmap
