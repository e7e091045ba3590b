#include "SlabMover.h"

#include "MoveRecord.h"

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

MoveResult checkMove(const device::Device& device, const MoveRequest& r, std::int64_t chunkUnits)
{
    if (MoveResult bad = check(device, r, chunkUnits); !bad.ok())
        return bad;
    const std::uint64_t bufferUnits = static_cast<std::uint64_t>(std::max<std::int64_t>(1, std::min(chunkUnits, r.count)));
    std::uint64_t bufferBytes = 0;
    if (__builtin_mul_overflow(bufferUnits, static_cast<std::uint64_t>(r.unitSize), &bufferBytes) ||
        bufferBytes > kMaxBufferBytes)
        return failure(MoveError::BufferCannotBeCreated, 0,
                       "a buffer of " + std::to_string(bufferUnits) + " units of " + std::to_string(r.unitSize) +
                           " bytes is larger than " + std::to_string(kMaxBufferBytes) + " bytes");
    return {};
}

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
    case MoveError::RecordFailed:
        return "RecordFailed";
    case MoveError::RecordMismatch:
        return "RecordMismatch";
    }
    return "Unknown";
}

MovePlan planOf(const MoveRequest& r, std::int64_t chunkUnits, std::uint64_t epochBytes)
{
    MovePlan plan;
    const std::uint64_t unit = static_cast<std::uint64_t>(std::max<std::int32_t>(1, r.unitSize));
    plan.epochUnits = std::max<std::int64_t>(
        1, std::min<std::int64_t>(std::max<std::int64_t>(1, chunkUnits), static_cast<std::int64_t>(epochBytes / unit)));
    const std::int64_t distance = r.source > r.destination ? r.source - r.destination : r.destination - r.source;
    if (needsRecord(r) && distance < plan.epochUnits && distance < r.count) {
        // An epoch's destination would lie on its own source. Runs at least a
        // quarter of an epoch apart move in epochs of their distance (a record
        // step each); closer ones copy each epoch into the journal first,
        // which costs less than a step for every few units.
        if (static_cast<std::uint64_t>(distance) * unit * 4 >= epochBytes)
            plan.epochUnits = distance;
        else
            plan.journal = true;
    }
    return plan;
}

bool needsRecord(const MoveRequest& r)
{
    return r.count > 0 && r.source != r.destination;
}

std::uint64_t recordBytes(const MoveRequest& r, std::int64_t chunkUnits, std::uint64_t epochBytes)
{
    const MovePlan plan = planOf(r, chunkUnits, epochBytes);
    return kJournalStart +
           (plan.journal ? 2 * static_cast<std::uint64_t>(plan.epochUnits) * static_cast<std::uint64_t>(r.unitSize) : 0);
}

MoveResult moveUnits(device::Device& device, const MoveRequest& r, const ProgressCallback& progress,
                     std::int64_t chunkUnits, std::uint64_t transferBytes)
{
    if (MoveResult bad = check(device, r, chunkUnits); !bad.ok())
        return bad;
    device::MemoryDevice record(recordBytes(r, chunkUnits));
    return moveUnits(device, r, RecordedMove{&record, "memory", 0, nullptr}, progress, chunkUnits, transferBytes);
}

MoveResult moveUnits(device::Device& device, const MoveRequest& r, const RecordedMove& recorded,
                     const ProgressCallback& progress, std::int64_t chunkUnits, std::uint64_t transferBytes,
                     std::uint64_t epochBytes)
{
    if (MoveResult bad = checkMove(device, r, chunkUnits); !bad.ok())
        return bad;

    const std::uint64_t unit = static_cast<std::uint64_t>(r.unitSize);
    const std::uint64_t transfer = std::max<std::uint64_t>(1, transferBytes / unit) * unit;
    const std::uint64_t bufferUnits = static_cast<std::uint64_t>(std::max<std::int64_t>(1, std::min(chunkUnits, r.count)));
    const std::uint64_t bufferBytes = bufferUnits * unit;
    // On a page boundary, as the kernel's own pages are: copies between the
    // two run at full speed.
    const std::uint64_t page = 4096;
    std::unique_ptr<std::byte, decltype(&std::free)> buffer(
        static_cast<std::byte*>(std::aligned_alloc(page, (bufferBytes + page - 1) / page * page)), &std::free);
    if (!buffer)
        return failure(MoveError::BufferCannotBeCreated, 0,
                       "cannot allocate " + std::to_string(bufferBytes) + " bytes");

    const Direction direction = directionOf(r);
    const bool left = direction == Direction::Left;
    const std::int64_t count = r.count;
    const std::int64_t distance = left ? r.source - r.destination : r.destination - r.source;
    const MovePlan plan = planOf(r, chunkUnits, epochBytes);
    const std::int64_t epoch = std::min(plan.epochUnits, static_cast<std::int64_t>(bufferUnits));
    const std::uint64_t areaBytes = static_cast<std::uint64_t>(plan.epochUnits) * unit;
    device::Device* record = needsRecord(r) ? recorded.record : nullptr;
    if (needsRecord(r) && !record)
        return failure(MoveError::RecordFailed, 0, "the move has no record to keep");

    auto report = [&](std::int64_t done, bool finished) {
        if (progress)
            progress(Progress{direction, done, count, finished});
    };

    // ------------------------------------------------------------ the record
    MoveState state;
    state.identity = recorded.identity;
    state.offset = recorded.offset;
    state.request = r;
    auto recordFailure = [&](const Status& s) { return failure(MoveError::RecordFailed, 0, s.message()); };
    auto writeSlot = [&]() -> MoveResult {
        ++state.sequence;
        const std::vector<std::byte> slot = encodeSlot(state);
        if (Status s = record->write((state.sequence % 2) * kSlotBytes, slot); !s)
            return recordFailure(s);
        if (Status s = record->flush(); !s)
            return recordFailure(s);
        return {};
    };
    std::uint32_t lastArea = 1; // the first journal goes to area 0
    if (record) {
        if (record->size() < recordBytes(r, chunkUnits, epochBytes))
            return failure(MoveError::RecordFailed, 0,
                           "the record " + record->name() + " is too small for this move");
        std::vector<std::byte> slots(2 * kSlotBytes);
        if (Status s = record->read(0, slots); !s)
            return recordFailure(s);
        std::optional<MoveState> latest;
        for (int i = 0; i < 2; ++i) {
            auto slot = decodeSlot(std::span<const std::byte>(slots).subspan(i * kSlotBytes, kSlotBytes));
            if (slot && (!latest || slot->sequence > latest->sequence))
                latest = slot;
        }
        if (latest) {
            if (!latest->sameMove(state))
                return failure(MoveError::RecordMismatch, 0, "the record " + record->name() + " is of another move");
            if (latest->journalUnits > 0 && !plan.journal)
                return failure(MoveError::RecordMismatch, 0, "the record " + record->name() + " holds a journal this move does not keep");
            state = *latest;
            lastArea = state.journalArea;
        } else if (MoveResult m = writeSlot(); !m.ok()) {
            // Nothing is written to the device before the record stands.
            return m;
        }
    }

    // Device byte offsets of run offset i at the old and the new place.
    auto sourceByte = [&](std::int64_t i) { return static_cast<std::uint64_t>(r.source + i) * unit; };
    auto destinationByte = [&](std::int64_t i) { return static_cast<std::uint64_t>(r.destination + i) * unit; };
    // Whether the record counts run offsets [a, b) at their new place.
    auto recordedAt = [&](std::int64_t a, std::int64_t b) {
        return left ? b <= state.done : a >= count - state.done;
    };
    // Whether every source that the destination of [a, b) lies on is counted.
    auto destinationClear = [&](std::int64_t a, std::int64_t b) {
        if (distance >= count)
            return true;
        return left ? std::min(b - distance, count) <= state.done : a + distance >= count - state.done;
    };
    bool dirty = false;
    auto flushDevice = [&]() -> MoveResult {
        if (Status s = device.flush(); !s)
            return failure(MoveError::FlushFailed, 0, s.message());
        dirty = false;
        return {};
    };
    // Where the move stands once every epoch before [a, b), in the move's
    // order, is at its new place.
    auto doneBefore = [&](std::int64_t a, std::int64_t b) { return left ? a : count - b; };

    // Writes run offsets [a, b) at the new place from the buffer, transfer by
    // transfer in the move's direction; chunkFirst names the chunk in errors.
    auto writeFromBuffer = [&](std::int64_t a, std::int64_t b, std::int64_t chunkFirst) -> MoveResult {
        const std::uint64_t bytes = static_cast<std::uint64_t>(b - a) * unit;
        const std::uint64_t transfers = (bytes + transfer - 1) / transfer;
        for (std::uint64_t i = 0; i < transfers; ++i) {
            const std::uint64_t at = (left ? i : transfers - 1 - i) * transfer;
            const std::span<const std::byte> span(buffer.get() + at, std::min(transfer, bytes - at));
            if (Status s = device.write(destinationByte(a) + at, span); !s)
                return failure(MoveError::WriteFailed, r.destination + chunkFirst, s.message());
        }
        dirty = true;
        device.startWriteBack(destinationByte(a), bytes);
        return {};
    };
    // Copies run offsets [a, b) transfer by transfer, each read whole before
    // it is written, in the move's direction, so that no source byte is
    // overwritten before it is read; the transfer just read is still in the
    // processor's cache when written.
    auto copy = [&](std::int64_t a, std::int64_t b, std::int64_t chunkFirst) -> MoveResult {
        const std::uint64_t bytes = static_cast<std::uint64_t>(b - a) * unit;
        const std::uint64_t transfers = (bytes + transfer - 1) / transfer;
        for (std::uint64_t i = 0; i < transfers; ++i) {
            const std::uint64_t at = (left ? i : transfers - 1 - i) * transfer;
            const std::span<std::byte> span(buffer.get(), std::min(transfer, bytes - at));
            if (Status s = device.read(sourceByte(a) + at, span); !s)
                return failure(MoveError::ReadFailed, r.source + chunkFirst, s.message());
            if (Status s = device.write(destinationByte(a) + at, span); !s)
                return failure(MoveError::WriteFailed, r.destination + chunkFirst, s.message());
        }
        dirty = true;
        // The epoch goes on its way to the disk while the next one is
        // copied, instead of all of them waiting for the next flush.
        device.startWriteBack(destinationByte(a), bytes);
        return {};
    };
    // One epoch, [a, b) of the chunk that starts at chunkFirst.
    auto moveEpoch = [&](std::int64_t a, std::int64_t b, std::int64_t chunkFirst) -> MoveResult {
        if (!record)
            return copy(a, b, chunkFirst);
        if (!plan.journal) {
            if (!destinationClear(a, b)) {
                if (MoveResult m = flushDevice(); !m.ok())
                    return m;
                state.done = doneBefore(a, b);
                if (MoveResult m = writeSlot(); !m.ok())
                    return m;
            }
            return copy(a, b, chunkFirst);
        }
        const std::uint64_t bytes = static_cast<std::uint64_t>(b - a) * unit;
        if (Status s = device.read(sourceByte(a), std::span<std::byte>(buffer.get(), bytes)); !s)
            return failure(MoveError::ReadFailed, r.source + chunkFirst, s.message());
        if (dirty) {
            if (MoveResult m = flushDevice(); !m.ok())
                return m;
        }
        // The other area than the last: the one a torn slot write falls back
        // to stays whole.
        const std::uint32_t area = 1 - lastArea;
        if (Status s = record->write(kJournalStart + area * areaBytes, std::span<const std::byte>(buffer.get(), bytes));
            !s)
            return recordFailure(s);
        if (Status s = record->flush(); !s)
            return recordFailure(s);
        state.done = doneBefore(a, b);
        state.journalUnits = b - a;
        state.journalArea = area;
        lastArea = area;
        if (MoveResult m = writeSlot(); !m.ok())
            return m;
        return writeFromBuffer(a, b, chunkFirst);
    };

    // A move cut short with its next epoch in the journal: that epoch is
    // written again from there (its old place may be written over already).
    if (record && state.journalUnits > 0) {
        const std::int64_t n = state.journalUnits;
        const std::int64_t a = left ? state.done : count - state.done - n;
        const std::uint64_t bytes = static_cast<std::uint64_t>(n) * unit;
        if (bytes > bufferBytes)
            return failure(MoveError::RecordMismatch, 0, "the journal of " + record->name() + " is larger than an epoch");
        if (Status s = record->read(kJournalStart + state.journalArea * areaBytes,
                                    std::span<std::byte>(buffer.get(), bytes));
            !s)
            return recordFailure(s);
        if (MoveResult m = writeFromBuffer(a, a + n, a / chunkUnits * chunkUnits); !m.ok())
            return m;
        state.done += n;
        state.journalUnits = 0;
    }

    auto finish = [&]() -> MoveResult {
        if (MoveResult m = flushDevice(); !m.ok())
            return m;
        if (record) {
            state.done = count;
            state.journalUnits = 0;
            if (MoveResult m = writeSlot(); !m.ok())
                return m;
        }
        if (recorded.finish)
            return recorded.finish();
        return {};
    };

    if (left) {
        for (std::int64_t first = 0; first < count; first += chunkUnits) {
            const std::int64_t end = first + std::min(chunkUnits, count - first);
            bool moved = false;
            for (std::int64_t a = first; a < end; a += epoch) {
                const std::int64_t b = std::min(a + epoch, end);
                if (record && recordedAt(a, b))
                    continue;
                if (MoveResult m = moveEpoch(a, b, first); !m.ok())
                    return m;
                moved = true;
            }
            if (moved)
                report(first, false);
        }
        if (MoveResult m = finish(); !m.ok())
            return m;
        report(count, true);
        return {};
    }

    // Back to front, starting with the last, partial chunk (which is empty
    // when the count is a whole number of chunks).
    const std::int64_t last = count / chunkUnits * chunkUnits;
    for (std::int64_t first = last; first >= 0; first -= chunkUnits) {
        const std::int64_t end = first == last ? count : first + chunkUnits;
        bool moved = first == end && state.done == 0;
        for (std::int64_t b = end; b > first; b -= epoch) {
            const std::int64_t a = std::max(b - epoch, first);
            if (record && recordedAt(a, b))
                continue;
            if (MoveResult m = moveEpoch(a, b, first); !m.ok())
                return m;
            moved = true;
        }
        if (first == 0) {
            if (MoveResult m = finish(); !m.ok())
                return m;
            report(count, true);
        } else if (moved) {
            report(count - first, false);
        }
    }
    return {};
}

} // namespace korvane::slabshift
