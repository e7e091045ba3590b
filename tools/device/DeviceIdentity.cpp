#include "DeviceIdentity.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

namespace korvane::device {

namespace {

// Device, inode and (where the file system keeps it) birth time of a file:
// an inode number alone is given again to the next file made after one is
// deleted.
std::string fileIdentity(int fd)
{
    std::string text;
#if defined(__linux__)
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0)
        return std::string();
    text = "file " + std::to_string(sx.stx_dev_major) + ":" + std::to_string(sx.stx_dev_minor) + ":" +
           std::to_string(sx.stx_ino);
    if (sx.stx_mask & STATX_BTIME)
        text += ":" + std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
#else
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::string();
    text = "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
#endif
    return text;
}

} // namespace

std::string DeviceIdentity::diskKey() const
{
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : disk) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string diskIdentity(const WholeDiskInfo& disk)
{
    const std::string size = " size " + std::to_string(disk.size);
    // Only what every user may read: the application, which runs as an
    // ordinary user, names the disk's records the same way as the root tools.
    if (disk.loop)
        return "loop " + disk.backingFile + size;
    if (!disk.serial.empty())
        return "disk " + disk.model + " serial " + disk.serial + size;
    return "disk " + disk.model + " kernel " + disk.kernelName + size;
}

Status identifyDevice(const Device& device, DeviceIdentity* identity, const SystemDisks& disks)
{
    if (const auto* range = dynamic_cast<const RangeDevice*>(&device)) {
        Status s = identifyDevice(range->parent(), identity, disks);
        if (s)
            identity->offset += range->offset();
        return s;
    }
    const auto* file = dynamic_cast<const FileDevice*>(&device);
    if (!file)
        return Status::failure(device.name() + " names no storage");
    if (!file->isBlockDevice()) {
        identity->disk = fileIdentity(file->fd());
        identity->offset = 0;
        return identity->disk.empty() ? Status::failure("cannot read the identity of " + file->name())
                                      : Status::success();
    }
#if defined(__linux__)
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0)
        return Status::failure("cannot read the identity of " + file->name());
    const auto name = disks.systemNameForDeviceNumber(major(st.st_rdev), minor(st.st_rdev));
    const auto whole = name ? disks.diskBySeq(name->disk) : std::nullopt;
    if (!whole)
        return Status::failure("the kernel does not list the disk of " + file->name());
    identity->disk = diskIdentity(*whole);
    identity->offset = 0;
    if (!name->wholeDisk()) {
        bool found = false;
        for (const KernelPartitionInfo& p : whole->partitions)
            if (p.number == name->partition) {
                identity->offset = p.start;
                found = true;
            }
        if (!found)
            return Status::failure("the kernel does not list partition " + name->text());
    }
    return Status::success();
#else
    // No listing of the machine's disks here: the node's name and size,
    // which hold while the disk stays attached.
    (void)disks;
    identity->disk = "node " + file->name() + " size " + std::to_string(file->size());
    identity->offset = 0;
    return Status::success();
#endif
}

} // namespace korvane::device
