/*
 * Turns a path or system name into an open device by narrowing it down in stages. An existing path
 * wins; otherwise the name is parsed, its disk is looked up by diskseq, and a partition's span
 * comes from the kernel's list or, failing that, from the map on the disk. A stage that cannot go
 * on returns null with a message saying what was missing. The process-wide locator is read while
 * open runs, not when a resolver is built, so it has to be registered before the first open that
 * needs it.
 */
#include "DeviceResolver.h"

#include <atomic>
#include <sys/stat.h>

namespace korvane::device {

namespace {

// Atomic, so that one thread may register a locator while another opens a device; null means none
// is registered.
std::atomic<PartitionLocator> gDefaultLocator{nullptr};

std::unique_ptr<Device> failed(Status* status, std::string message)
{
    // The caller may pass a null status when only the null device matters to it.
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
    // Existence is tested before the name is parsed, so a file called disk5 in the working
    // directory is opened in place of the system's disk 5. Any failure of stat, not just a missing
    // file, falls through to the name.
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

    // Points into the partitions of disk, so it is valid only as long as that local is.
    const KernelPartitionInfo* known = nullptr;
    for (const auto& part : disk->partitions)
        if (part.number == name->partition)
            known = &part;
    PartitionLocator locate = locator_ ? locator_ : defaultLocator();
    if (known && locate) {
        // The kernel's partitions are what it was told last; the map on the
        // disk is what the windows show and the map tools wrote. When the
        // two disagree (a map changed by another program, a loop device
        // reused for another image) a tool working on the kernel's span
        // would write outside the partition the user chose.
        Status opened;
        std::unique_ptr<Device> reader = FileDevice::open(disk->node, Access::ReadOnly, &opened);
        PartitionSpan mapped{name->partition, 0, 0};
        // Only a map that was read and differs refuses the open. If the reader does not open or
        // the locator fails, the kernel's span stands.
        if (reader && locate(*reader, name->partition, &mapped) &&
            (mapped.start != known->start || mapped.length != known->size))
            return failed(status, "cannot open " + pathOrName + ": the kernel's partition " +
                                      std::to_string(name->partition) + " of " + disk->node + " (" +
                                      std::to_string(known->size) + " bytes at " + std::to_string(known->start) +
                                      ") is not the one in the partition map (" + std::to_string(mapped.length) +
                                      " bytes at " + std::to_string(mapped.start) +
                                      "): the map changed without the kernel being told; run partx -u " +
                                      disk->node + " or attach the disk again");
    }
    if (known && !known->node.empty())
        return FileDevice::open(known->node, access, status);

    // A status of its own, because the message is needed below even when the caller passed none.
    Status opened;
    std::shared_ptr<Device> whole = FileDevice::open(disk->node, access, &opened);
    if (!whole)
        return failed(status, opened.message());

    PartitionSpan span{name->partition, 0, 0};
    if (known) {
        span.start = known->start;
        span.length = known->size;
    } else {
        if (!locate)
            return failed(status, "cannot open " + pathOrName + ": the kernel has no partition " +
                                      std::to_string(name->partition) + " on " + disk->node +
                                      " and no partition map reader is available");
        Status found = locate(*whole, name->partition, &span);
        if (!found)
            return failed(status, "cannot open " + pathOrName + ": " + found.message());
    }
    // The start is checked first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. On a disk of 1000 bytes, a span of 500 at 600 is refused, since only 400
    // bytes remain.
    if (span.length == 0 || span.start > whole->size() || span.length > whole->size() - span.start)
        return failed(status, "cannot open " + pathOrName + ": partition " + std::to_string(name->partition) +
                                  " (" + std::to_string(span.length) + " bytes at " + std::to_string(span.start) +
                                  ") does not lie inside " + disk->node);
    if (status)
        *status = Status::success();
    // The range takes over the handle on the whole disk and keeps it open, and bears the name the
    // caller asked for.
    return std::make_unique<RangeDevice>(std::move(whole), span.start, span.length, pathOrName);
}

std::unique_ptr<Device> openDevice(const std::string& pathOrName, Access access, Status* status)
{
    return DeviceResolver().open(pathOrName, access, status);
}

} // namespace korvane::device
