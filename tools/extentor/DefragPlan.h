// The defragment's moves, chosen from the extent table alone before any
// block moves: the lowest free run is the gap, and one extent after another
// fills it (see PlanDefragment). The choices depend on the table only, never
// on what the device does, so the whole run can be known at its start and
// carried out in batches.
#pragma once

#include "HFSExtentArray.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace korvane::extentor {

struct DefragMove {
    std::uint32_t slot;        // the extent's place in the table the plan began with
    long index;                // its place in the table when it moves
    HFSPlusArrayItem item;     // the extent before the move
    std::uint32_t destination; // its new start
    // The extent slides down over its own blocks into the gap right below
    // it, which is smaller than the extent (see PlanDefragment).
    bool slide = false;
};

struct DefragPlan {
    enum class End {
        Compact,   // one free run is left (or none)
        Stuck,     // nothing that can move fills the gap or leaves it larger
        NoRoom,    // blocked: no free run holds it whole
        Unordered, // the table is not sorted by start, or its extents overlap: nothing planned
    };
    std::vector<DefragMove> moves;
    End end = End::Compact;
    DefragMove blocked{}; // with NoRoom: the extent, its index then, no destination
};

// The moves that leave one free run at the volume's end, each chosen as
// follows. The gap is the lowest free run, where free runs lie between the
// table's extents, from firstBlock up to the last entry's start (never past
// totalBlocks), and runs split only by extents of no blocks count as one.
// From the last extent toward the gap: an exact fit first (the highest
// starting one), else the largest that fits (the later one among equals),
// else the extent right after the gap; when that one cannot move either,
// nothing can fill the gap and the plan ends there (Stuck). The table's last
// entry, extents of no blocks and extents of owners past kWhereAttributes
// never move. An extent larger than the gap goes first to the highest free
// run above it that holds it whole below usableEnd; when there is none and
// the extent starts right at the gap's end, it slides down into the gap (a
// move onto its own blocks made a gap's length at a time) where canSlide,
// asked with the extent as the table held it when the plan began, says it
// may. The table must be sorted by start with no two extents that hold
// blocks overlapping (as GetExtents leaves it); a moved extent takes its
// place after every entry with an equal or smaller start.
// O((E + M) log(E + M)) in the table's entries and the moves, but for the
// search of the free run that holds a larger extent, which goes down from the
// highest run.
using SlideCheck = std::function<bool(const HFSPlusArrayItem&)>;
DefragPlan PlanDefragment(const HFSExtentArray& table, std::uint32_t firstBlock, std::uint32_t totalBlocks,
                          std::uint32_t usableEnd, const SlideCheck& canSlide = {});

// Takes the table from where it is after the plan's first `from` moves to
// where it is after the first `to`, in one pass over it: each moved entry
// after every entry with an equal or smaller start, as move by move. False,
// with the table unchanged, when a moving extent is not where the plan has it.
bool ApplyDefragMoves(HFSExtentArray& table, const DefragPlan& plan, std::size_t from, std::size_t to);

} // namespace korvane::extentor
