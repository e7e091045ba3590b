#include "SlabMover.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace korvane::slabshift {

namespace {

MoveResult failure(MoveError error, std::int64_t unit, std::string message)
{
    return MoveResult{error, unit, std::move(message)};
}

// (first + count) * unit as a byte offset, or nothing when it overflows.
bool endByte(std::int64_t first, std::int64_t count, std::int32_t unit, std::uint64_t* end)
{
    std::uint64_t units = 0;
    if (__builtin_add_overflow(static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(count), &units))
        return false;
    if (units > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    return !__builtin_mul_overflow(units, static_cast<std::uint64_t>(unit), end);
}

MoveResult check(const device::Device& device, const MoveRequest& r, std::int64_t chunkUnits)
{
    if (chunkUnits <= 0)
        return failure(MoveError::BadArguments, 0, "the chunk size must be above 0");
    if (r.unitSize <= 0)
        return failure(MoveError::BadArguments, 0,
                       "the unit size must be above 0 (it is " + std::to_string(r.unitSize) + ")");
    if (r.count < 0 || r.source < 0 || r.destination < 0)
        return failure(MoveError::BadArguments, 0, "the count and the starts must not be negative");
    std::uint64_t sourceEnd = 0, destinationEnd = 0;
    if (!endByte(r.source, r.count, r.unitSize, &sourceEnd) ||
        !endByte(r.destination, r.count, r.unitSize, &destinationEnd))
        return failure(MoveError::BadArguments, 0, "the run's byte positions overflow 64 bits");
    const std::uint64_t size = device.size();
    if (sourceEnd > size || destinationEnd > size)
        return failure(MoveError::PastEndOfDevice, 0,
                       "the run ends at byte " + std::to_string(std::max(sourceEnd, destinationEnd)) + ", past the end of " +
                           device.name() + " (" + std::to_string(size) + " bytes)");
    return {};
}

} // namespace

Direction directionOf(const MoveRequest& request)
{
    return request.source > request.destination ? Direction::Left : Direction::Right;
}

const char* errorWord(MoveError error)
{
    switch (error) {
    case MoveError::None:
        return "None";
    case MoveError::BadArguments:
        return "BadArguments";
    case MoveError::PastEndOfDevice:
        return "PastEndOfDevice";
    case MoveError::BufferCannotBeCreated:
        return "BufferCannotBeCreated";
    case MoveError::ReadFailed:
        return "ReadFailed";
    case MoveError::WriteFailed:
        return "WriteFailed";
    case MoveError::FlushFailed:
        return "FlushFailed";
    }
    return "Unknown";
}

MoveResult moveUnits(device::Device& device, const MoveRequest& r, const ProgressCallback& progress,
                     std::int64_t chunkUnits, std::uint64_t transferBytes)
{
    if (MoveResult bad = check(device, r, chunkUnits); !bad.ok())
        return bad;

    const std::uint64_t unit = static_cast<std::uint64_t>(r.unitSize);
    const std::uint64_t transfer = std::max<std::uint64_t>(1, transferBytes / unit) * unit;
    const std::uint64_t bufferUnits = static_cast<std::uint64_t>(std::max<std::int64_t>(1, std::min(chunkUnits, r.count)));
    std::uint64_t bufferBytes = 0;
    if (__builtin_mul_overflow(bufferUnits, unit, &bufferBytes) || bufferBytes > kMaxBufferBytes)
        return failure(MoveError::BufferCannotBeCreated, 0,
                       "a buffer of " + std::to_string(bufferUnits) + " units of " + std::to_string(unit) +
                           " bytes is larger than " + std::to_string(kMaxBufferBytes) + " bytes");
    // On a page boundary, as the kernel's own pages are: copies between the
    // two run at full speed.
    const std::uint64_t page = 4096;
    std::unique_ptr<std::byte, decltype(&std::free)> buffer(
        static_cast<std::byte*>(std::aligned_alloc(page, (bufferBytes + page - 1) / page * page)), &std::free);
    if (!buffer)
        return failure(MoveError::BufferCannotBeCreated, 0,
                       "cannot allocate " + std::to_string(bufferBytes) + " bytes");

    const Direction direction = directionOf(r);
    auto report = [&](std::int64_t done, bool finished) {
        if (progress)
            progress(Progress{direction, done, r.count, finished});
    };
    // Moves the n units at offset first of the run.
    auto moveChunk = [&](std::int64_t first, std::int64_t n) -> MoveResult {
        if (n == 0)
            return {};
        const std::uint64_t bytes = static_cast<std::uint64_t>(n) * unit;
        const std::int64_t from = r.source + first, to = r.destination + first;
        // Transfer by transfer, each read whole before it is written, in the
        // move's direction (front to back for Left, back to front for Right),
        // so that no source byte is overwritten before it is read; the
        // transfer just read is still in the processor's cache when written.
        const std::uint64_t transfers = (bytes + transfer - 1) / transfer;
        for (std::uint64_t i = 0; i < transfers; ++i) {
            const std::uint64_t at = (direction == Direction::Left ? i : transfers - 1 - i) * transfer;
            const std::span<std::byte> span(buffer.get(), std::min(transfer, bytes - at));
            if (Status s = device.read(static_cast<std::uint64_t>(from) * unit + at, span); !s)
                return failure(MoveError::ReadFailed, from, s.message());
            if (Status s = device.write(static_cast<std::uint64_t>(to) * unit + at, span); !s)
                return failure(MoveError::WriteFailed, to, s.message());
        }
        // The chunk goes on its way to the disk while the next one is
        // copied, instead of all of them waiting for the last flush.
        device.startWriteBack(static_cast<std::uint64_t>(to) * unit, bytes);
        return {};
    };
    auto flush = [&]() -> MoveResult {
        if (Status s = device.flush(); !s)
            return failure(MoveError::FlushFailed, 0, s.message());
        return {};
    };

    if (direction == Direction::Left) {
        for (std::int64_t done = 0; done < r.count; done += chunkUnits) {
            const std::int64_t n = std::min(chunkUnits, r.count - done);
            if (MoveResult m = moveChunk(done, n); !m.ok())
                return m;
            report(done, false);
        }
        if (MoveResult m = flush(); !m.ok())
            return m;
        report(r.count, true);
        return {};
    }

    // Back to front, starting with the last, partial chunk (which is empty
    // when the count is a whole number of chunks).
    const std::int64_t last = r.count / chunkUnits * chunkUnits;
    for (std::int64_t base = last; base >= 0; base -= chunkUnits) {
        const std::int64_t n = base == last ? r.count - base : chunkUnits;
        if (MoveResult m = moveChunk(base, n); !m.ok())
            return m;
        if (base == 0) {
            if (MoveResult m = flush(); !m.ok())
                return m;
        }
        report(r.count - base, base == 0);
    }
    return {};
}

} // namespace korvane::slabshift
