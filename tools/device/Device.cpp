#include "Device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#if defined(__APPLE__)
#include <sys/disk.h>
#else
#include <linux/fs.h>
#endif
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace korvane::device {

namespace {

std::string errnoText(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// The failure of a read or write call (verb) that returned n, less than 1,
// at byte at: the system's reason, or a short transfer.
Status transferFailure(ssize_t n, const char* verb, const std::string& path, std::uint64_t at)
{
    if (n < 0)
        return Status::failure(errnoText(std::string(verb) + " failed on", path) + " at byte " + std::to_string(at));
    return Status::failure("short " + std::string(verb) + " on " + path + " at byte " + std::to_string(at));
}

Status outside(const std::string& name, std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    return Status::failure("access outside " + name + ": " + std::to_string(length) + " bytes at " +
                           std::to_string(offset) + " of " + std::to_string(size));
}

// The kernel's word on a disk node: size in bytes, logical sector size,
// whether it is read-only. On Mac OS X the raw disks (/dev/rdiskN) are
// character devices.
bool isDiskNode(const struct stat& st)
{
#if defined(__APPLE__)
    return S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
#else
    return S_ISBLK(st.st_mode);
#endif
}

bool diskSize(int fd, std::uint64_t* bytes)
{
#if defined(__APPLE__)
    std::uint64_t count = 0;
    std::uint32_t sector = 0;
    if (::ioctl(fd, DKIOCGETBLOCKCOUNT, &count) != 0 || ::ioctl(fd, DKIOCGETBLOCKSIZE, &sector) != 0)
        return false;
    *bytes = count * sector;
    return true;
#else
    return ::ioctl(fd, BLKGETSIZE64, bytes) == 0;
#endif
}

std::uint32_t diskSectorSize(int fd)
{
#if defined(__APPLE__)
    std::uint32_t sector = 0;
    if (::ioctl(fd, DKIOCGETBLOCKSIZE, &sector) == 0 && sector > 0)
        return sector;
#else
    int sector = 0;
    if (::ioctl(fd, BLKSSZGET, &sector) == 0 && sector > 0)
        return static_cast<std::uint32_t>(sector);
#endif
    return 512;
}

bool diskReadOnly(int fd)
{
#if defined(__APPLE__)
    std::uint32_t writable = 1;
    return ::ioctl(fd, DKIOCISWRITABLE, &writable) == 0 && writable == 0;
#else
    int readOnly = 0;
    return ::ioctl(fd, BLKROGET, &readOnly) == 0 && readOnly != 0;
#endif
}

// The bytes a scattered read fills.
std::uint64_t bytesIn(std::span<const std::span<std::byte>> buffers)
{
    std::uint64_t length = 0;
    for (const std::span<std::byte>& buffer : buffers)
        length += buffer.size();
    return length;
}

} // namespace

std::unique_ptr<FileDevice> FileDevice::open(const std::string& path, Access access, Status* status,
                                             std::uint32_t blockSize)
{
    auto fail = [&](const std::string& message) -> std::unique_ptr<FileDevice> {
        if (status)
            *status = Status::failure(message);
        return nullptr;
    };

    int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return fail(errnoText("cannot open", path));

    std::unique_ptr<FileDevice> dev(new FileDevice());
    dev->fd_ = fd;
    dev->path_ = path;
    dev->writable_ = access == Access::ReadWrite;

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(errnoText("cannot stat", path));
    if (isDiskNode(st)) {
        dev->blockDevice_ = true;
        std::uint64_t bytes = 0;
        if (!diskSize(fd, &bytes))
            return fail(errnoText("cannot read the size of", path));
        dev->size_ = bytes;
        // Newer kernels let a read-only block device open for writing and
        // refuse only the writes themselves: refuse the open instead.
        if (access == Access::ReadWrite && diskReadOnly(fd)) {
            errno = EROFS;
            return fail(errnoText("cannot open for writing", path));
        }
        if (blockSize == 0)
            dev->blockSize_ = diskSectorSize(fd);
    } else if (S_ISREG(st.st_mode)) {
        dev->size_ = static_cast<std::uint64_t>(st.st_size);
    } else {
        return fail("not a file or block device: " + path);
    }
    if (blockSize != 0)
        dev->blockSize_ = blockSize;
    if (status)
        *status = Status::success();
    return dev;
}

FileDevice::~FileDevice()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Status FileDevice::read(std::uint64_t offset, std::span<std::byte> out)
{
    if (!inside(offset, out.size()))
        return outside(path_, offset, out.size(), size_);
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return transferFailure(n, "read", path_, offset + done);
        done += static_cast<std::size_t>(n);
    }
    return Status::success();
}

Status FileDevice::write(std::uint64_t offset, std::span<const std::byte> in)
{
    if (!writable_)
        return Status::failure(path_ + " is open read-only");
    if (!inside(offset, in.size()))
        return outside(path_, offset, in.size(), size_);
    std::size_t done = 0;
    while (done < in.size()) {
        ssize_t n = ::pwrite(fd_, in.data() + done, in.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return transferFailure(n, "write", path_, offset + done);
        done += static_cast<std::size_t>(n);
    }
    return Status::success();
}

Status FileDevice::readInto(std::uint64_t offset, std::span<const std::span<std::byte>> buffers)
{
    const std::uint64_t length = bytesIn(buffers);
    if (!inside(offset, length))
        return outside(path_, offset, length, size_);
    // At most this many buffers a call (the least any system allows).
    constexpr std::size_t kMostBuffers = 1024;
    std::vector<iovec> pieces;
    pieces.reserve(std::min(buffers.size(), kMostBuffers));
    std::size_t next = 0;   // the first buffer not yet in pieces
    std::size_t skip = 0;   // bytes of pieces' first buffer already read
    std::uint64_t done = 0; // bytes read
    while (done < length) {
        pieces.clear();
        for (std::size_t k = next; k < buffers.size() && pieces.size() < kMostBuffers; ++k) {
            std::size_t from = k == next ? skip : 0;
            if (buffers[k].size() > from)
                pieces.push_back({buffers[k].data() + from, buffers[k].size() - from});
        }
        if (pieces.empty())
            break;
        ssize_t n = ::preadv(fd_, pieces.data(), static_cast<int>(pieces.size()), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return transferFailure(n, "read", path_, offset + done);
        done += static_cast<std::uint64_t>(n);
        // Past the buffers read in full.
        std::size_t left = static_cast<std::size_t>(n);
        while (next < buffers.size() && left >= buffers[next].size() - skip) {
            left -= buffers[next].size() - skip;
            skip = 0;
            ++next;
        }
        skip += left;
    }
    return Status::success();
}

Status FileDevice::flush()
{
    if (::fsync(fd_) != 0 && errno != EINVAL)
        return Status::failure(errnoText("cannot flush", path_));
    return Status::success();
}

void FileDevice::startWriteBack(std::uint64_t offset, std::uint64_t length)
{
#if defined(__linux__)
    // Starts the write-back of the dirty pages in the range and returns; an
    // error in it is kept for the next fsync, which reports it.
    if (writable_ && inside(offset, length) && length > 0)
        (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)length;
#endif
}

RangeDevice::RangeDevice(std::shared_ptr<Device> parent, std::uint64_t offset, std::uint64_t length, std::string name)
    : parent_(std::move(parent)), offset_(offset), length_(length), name_(std::move(name))
{
    // A range never reaches past its parent.
    std::uint64_t parentSize = parent_->size();
    if (offset_ > parentSize)
        offset_ = parentSize;
    if (length_ > parentSize - offset_)
        length_ = parentSize - offset_;
}

Status RangeDevice::read(std::uint64_t offset, std::span<std::byte> out)
{
    if (!inside(offset, out.size()))
        return outside(name_, offset, out.size(), length_);
    return parent_->read(offset_ + offset, out);
}

Status RangeDevice::write(std::uint64_t offset, std::span<const std::byte> in)
{
    if (!inside(offset, in.size()))
        return outside(name_, offset, in.size(), length_);
    return parent_->write(offset_ + offset, in);
}

Status RangeDevice::readInto(std::uint64_t offset, std::span<const std::span<std::byte>> buffers)
{
    const std::uint64_t length = bytesIn(buffers);
    if (!inside(offset, length))
        return outside(name_, offset, length, length_);
    return parent_->readInto(offset_ + offset, buffers);
}

void RangeDevice::startWriteBack(std::uint64_t offset, std::uint64_t length)
{
    if (inside(offset, length))
        parent_->startWriteBack(offset_ + offset, length);
}

Status Device::readInto(std::uint64_t offset, std::span<const std::span<std::byte>> buffers)
{
    for (const std::span<std::byte>& buffer : buffers) {
        if (!buffer.empty()) {
            Status s = read(offset, buffer);
            if (!s)
                return s;
        }
        offset += buffer.size();
    }
    return Status::success();
}

MemoryDevice::MemoryDevice(std::uint64_t size, std::uint32_t blockSize, bool writable)
    : bytes_(size), blockSize_(blockSize), writable_(writable)
{
}

Status MemoryDevice::read(std::uint64_t offset, std::span<std::byte> out)
{
    if (!inside(offset, out.size()))
        return outside("memory", offset, out.size(), bytes_.size());
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return Status::success();
}

Status MemoryDevice::write(std::uint64_t offset, std::span<const std::byte> in)
{
    if (!writable_)
        return Status::failure("memory device is read-only");
    if (!inside(offset, in.size()))
        return outside("memory", offset, in.size(), bytes_.size());
    std::memcpy(bytes_.data() + offset, in.data(), in.size());
    return Status::success();
}

} // namespace korvane::device
