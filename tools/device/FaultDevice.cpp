/*
 * Wraps a device and decides for each transfer whether it is passed on, cut short, failed or
 * silently dropped. Dropping is settled before the armed fault is looked at, so a dropped write
 * reports success even where a fault would have struck. The decisions rest on running counts of
 * bytes, writes and flushes that are never reset, so limits count from construction, not from the
 * moment of arming.
 */
#include "FaultDevice.h"

#include <algorithm>

namespace korvane::device {

FaultDevice::FaultDevice(std::shared_ptr<Device> inner) : inner_(std::move(inner)) {}

void FaultDevice::failAtOffset(Op op, std::uint64_t offset, bool partial)
{
    // There is one slot for a fault: arming another replaces it.
    fault_ = Fault{op, offset, std::nullopt, std::nullopt, partial};
}

void FaultDevice::failInRange(Op op, std::uint64_t offset, std::uint64_t length, bool partial)
{
    fault_ = Fault{op, offset, offset + length, std::nullopt, partial};
}

void FaultDevice::failAfterBytes(Op op, std::uint64_t bytes, bool partial)
{
    fault_ = Fault{op, std::nullopt, std::nullopt, bytes, partial};
}

void FaultDevice::clear()
{
    // Disarms everything but leaves the counters as they are.
    fault_.reset();
    flushFails_ = false;
    stopAfter_.reset();
    cutAfterFlush_.reset();
}

void FaultDevice::stopAfterWrites(std::uint64_t writes)
{
    stopAfter_ = writes;
}

void FaultDevice::cutPowerAfterFlush(std::uint64_t flushes, std::uint64_t seed)
{
    cutAfterFlush_ = flushes;
    draws_ = seed;
}

bool FaultDevice::drops()
{
    // The write being judged is already counted: with a limit of 2, the third write sees 3 and is
    // dropped.
    if (stopAfter_ && writes_ > *stopAfter_)
        return true;
    // With a cut after flush 1, writes pass while the count is 0, are drawn while it is 1 and are
    // all dropped from 2 on.
    if (!cutAfterFlush_ || flushes_ < *cutAfterFlush_)
        return false;
    if (flushes_ > *cutAfterFlush_)
        return true;
    // splitmix64: one draw per write in the window, the same for one seed.
    std::uint64_t z = (draws_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return ((z ^ (z >> 31)) & 1) != 0;
}

std::optional<std::uint64_t> FaultDevice::allowed(bool isRead, std::uint64_t offset, std::uint64_t length) const
{
    if (!fault_ || length == 0)
        return std::nullopt;
    const Fault& f = *fault_;
    if (f.op == Op::Read && !isRead)
        return std::nullopt;
    if (f.op == Op::Write && isRead)
        return std::nullopt;
    if (f.atOffset) {
        if (offset + length <= *f.atOffset || (f.beforeOffset && offset >= *f.beforeOffset))
            return std::nullopt;
        // A transfer of 4096 bytes at 4096 with the fault at 6144 may pass 2048 bytes; one that
        // starts at or beyond the fault point passes none.
        return *f.atOffset > offset ? *f.atOffset - offset : 0;
    }
    std::uint64_t done = 0;
    if (f.op != Op::Write)
        done += bytesRead_;
    if (f.op != Op::Read)
        done += bytesWritten_;
    // With a limit of 1000 and 800 bytes done, a transfer of 300 strikes and 200 of it may pass;
    // one of exactly 200 does not strike.
    if (done + length <= *f.afterBytes)
        return std::nullopt;
    return *f.afterBytes > done ? *f.afterBytes - done : 0;
}

Status FaultDevice::read(std::uint64_t offset, std::span<std::byte> out)
{
    if (auto pass = allowed(true, offset, out.size())) {
        ++faults_;
        // The bytes before the fault count only if the inner device took them; the injected
        // failure is reported either way.
        if (fault_->partial && *pass > 0 && inner_->read(offset, out.first(*pass)))
            bytesRead_ += *pass;
        return Status::failure("injected read failure on " + inner_->name() + " at byte " +
                               std::to_string(offset + *pass));
    }
    Status s = inner_->read(offset, out);
    if (s)
        bytesRead_ += out.size();
    return s;
}

Status FaultDevice::write(std::uint64_t offset, std::span<const std::byte> in)
{
    ++writes_;
    if (drops()) {
        ++dropped_;
        return Status::success();
    }
    if (auto pass = allowed(false, offset, in.size())) {
        ++faults_;
        if (fault_->partial && *pass > 0 && inner_->write(offset, in.first(*pass)))
            bytesWritten_ += *pass;
        return Status::failure("injected write failure on " + inner_->name() + " at byte " +
                               std::to_string(offset + *pass));
    }
    Status s = inner_->write(offset, in);
    if (s)
        bytesWritten_ += in.size();
    return s;
}

Status FaultDevice::flush()
{
    ++flushes_;
    // The flush was counted above, so even a failing one moves the power cut's window on. It does
    // not reach the inner device, and the next one does.
    if (flushFails_) {
        flushFails_ = false;
        ++faults_;
        return Status::failure("injected flush failure on " + inner_->name());
    }
    return inner_->flush();
}

} // namespace korvane::device
