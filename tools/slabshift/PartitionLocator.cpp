#include "PartitionLocator.h"

#if KORVANE_HAVE_PARTMAP
#include "partmap/AppleMap.h"
#include "partmap/GptTable.h"
#endif

namespace korvane::slabshift {

#if KORVANE_HAVE_PARTMAP
namespace {

Status locate(device::Device& disk, std::uint32_t number, device::PartitionSpan* span)
{
    Status gptWhy, appleWhy;
    std::unique_ptr<partmap::EditableMap> map = partmap::GptTable::read(disk, &gptWhy);
    if (!map)
        map = partmap::AppleMap::read(disk, &appleWhy);
    if (!map)
        return Status::failure("no readable partition map on " + disk.name() + " (GPT: " + gptWhy.message() +
                               "; Apple: " + appleWhy.message() + ")");
    for (const auto& part : map->kernelPartitions()) {
        if (part.number != number)
            continue;
        const std::uint64_t block = map->blockSize();
        if (part.start > UINT64_MAX / block || part.length > UINT64_MAX / block)
            break;
        *span = device::PartitionSpan{number, part.start * block, part.length * block};
        return Status::success();
    }
    return Status::failure("the partition map on " + disk.name() + " has no partition " + std::to_string(number));
}

} // namespace

device::PartitionLocator partitionLocator() { return &locate; }
#else
device::PartitionLocator partitionLocator() { return nullptr; }
#endif

} // namespace korvane::slabshift
