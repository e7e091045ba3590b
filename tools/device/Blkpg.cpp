#include "Blkpg.h"

#include "SystemDisks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#if defined(__linux__)
#include <linux/blkpg.h>
#else
// Only Linux is told of partitions by a program; elsewhere the system reads
// the map itself and every call here says so.
#define BLKPG_ADD_PARTITION 1
#define BLKPG_DEL_PARTITION 2
#define BLKPG_RESIZE_PARTITION 3
#endif
#include <sys/ioctl.h>
#include <unistd.h>

namespace korvane::device {

namespace {

const char* opName(int op)
{
    switch (op) {
    case BLKPG_ADD_PARTITION:
        return "add";
    case BLKPG_DEL_PARTITION:
        return "delete";
    default:
        return "resize";
    }
}

Status call(int fd, int op, const PartitionSpan& span)
{
    if (span.number == 0 || span.number > 0x7FFFFFFF)
        return Status::failure("partition number " + std::to_string(span.number) + " is out of range");
    if (op != BLKPG_DEL_PARTITION &&
        (span.start % 512 != 0 || span.length % 512 != 0 || span.length == 0 ||
         span.start > static_cast<std::uint64_t>(INT64_MAX) || span.length > static_cast<std::uint64_t>(INT64_MAX)))
        return Status::failure("partition " + std::to_string(span.number) + ": start " +
                               std::to_string(span.start) + " and length " + std::to_string(span.length) +
                               " must be positive multiples of 512");
#if !defined(__linux__)
    (void)fd;
    return Status::failure("this system reads partition maps itself; it is not told of partitions");
#else
    blkpg_partition part {};
    part.start = static_cast<long long>(span.start);
    part.length = static_cast<long long>(span.length);
    part.pno = static_cast<int>(span.number);
    blkpg_ioctl_arg arg {};
    arg.op = op;
    arg.datalen = sizeof(part);
    arg.data = &part;
    int rc;
    do
        rc = ::ioctl(fd, BLKPG, &arg);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return Status::failure(std::string("cannot ") + opName(op) + " kernel partition " +
                               std::to_string(span.number) + ": " + std::strerror(errno));
    return Status::success();
#endif
}

Status withNode(const std::string& node, int op, const PartitionSpan& span)
{
    int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Status::failure("cannot open " + node + ": " + std::strerror(errno));
    Status s = call(fd, op, span);
    ::close(fd);
    return s;
}

} // namespace

Status Blkpg::addPartition(int fd, const PartitionSpan& span) { return call(fd, BLKPG_ADD_PARTITION, span); }

Status Blkpg::deletePartition(int fd, std::uint32_t number)
{
    return call(fd, BLKPG_DEL_PARTITION, PartitionSpan{number, 0, 0});
}

Status Blkpg::resizePartition(int fd, const PartitionSpan& span) { return call(fd, BLKPG_RESIZE_PARTITION, span); }

Status Blkpg::addPartition(const std::string& wholeDisk, const PartitionSpan& span)
{
    return withNode(wholeDisk, BLKPG_ADD_PARTITION, span);
}

Status Blkpg::deletePartition(const std::string& wholeDisk, std::uint32_t number)
{
    return withNode(wholeDisk, BLKPG_DEL_PARTITION, PartitionSpan{number, 0, 0});
}

Status Blkpg::resizePartition(const std::string& wholeDisk, const PartitionSpan& span)
{
    return withNode(wholeDisk, BLKPG_RESIZE_PARTITION, span);
}

Status Blkpg::update(const std::string& wholeDisk, const std::vector<PartitionSpan>& spans)
{
    SystemDisks disks;
    std::optional<SystemName> name = SystemName::parse(wholeDisk);
    if (!name || access(wholeDisk.c_str(), F_OK) == 0)
        name = disks.systemNameForNode(wholeDisk);
    if (!name || !name->wholeDisk())
        return Status::failure(wholeDisk + " is not a whole disk that the kernel knows");
    auto disk = disks.diskBySeq(name->disk);
    if (!disk || disk->node.empty())
        return Status::failure("no kernel node for " + name->text());

    int fd = ::open(disk->node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Status::failure("cannot open " + disk->node + ": " + std::strerror(errno));
    Status first;
    auto keep = [&](Status s) {
        if (!s && first)
            first = s;
    };
    auto wanted = [&](std::uint32_t number) -> const PartitionSpan* {
        for (const auto& span : spans)
            if (span.number == number)
                return &span;
        return nullptr;
    };
    // Deletions first, so that a partition that moves can be added again.
    for (const auto& part : disk->partitions) {
        const PartitionSpan* want = wanted(part.number);
        if (!want || want->start != part.start)
            keep(call(fd, BLKPG_DEL_PARTITION, PartitionSpan{part.number, 0, 0}));
    }
    for (const auto& span : spans) {
        auto have = std::find_if(disk->partitions.begin(), disk->partitions.end(),
                                 [&](const auto& p) { return p.number == span.number; });
        if (have != disk->partitions.end() && have->start == span.start) {
            if (have->size != span.length)
                keep(call(fd, BLKPG_RESIZE_PARTITION, span));
        } else {
            keep(call(fd, BLKPG_ADD_PARTITION, span));
        }
    }
    ::close(fd);
    return first;
}

} // namespace korvane::device
