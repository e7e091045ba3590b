// Test support for root tests of the disk commands: a 32 MiB image with a
// GUID map (partition 1 of 4 MiB at sector 2048, partition 2 of 16 MiB at
// sector 20480, type Apple HFS+), attached as a loop device whose kernel
// knows both partitions, named as the application names it.
#pragma once

#include "Oracle.h"

#include <string>

namespace korvane::commands::testing {

class PartitionedLoop {
public:
    explicit PartitionedLoop(const std::string& folder);
    ~PartitionedLoop();
    PartitionedLoop(const PartitionedLoop&) = delete;
    PartitionedLoop& operator=(const PartitionedLoop&) = delete;

    // Empty when the loop device is ready, else why it is not (a skip).
    const std::string& unavailable() const { return unavailable_; }
    // A failure of the set-up itself (a fault), or empty.
    const std::string& error() const { return error_; }
    const std::string& node() const { return node_; } // "/dev/loop3"
    const std::string& seq() const { return seq_; }   // the kernel's diskseq, as "12"

private:
    std::string unavailable_, error_, node_, seq_;
};

// A program built in this tree, by its path below the build folder.
std::string built(const std::string& path);

} // namespace korvane::commands::testing
