// A device that passes every transfer to another device until a chosen fault
// strikes: for tests of failure paths. A fault is armed for reads, writes or
// both, and strikes either at a byte offset (any transfer that touches that
// byte or a later one fails) or once a number of bytes have been transferred.
// A partial fault first transfers the bytes before the fault point, as a
// short read or write of a real device would, and then reports the failure.
#pragma once

#include "Device.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace korvane::device {

class FaultDevice final : public Device {
public:
    enum class Op { Read, Write, Any };

    explicit FaultDevice(std::shared_ptr<Device> inner);

    // Transfers of op that touch byte offset or any byte after it fail.
    void failAtOffset(Op op, std::uint64_t offset, bool partial = false);
    // Transfers of op that touch a byte of [offset, offset + length) fail.
    void failInRange(Op op, std::uint64_t offset, std::uint64_t length, bool partial = false);
    // Transfers of op fail once bytes bytes of op have been transferred; the
    // transfer that would cross the count is the first to fail.
    void failAfterBytes(Op op, std::uint64_t bytes, bool partial = false);
    // The next flush fails.
    void failFlush() { flushFails_ = true; }
    // A program killed after its first `writes` writes: the later ones are
    // dropped, and told as done (the program never learns of its death).
    void stopAfterWrites(std::uint64_t writes);
    // A power cut after flush number `flushes` (counted from 1; 0 cuts
    // before the first): of the writes between that flush and the next,
    // each reaches the inner device or not as a random draw from seed
    // decides (a disk's cache writes back in any order); every later write
    // is dropped. Writes are told as done.
    void cutPowerAfterFlush(std::uint64_t flushes, std::uint64_t seed);
    void clear();

    // Counters, for assertions.
    std::uint64_t bytesRead() const { return bytesRead_; }
    std::uint64_t bytesWritten() const { return bytesWritten_; }
    std::uint64_t faults() const { return faults_; }
    std::uint64_t writes() const { return writes_; }
    std::uint64_t flushes() const { return flushes_; }
    std::uint64_t dropped() const { return dropped_; }

    std::uint64_t size() const override { return inner_->size(); }
    std::uint32_t blockSize() const override { return inner_->blockSize(); }
    bool writable() const override { return inner_->writable(); }
    std::string name() const override { return "fault(" + inner_->name() + ")"; }
    Status read(std::uint64_t offset, std::span<std::byte> out) override;
    Status write(std::uint64_t offset, std::span<const std::byte> in) override;
    Status flush() override;
    void startWriteBack(std::uint64_t offset, std::uint64_t length) override { inner_->startWriteBack(offset, length); }
    using Device::read;
    using Device::write;

private:
    struct Fault {
        Op op = Op::Any;
        std::optional<std::uint64_t> atOffset;
        std::optional<std::uint64_t> beforeOffset; // with atOffset: the range's end
        std::optional<std::uint64_t> afterBytes;
        bool partial = false;
    };
    // How many bytes of a transfer of length at offset may pass before the
    // fault strikes, or nothing when it does not strike.
    std::optional<std::uint64_t> allowed(bool isRead, std::uint64_t offset, std::uint64_t length) const;

    std::shared_ptr<Device> inner_;
    std::optional<Fault> fault_;
    bool flushFails_ = false;
    // Reads may come from several threads at once (writes and flushes do not).
    std::atomic<std::uint64_t> bytesRead_{0};
    std::atomic<std::uint64_t> bytesWritten_{0};
    std::atomic<std::uint64_t> faults_{0};
    std::uint64_t writes_ = 0;
    std::uint64_t flushes_ = 0;
    std::uint64_t dropped_ = 0;
    std::optional<std::uint64_t> stopAfter_;
    std::optional<std::uint64_t> cutAfterFlush_;
    std::uint64_t draws_ = 0;
    // True when the write now asked for never reaches the inner device.
    bool drops();
};

} // namespace korvane::device
