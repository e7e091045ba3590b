// Moving a run of equal-sized units from one place on a device to another,
// also when the two runs overlap: toward lower units front to back, toward
// higher units back to front, one chunk at a time, each chunk in epochs and
// each epoch in transfers taken in the same direction, each read before it
// is written. Once an epoch is written the device is asked to start writing
// it back (a hint, not a flush).
//
// A move that writes over its own source keeps a progress record
// (MoveRecord.h) so that a kill or a power cut at any write loses nothing
// and running the move again finishes it: no unit's only copy is written
// over before the record, flushed, counts it as at its new place (its copy
// there flushed first) or holds a copy of it. When the runs lie at least an
// epoch apart, an epoch's destination overlaps only sources of epochs before
// it, and the record advances (device flush, then record flush) whenever the
// next epoch would write over a source it does not count yet; runs closer
// than that but at least a quarter of an epoch apart move the same way in
// epochs of their distance; closer still, each epoch is first copied into
// one of the record's two journal areas, flushed, then written. The engine prints nothing; it reports each
// chunk through a callback and returns what stopped it.
#pragma once

#include "device/Device.h"

#include <cstdint>
#include <functional>
#include <string>

namespace korvane::slabshift {

// Units per chunk: the copy buffer holds one chunk.
inline constexpr std::int64_t kChunkUnits = 32768;
// The largest copy buffer the mover will allocate (unit size x chunk units).
inline constexpr std::uint64_t kMaxBufferBytes = 256ull << 20;
// The bytes of one read and of the write that follows it (whole units, at
// least one): the fastest size measured here (slabshift_benchmark compares
// 1 to 16 MiB with dd). A transfer that fits the processor's cache is still
// there when it is written; a 16 MiB chunk read whole is not.
inline constexpr std::uint64_t kTransferBytes = 1ull << 20;
// The most bytes of one epoch (whole units, at least one, and never more
// than a chunk): what one record step covers, and a journal area's size.
inline constexpr std::uint64_t kEpochBytes = 16ull << 20;

struct MoveRequest {
    std::int64_t count = 0;       // units to move
    std::int32_t unitSize = 0;    // bytes per unit
    std::int64_t source = 0;      // first source unit
    std::int64_t destination = 0; // first destination unit
};

enum class Direction { Left, Right };

// Left when the source lies above the destination, else Right (also when
// they are equal: the run is then copied onto itself back to front).
Direction directionOf(const MoveRequest& request);

// One chunk done. For Left, done counts the units before this chunk; for
// Right, the units including it. finished is set on the report that follows
// the last chunk once everything is written and flushed; for Left that is an
// extra report with done == count.
struct Progress {
    Direction direction = Direction::Left;
    std::int64_t done = 0;
    std::int64_t count = 0;
    bool finished = false;
};

enum class MoveError {
    None,
    BadArguments,          // a negative count or start, a unit size of 0 or less, overflow
    PastEndOfDevice,       // a run reaches past the end of the device
    BufferCannotBeCreated, // the buffer is too large or cannot be had
    ReadFailed,
    WriteFailed,
    FlushFailed,
    RecordFailed,   // the progress record cannot be read, written or flushed
    RecordMismatch, // the record given is of another move
};

struct MoveResult {
    MoveError error = MoveError::None;
    std::int64_t unit = 0; // the first unit (on the device) of the chunk whose read or write failed
    std::string message;   // what went wrong, for people

    bool ok() const { return error == MoveError::None; }
};

// The word that names error in the tool's error lines ("ReadFailed").
const char* errorWord(MoveError error);

using ProgressCallback = std::function<void(const Progress&)>;

// The checks moveUnits makes before it reads or writes anything (the runs,
// the buffer's size), for a caller that must know before it keeps a record.
MoveResult checkMove(const device::Device& device, const MoveRequest& request, std::int64_t chunkUnits = kChunkUnits);

// How a move is stepped: units per epoch, and whether each epoch goes
// through a journal area first (its destination overlaps its own source).
struct MovePlan {
    std::int64_t epochUnits = 1;
    bool journal = false;
};
MovePlan planOf(const MoveRequest& request, std::int64_t chunkUnits = kChunkUnits,
                std::uint64_t epochBytes = kEpochBytes);
// Whether the move writes anything over data it still needs: a move of no
// units, or of a run onto itself, keeps no record.
bool needsRecord(const MoveRequest& request);
// The bytes a record of that move takes (its slots and journal areas).
std::uint64_t recordBytes(const MoveRequest& request, std::int64_t chunkUnits = kChunkUnits,
                          std::uint64_t epochBytes = kEpochBytes);

// The record a move keeps, and what the caller does once it is finished.
struct RecordedMove {
    device::Device* record = nullptr; // recordBytes long; all zeros for a new move
    std::string identity;             // the disk's identity (DeviceIdentity.h)
    std::uint64_t offset = 0;         // the device's first byte on that disk
    // Called once every unit is at its new place and flushed and the record
    // says so, before the finished report; a failure stops the move there
    // (no finished report).
    std::function<MoveResult()> finish;
};

// Checks request against device (nothing is read or written when it fails),
// then moves, from where record says the move stands (the record must be of
// this move: identity, offset and request). chunkUnits, transferBytes and
// epochBytes are kChunkUnits, kTransferBytes and kEpochBytes but for tests
// and the benchmark. record.record may be null when !needsRecord(request).
MoveResult moveUnits(device::Device& device, const MoveRequest& request, const RecordedMove& record,
                     const ProgressCallback& progress, std::int64_t chunkUnits = kChunkUnits,
                     std::uint64_t transferBytes = kTransferBytes, std::uint64_t epochBytes = kEpochBytes);
// The same with a record in memory (lost with the process): for tests of
// the moving alone.
MoveResult moveUnits(device::Device& device, const MoveRequest& request, const ProgressCallback& progress,
                     std::int64_t chunkUnits = kChunkUnits, std::uint64_t transferBytes = kTransferBytes);

} // namespace korvane::slabshift
