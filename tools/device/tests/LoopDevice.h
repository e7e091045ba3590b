// Test support: a loop device over an image file, detached when the object
// goes out of scope. Set up with partition scanning unless asked not to (so
// that BLKPG may add partitions) and auto-clear (so that the kernel detaches it even when the
// test process dies before the destructor runs).
#pragma once

#include <cstdint>
#include <string>

namespace korvane::device::testing {

class LoopDevice {
public:
    // Attaches image; ok() tells whether it worked, error() why not.
    // blockSize is the logical block size (0: the kernel's default, 512).
    explicit LoopDevice(const std::string& image, bool partitionScanning = true, bool readOnly = false,
                        std::uint32_t blockSize = 0);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    const std::string& node() const { return node_; }       // "/dev/loop3"
    const std::string& kernelName() const { return name_; } // "loop3"
    std::uint64_t diskseq() const { return diskseq_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string node_;
    std::string name_;
    std::string error_;
    std::uint64_t diskseq_ = 0;
};

// True when the process may set up loop devices.
bool canUseLoopDevices(std::string* why);

} // namespace korvane::device::testing
