#include "LoopDevice.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace korvane::device::testing {

bool canUseLoopDevices(std::string* why)
{
    if (::geteuid() != 0) {
        *why = "needs root to set up loop devices";
        return false;
    }
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
        *why = "no /dev/loop-control on this machine";
        return false;
    }
    return true;
}

LoopDevice::LoopDevice(const std::string& image, bool partitionScanning, bool readOnly, std::uint32_t blockSize)
{
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        error_ = std::string("cannot open /dev/loop-control: ") + std::strerror(errno);
        return;
    }
    int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (backing < 0) {
        error_ = "cannot open " + image + ": " + std::strerror(errno);
        ::close(control);
        return;
    }
    // Other processes take loop devices too: a free one may be gone by the
    // time it is configured, so try again with the next.
    for (int attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
        int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            error_ = std::string("no free loop device: ") + std::strerror(errno);
            break;
        }
        std::string node = "/dev/loop" + std::to_string(number);
        int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        loop_config config {};
        config.fd = static_cast<__u32>(backing);
        config.block_size = blockSize;
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (partitionScanning ? LO_FLAGS_PARTSCAN : 0) |
                               (readOnly ? LO_FLAGS_READ_ONLY : 0);
        if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            fd_ = fd;
            node_ = node;
            name_ = "loop" + std::to_string(number);
        } else {
            error_ = "cannot configure " + node + ": " + std::strerror(errno);
            ::close(fd);
        }
    }
    ::close(backing);
    ::close(control);
    if (fd_ >= 0) {
        error_.clear();
        std::ifstream seq("/sys/block/" + name_ + "/diskseq");
        seq >> diskseq_;
    }
}

LoopDevice::~LoopDevice()
{
    if (fd_ >= 0) {
        ::ioctl(fd_, LOOP_CLR_FD, 0);
        ::close(fd_);
    }
}

} // namespace korvane::device::testing
