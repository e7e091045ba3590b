#include "DeviceResolver.h"

#include <atomic>
#include <sys/stat.h>

namespace korvane::device {

namespace {

std::atomic<PartitionLocator> gDefaultLocator{nullptr};

std::unique_ptr<Device> failed(Status* status, std::string message)
{
    if (status)
        *status = Status::failure(std::move(message));
    return nullptr;
}

} // namespace

DeviceResolver::DeviceResolver(SystemDisks disks, PartitionLocator locator)
    : disks_(std::move(disks)), locator_(locator)
{
}

void DeviceResolver::setDefaultLocator(PartitionLocator locator) { gDefaultLocator = locator; }

PartitionLocator DeviceResolver::defaultLocator() { return gDefaultLocator; }

std::unique_ptr<Device> DeviceResolver::open(const std::string& pathOrName, Access access, Status* status) const
{
    struct stat st {};
    if (::stat(pathOrName.c_str(), &st) == 0)
        return FileDevice::open(pathOrName, access, status);

    auto name = SystemName::parse(pathOrName);
    if (!name)
        return failed(status, "cannot open " + pathOrName + ": no such file, device or disk name");
    auto disk = disks_.diskBySeq(name->disk);
    if (!disk)
        return failed(status, "cannot open " + pathOrName + ": no disk " + name->wholeDiskName().text() +
                                  " (no block device has diskseq " + std::to_string(name->disk) + ")");
    if (disk->node.empty())
        return failed(status, "cannot open " + pathOrName + ": the kernel device " + disk->kernelName +
                                  " has no node in " + disks_.devRoot());
    if (name->wholeDisk())
        return FileDevice::open(disk->node, access, status);

    const KernelPartitionInfo* known = nullptr;
    for (const auto& part : disk->partitions)
        if (part.number == name->partition)
            known = &part;
    if (known && !known->node.empty())
        return FileDevice::open(known->node, access, status);

    Status opened;
    std::shared_ptr<Device> whole = FileDevice::open(disk->node, access, &opened);
    if (!whole)
        return failed(status, opened.message());

    PartitionSpan span{name->partition, 0, 0};
    if (known) {
        span.start = known->start;
        span.length = known->size;
    } else {
        PartitionLocator locate = locator_ ? locator_ : defaultLocator();
        if (!locate)
            return failed(status, "cannot open " + pathOrName + ": the kernel has no partition " +
                                      std::to_string(name->partition) + " on " + disk->node +
                                      " and no partition map reader is available");
        Status found = locate(*whole, name->partition, &span);
        if (!found)
            return failed(status, "cannot open " + pathOrName + ": " + found.message());
    }
    if (span.length == 0 || span.start > whole->size() || span.length > whole->size() - span.start)
        return failed(status, "cannot open " + pathOrName + ": partition " + std::to_string(name->partition) +
                                  " (" + std::to_string(span.length) + " bytes at " + std::to_string(span.start) +
                                  ") does not lie inside " + disk->node);
    if (status)
        *status = Status::success();
    return std::make_unique<RangeDevice>(std::move(whole), span.start, span.length, pathOrName);
}

std::unique_ptr<Device> openDevice(const std::string& pathOrName, Access access, Status* status)
{
    return DeviceResolver().open(pathOrName, access, status);
}

} // namespace korvane::device
