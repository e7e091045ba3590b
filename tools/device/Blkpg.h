// Telling the kernel about a whole disk's partitions (BLKPG), as partx does:
// this machine's kernel reads no partition maps itself, so after a map tool
// writes a map it registers the partitions, and /dev/<disk>p<N> appears.
// Start and length are in bytes and must be multiples of 512.
//
// The kernel refuses a partition that overlaps another or takes a number in
// use, and changes to a partition in use (mounted). Turning on a loop
// device's partition scanning afterwards would make the kernel drop what was
// added here (it finds no map it can read), so nothing here does that.
#pragma once

#include "Status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::device {

struct PartitionSpan {
    std::uint32_t number = 0; // the kernel's partition number: GPT slot or Apple map index
    std::uint64_t start = 0;  // bytes
    std::uint64_t length = 0; // bytes
};

class Blkpg {
public:
    // wholeDisk is the node of the whole disk ("/dev/loop0") or an open
    // descriptor of it. number is the kernel's partition number.
    static Status addPartition(const std::string& wholeDisk, const PartitionSpan& span);
    static Status deletePartition(const std::string& wholeDisk, std::uint32_t number);
    static Status resizePartition(const std::string& wholeDisk, const PartitionSpan& span);
    static Status addPartition(int fd, const PartitionSpan& span);
    static Status deletePartition(int fd, std::uint32_t number);
    static Status resizePartition(int fd, const PartitionSpan& span);

    // Makes the kernel's partitions of wholeDisk exactly spans: deletes those
    // that are gone or moved, resizes those that only changed their length
    // (the start is kept), adds the new ones. wholeDisk is the whole disk's
    // node or its system name ("disk12", "/dev/rdisk12"). Every change is
    // tried; the first failure is returned.
    static Status update(const std::string& wholeDisk, const std::vector<PartitionSpan>& spans);
};

} // namespace korvane::device
