// Moving a run of equal-sized units from one place on a device to another,
// also when the two runs overlap: toward lower units front to back, toward
// higher units back to front, one chunk at a time, each chunk in transfers
// taken in the same direction, each transfer read whole before it is
// written. Once a chunk is written the device is asked to start writing it
// back (a hint, not a flush); the one flush comes after the last chunk. The
// engine prints nothing; it reports each chunk through a callback and
// returns what stopped it.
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

// Checks request against device (nothing is read or written when it fails),
// then moves. chunkUnits and transferBytes are kChunkUnits and
// kTransferBytes but for tests and the benchmark.
MoveResult moveUnits(device::Device& device, const MoveRequest& request, const ProgressCallback& progress,
                     std::int64_t chunkUnits = kChunkUnits, std::uint64_t transferBytes = kTransferBytes);

} // namespace korvane::slabshift
