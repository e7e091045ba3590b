// Compacting the volume toward its start: extents move one at a time into
// the lowest free run until one free run is left, at the volume's end. The
// moves are planned from the extent table first (DefragPlan.h).
#include "HFSPlus.h"

#include "DefragPlan.h"

#include <algorithm>
#include <cctype>

namespace korvane::extentor {

namespace {

constexpr unsigned kMovesPerBatch = 64;

int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

// One decimal integer: white space (line ends too) skipped, an optional
// sign, the digits; the character after them stays unread. Without digits
// (end of input, or something else) the answer is left as it was.
void ReadAnswer(std::FILE* input, int& answer)
{
    if (input == nullptr)
        return;
    int c = std::getc(input);
    while (c != EOF && std::isspace(c))
        c = std::getc(input);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::getc(input);
    }
    if (c == EOF || !std::isdigit(c)) {
        if (c != EOF)
            std::ungetc(c, input);
        return;
    }
    long long value = 0;
    while (c != EOF && std::isdigit(c)) {
        if (value < 0x7FFFFFFF)
            value = value * 10 + (c - '0');
        c = std::getc(input);
    }
    if (c != EOF)
        std::ungetc(c, input);
    answer = static_cast<int>(std::min<long long>(value, 0x7FFFFFFF)) * (negative ? -1 : 1);
}

} // namespace

int HFSPlus::DefragToStart()
{
    if (!mHeaders.header)
        return -1;
    // Records of plain files' moves are written in batches after one flush;
    // every batch is complete before the run pauses, stops or ends.
    mBatchLimit = kMovesPerBatch;
    int result = MoveToStart();
    mBatchLimit = 0;
    return CommitMoves() != 0 ? -1 : result;
}

int HFSPlus::MoveToStart()
{
    // Runs split only by extents of no blocks are one run here: such an
    // extent holds nothing, and moving it would gain nothing. The table of
    // free runs is left as the run leaves the volume.
    auto freeRuns = [this] {
        GetBlankSpaces();
        for (long i = 1; i < mBlankSpaces.GetSize();) {
            HFSPlusArrayItem& before = mBlankSpaces[i - 1];
            if (std::uint64_t(before.startBlock) + before.blockCount == mBlankSpaces[i].startBlock) {
                before.blockCount += mBlankSpaces[i].blockCount;
                mBlankSpaces.RemoveAt(i);
            } else {
                ++i;
            }
        }
    };
    struct Leave {
        decltype(freeRuns)& runs;
        ~Leave() { runs(); }
    } leave{freeRuns};

    std::uint32_t usableEnd = TotalBlocks() - ReservedTailBlocks();
    const DefragPlan plan = PlanDefragment(mExtents, ReservedHeadBlocks(), TotalBlocks(), usableEnd);
    if (plan.end == DefragPlan::End::Unordered) {
        mOut.Line("FATALDISKERROR: Defragmentation stopped: the extent table is not in order of its blocks or its "
                  "extents overlap; nothing was moved.");
        return -1;
    }
    std::uint32_t moved = 0;
    int answer = 0;
    auto stopped = [this] { return mStopRequested != nullptr && *mStopRequested != 0; };
    for (const DefragMove& move : plan.moves) {
        if (stopped())
            return -1;
        if (moved > 200) {
            if (CommitMoves() != 0)
                return -1;
            mOut.Line("PAUSE,DefragToStart,Continue?");
            ReadAnswer(mAnswers, answer);
            if (answer != 0 || stopped())
                return -1;
            moved = 0;
        }
        auto index = static_cast<std::uint32_t>(move.index);
        if (mExtents[move.index].startBlock != move.item.startBlock) {
            mOut.Line("FATALDISKERROR: Defragmentation stopped: extent %d is not where it was planned to be.",
                      Signed(index));
            return -1;
        }
        moved += move.item.blockCount;
        if (MoveExtentData(index, move.destination) != 0)
            return -1;
        if (UpdateExtent(index, move.destination, move.item.blockCount) != 0)
            return -1;
    }
    if (plan.end == DefragPlan::End::Compact)
        return 0;
    if (stopped())
        return -1;
    if (plan.end == DefragPlan::End::NoRoom) {
        // An extent larger than the gap would be written over its own
        // blocks, and a run cut short there would lose them: it goes first
        // to a free run above that holds it whole, and there is none.
        const HFSPlusArrayItem& item = plan.blocked.item;
        mOut.Line("FATALDISKERROR: Defragmentation stopped: extent %d (%d blocks at block %d) needs a free run "
                  "of its size to move safely and the volume has none; free some space and try again.",
                  Signed(static_cast<std::uint32_t>(plan.blocked.index)), Signed(item.blockCount),
                  Signed(item.startBlock));
        return -1;
    }
    return 0; // nothing above the gap can move
}

} // namespace korvane::extentor
