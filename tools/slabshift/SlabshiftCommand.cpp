/*
 * Runs one move from the command line: turns five texts into a MoveRequest, checks it, opens the
 * device, settles which record the move goes by, then hands device and record to moveUnits.
 * Records kept for the same disk decide the course: an unfinished one of this very move is
 * resumed, an overlapping unfinished one stops the command, and a finished one answers it without
 * copying. Result lines go to out and explanations to err. The return value is 0 on every path, so
 * a caller learns of failure from the lines alone.
 */
#include "SlabshiftCommand.h"

#include "SlabMover.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace korvane::slabshift {

// Base 0 lets the prefix choose the notation: 0x10 gives 16 and 010 gives 8.
std::optional<std::int64_t> readNumber64(const std::string& text)
{
    // strtoll sets errno on overflow but does not clear it, so an ERANGE left by an earlier call
    // would reject a good number.
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 0);
    if (errno == ERANGE)
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::int32_t> readNumber32(const std::string& text)
{
    auto value = readNumber64(text);
    // Checked before narrowing: 2147483648 is refused here instead of turning into a negative unit
    // size.
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

namespace {

// Moving 100000 units right in chunks of 32768 starts with the partial chunk at 98304, so the
// first line is "Slabcopy,MoveRight,1696,100000".
std::string progressLine(const Progress& p)
{
    return std::string(p.direction == Direction::Left ? "Slabcopy,MoveLeft," : "Slabcopy,MoveRight,") +
           std::to_string(p.done) + "," + std::to_string(p.count);
}

} // namespace

int runSlabshift(const std::vector<std::string>& args, const LineSink& out, const LineSink& err,
                 const DeviceOpener& open, RecordKeeper& records)
{
    // args holds no program name: args[0] is the device.
    if (args.size() != 5) {
        err("usage: Slabshift <device> <count> <unit size> <source unit> <destination unit>");
        return 0;
    }
    auto count = readNumber64(args[1]);
    auto unit = readNumber32(args[2]);
    auto source = readNumber64(args[3]);
    auto destination = readNumber64(args[4]);
    if (!count || !unit || !source || !destination) {
        out("Slabcopy,Error,BadArguments");
        err("Slabshift: a number does not fit (count and starts: 64 bits, unit size: 32 bits)");
        return 0;
    }
    const MoveRequest request{*count, *unit, *source, *destination};
    if (request.unitSize <= 0 || request.count < 0 || request.source < 0 || request.destination < 0) {
        out("Slabcopy,Error,BadArguments");
        err("Slabshift: the unit size must be above 0, the count and the starts must not be negative");
        return 0;
    }

    korvane::Status opened;
    std::unique_ptr<device::Device> device = open(args[0], &opened);
    if (!device) {
        out("Slabcopy,Error,CannotOpenFile");
        err("Slabshift: " + opened.message());
        return 0;
    }
    auto fail = [&](const char* word, const std::string& message) {
        out(std::string("Slabcopy,Error,") + word);
        err("Slabshift: " + message);
        return 0;
    };

    // Comes before any record is touched, so a move refused here neither leaves a new record nor
    // costs the disk its finished notes.
    if (MoveResult bad = checkMove(*device, request); !bad.ok())
        return fail(errorWord(bad.error), bad.message);

    // The record: found again by the disk and the arguments, or made anew.
    RecordedMove recorded;
    // Declared outside the block below because recorded.record is a bare pointer to it that
    // moveUnits still uses.
    std::unique_ptr<device::Device> recordDevice;
    RecordName name;
    bool finishedBefore = false;
    if (needsRecord(request)) {
        device::DeviceIdentity identity;
        if (Status s = records.identify(*device, &identity); !s)
            return fail("RecordFailed", "cannot tell which disk this is, so its move could not be recorded: " +
                                            s.message());
        if (identity.disk.size() > kMaxIdentityBytes)
            return fail("RecordFailed", "the disk's identity is too long to record");
        name = RecordName{identity.diskKey(), identity.offset, request, false};
        std::vector<RecordName> kept;
        if (Status s = records.list(name.diskKey, &kept); !s)
            return fail("RecordFailed", s.message());
        bool resume = false;
        for (const RecordName& other : kept) {
            // The offset counts too: the same unit numbers from another starting byte of the disk
            // mean other blocks.
            const bool same = other.offset == name.offset && other.request.count == request.count &&
                              other.request.unitSize == request.unitSize && other.request.source == request.source &&
                              other.request.destination == request.destination;
            if (same) {
                (other.done ? finishedBefore : resume) = true;
            } else if (!other.done && runsOverlap(other.offset, other.request, name.offset, request)) {
                return fail("UnfinishedMove",
                            "an unfinished move of " + std::to_string(other.request.count) + " units of " +
                                std::to_string(other.request.unitSize) + " bytes from " +
                                std::to_string(other.request.source) + " to " +
                                std::to_string(other.request.destination) +
                                " overlaps this one; run it again with its own arguments to finish it first");
            }
        }
        if (finishedBefore && !resume) {
            // Already done, and nothing else moved on the disk since: its
            // blocks are where this move would put them.
            Progress done{directionOf(request), request.count, request.count, true};
            // The same line a real run ends with, done equal to count.
            out(progressLine(done));
            return 0;
        }
        // A finished move's note goes once another move of the disk starts.
        for (const RecordName& other : kept) {
            if (other.done) {
                // A note left standing would be wrong after later moves: run A, then B over A's
                // blocks, then A again, and the last would be answered as done without copying.
                if (Status s = records.remove(other); !s)
                    return fail("RecordFailed", s.message());
            }
        }
        Status made;
        // A resumed record is opened without create, since moveUnits reads from its slots how far
        // the move got. The size comes from the same default chunk and epoch sizes moveUnits uses
        // below; it refuses a record smaller than that.
        recordDevice = records.open(name, !resume, recordBytes(request), &made);
        if (!recordDevice)
            return fail("RecordFailed", made.message());
        recorded.record = recordDevice.get();
        recorded.identity = identity.disk;
        recorded.offset = identity.offset;
        // moveUnits calls this before its finished report, so a failed rename ends in
        // RecordFailed, not in a line saying all is done.
        recorded.finish = [&]() -> MoveResult {
            if (Status s = records.finish(name); !s)
                return MoveResult{MoveError::RecordFailed, 0, s.message()};
            return {};
        };
    }

    const MoveResult result = moveUnits(*device, request, recorded, [&](const Progress& p) { out(progressLine(p)); });
    if (!result.ok()) {
        // Only read and write errors carry a unit, the start of the failing chunk: with source
        // 100000, a read failing in the chunk 32768 units into the run gives
        // "Slabcopy,Error,ReadFailed,132768". Write errors count from the destination.
        std::string line = std::string("Slabcopy,Error,") + errorWord(result.error);
        if (result.error == MoveError::ReadFailed || result.error == MoveError::WriteFailed)
            line += "," + std::to_string(result.unit);
        out(line);
        err("Slabshift: " + result.message);
    }
    return 0;
}

} // namespace korvane::slabshift
