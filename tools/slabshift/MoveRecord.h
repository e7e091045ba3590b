// The progress record of one move, kept while it runs so that a move cut
// short by a kill or a power cut can be finished by running it again.
//
// The record is a file of its own (see RecordFolder.h for where), named by
// the disk and the move:
//   <disk key>-<offset>-<count>-<unit>-<source>-<destination>.move
// (the disk key: 16 hexadecimal digits of DeviceIdentity::diskKey; offset:
// the byte where the opened device starts on that disk; the rest the
// command line's numbers), renamed to .done once every unit is at its new
// place and flushed. Inside, two slots of kSlotBytes at 0 and kSlotBytes,
// written in turn (the one with the higher sequence number whose checksum
// holds counts, so a torn slot write leaves the one before), and, for a move
// whose runs lie closer than one epoch, two journal areas from
// kJournalStart, written in turn, each holding a copy of the epoch about to
// be written over its own source.
#pragma once

#include "SlabMover.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::slabshift {

inline constexpr std::uint64_t kSlotBytes = 512;
inline constexpr std::uint64_t kJournalStart = 4096;
// The longest identity text a slot holds.
inline constexpr std::size_t kMaxIdentityBytes = 400;

// Where a move stands, as one slot holds it.
struct MoveState {
    std::uint64_t sequence = 0;
    std::string identity;     // the disk's identity text
    std::uint64_t offset = 0; // bytes from the disk's start to the device's
    MoveRequest request;
    // Units at their new place, flushed, counted in the move's order: from
    // the front of the run for a move to lower units, from its back for one
    // to higher units.
    std::int64_t done = 0;
    // Units of the epoch that follows done held in a journal area (0: none):
    // they may already be partly written at their new place, their old place
    // partly overwritten.
    std::int64_t journalUnits = 0;
    std::uint32_t journalArea = 0;

    bool sameMove(const MoveState& o) const
    {
        return identity == o.identity && offset == o.offset && request.count == o.request.count &&
               request.unitSize == o.request.unitSize && request.source == o.request.source &&
               request.destination == o.request.destination;
    }
};

std::vector<std::byte> encodeSlot(const MoveState& state);
// Nothing when the bytes are no whole slot (never written, torn, another file).
std::optional<MoveState> decodeSlot(std::span<const std::byte> bytes);

// The name of a record file and what it says.
struct RecordName {
    std::string diskKey;
    std::uint64_t offset = 0;
    MoveRequest request;
    bool done = false; // .done (finished) or .move (unfinished)

    std::string text() const;
    static std::optional<RecordName> parse(std::string_view text);
};

// The runs of a and b (each on its device, at its offset on the same disk)
// share a byte.
bool runsOverlap(std::uint64_t offsetA, const MoveRequest& a, std::uint64_t offsetB, const MoveRequest& b);

} // namespace korvane::slabshift
