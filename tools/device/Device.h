// One small device interface: a run of bytes that can be read and written at
// 64-bit offsets, with a logical block size. Implementations: a file or node
// (FileDevice), a byte range of another device (RangeDevice), memory
// (MemoryDevice, for tests) and a fault injector (FaultDevice.h, for tests).
// Opening a path or a system name such as disk5s2: DeviceResolver.h.
// Every read and write is all or nothing: a short transfer is a failure.
#pragma once

#include "Status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvane::device {

class Device {
public:
    virtual ~Device() = default;

    // Size in bytes.
    virtual std::uint64_t size() const = 0;
    // The logical block (sector) size in bytes: 512 for image files.
    virtual std::uint32_t blockSize() const = 0;
    virtual bool writable() const = 0;
    // What this device was opened as, for messages.
    virtual std::string name() const = 0;

    virtual Status read(std::uint64_t offset, std::span<std::byte> out) = 0;
    virtual Status write(std::uint64_t offset, std::span<const std::byte> in) = 0;
    // Reads the bytes from offset on into the buffers, one after another, as
    // one read of their total length would (all or nothing). A file reads
    // them in one call; the default reads each buffer in turn.
    virtual Status readInto(std::uint64_t offset, std::span<const std::span<std::byte>> buffers);
    virtual Status flush() = 0;
    // Asks the device to begin writing [offset, offset + length) back to its
    // storage now, without waiting for it: the flush that follows then has
    // less left to wait for. Only a hint, with no result of its own: a
    // write-back that fails is reported by the next flush. The default does
    // nothing.
    virtual void startWriteBack(std::uint64_t offset, std::uint64_t length)
    {
        (void)offset;
        (void)length;
    }

    // Convenience forms over raw buffers.
    Status read(std::uint64_t offset, void* out, std::size_t length)
    {
        return read(offset, std::span<std::byte>(static_cast<std::byte*>(out), length));
    }
    Status write(std::uint64_t offset, const void* in, std::size_t length)
    {
        return write(offset, std::span<const std::byte>(static_cast<const std::byte*>(in), length));
    }

protected:
    // True when [offset, offset + length) lies inside the device.
    bool inside(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= size() && length <= size() - offset;
    }
};

enum class Access { ReadOnly, ReadWrite };

// A file or device node, opened as it is.
class FileDevice final : public Device {
public:
    // Opens path. blockSize 0 asks the kernel (BLKSSZGET) for nodes and uses
    // 512 for plain files. ReadWrite fails on a read-only block device.
    static std::unique_ptr<FileDevice> open(const std::string& path, Access access, Status* status,
                                            std::uint32_t blockSize = 0);
    ~FileDevice() override;

    std::uint64_t size() const override { return size_; }
    std::uint32_t blockSize() const override { return blockSize_; }
    bool writable() const override { return writable_; }
    std::string name() const override { return path_; }
    Status read(std::uint64_t offset, std::span<std::byte> out) override;
    Status write(std::uint64_t offset, std::span<const std::byte> in) override;
    Status readInto(std::uint64_t offset, std::span<const std::span<std::byte>> buffers) override;
    Status flush() override;
    void startWriteBack(std::uint64_t offset, std::uint64_t length) override;
    using Device::read;
    using Device::write;

    int fd() const { return fd_; }
    bool isBlockDevice() const { return blockDevice_; }

private:
    FileDevice() = default;
    int fd_ = -1;
    std::string path_;
    std::uint64_t size_ = 0;
    std::uint32_t blockSize_ = 512;
    bool writable_ = false;
    bool blockDevice_ = false;
};

// [offset, offset + length) of a parent device, which it may own or borrow.
class RangeDevice final : public Device {
public:
    RangeDevice(std::shared_ptr<Device> parent, std::uint64_t offset, std::uint64_t length, std::string name);

    std::uint64_t size() const override { return length_; }
    std::uint32_t blockSize() const override { return parent_->blockSize(); }
    bool writable() const override { return parent_->writable(); }
    std::string name() const override { return name_; }
    Status read(std::uint64_t offset, std::span<std::byte> out) override;
    Status write(std::uint64_t offset, std::span<const std::byte> in) override;
    Status readInto(std::uint64_t offset, std::span<const std::span<std::byte>> buffers) override;
    Status flush() override { return parent_->flush(); }
    void startWriteBack(std::uint64_t offset, std::uint64_t length) override;
    using Device::read;
    using Device::write;

    std::uint64_t offset() const { return offset_; }
    // The device this range lies on (to tell which storage it is).
    const Device& parent() const { return *parent_; }

private:
    std::shared_ptr<Device> parent_;
    std::uint64_t offset_;
    std::uint64_t length_;
    std::string name_;
};

// Bytes in memory; for tests and for building images before they are written.
class MemoryDevice final : public Device {
public:
    explicit MemoryDevice(std::uint64_t size, std::uint32_t blockSize = 512, bool writable = true);

    std::uint64_t size() const override { return bytes_.size(); }
    std::uint32_t blockSize() const override { return blockSize_; }
    bool writable() const override { return writable_; }
    std::string name() const override { return "memory"; }
    Status read(std::uint64_t offset, std::span<std::byte> out) override;
    Status write(std::uint64_t offset, std::span<const std::byte> in) override;
    Status flush() override { return Status::success(); }
    using Device::read;
    using Device::write;

    std::vector<std::byte>& bytes() { return bytes_; }
    const std::vector<std::byte>& bytes() const { return bytes_; }

private:
    std::vector<std::byte> bytes_;
    std::uint32_t blockSize_;
    bool writable_;
};

} // namespace korvane::device
