// Compacting the volume toward its start: extents move one at a time into
// the lowest free run until one free run is left, at the volume's end.
#include "HFSPlus.h"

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
    if (!mVolumeHeader)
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
    // extent holds nothing, and moving it would gain nothing.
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
    std::uint32_t usableEnd = TotalBlocks() - ReservedTailBlocks();
    std::uint32_t moved = 0;
    int answer = 0;
    freeRuns();
    while (mBlankSpaces.GetSize() >= 2) {
        if (mStopRequested != nullptr && *mStopRequested != 0)
            return -1;
        const HFSPlusArrayItem gap = mBlankSpaces[0];

        // From the last extent toward the gap: an exact fit first, else the
        // largest that fits (the later one among equals), else the extent
        // right after the gap.
        long chosen = -1;
        long candidate = -1;
        long examined = -1;
        for (long i = mExtents.GetSize() - 2; i >= 0; --i) {
            const HFSPlusArrayItem& item = mExtents[i];
            if (item.startBlock < gap.startBlock)
                break;
            if (item.blockCount == 0 || item.where > kWhereAttributes)
                continue;
            examined = i;
            if (item.blockCount == gap.blockCount) {
                chosen = i;
                break;
            }
            if (item.blockCount < gap.blockCount &&
                (candidate < 0 || item.blockCount > mExtents[candidate].blockCount))
                candidate = i;
        }
        if (chosen < 0)
            chosen = candidate >= 0 ? candidate : examined;
        if (chosen < 0)
            return 0; // nothing above the gap can move
        const HFSPlusArrayItem item = mExtents[chosen];

        // An extent larger than the gap would be written over its own
        // blocks, and a run cut short there would lose them: it goes first
        // to a free run above that holds it whole, and comes back from there.
        std::uint32_t destination = gap.startBlock;
        if (item.blockCount > gap.blockCount) {
            long place = -1;
            for (long r = mBlankSpaces.GetSize() - 1; r >= 1 && place < 0; --r) {
                const HFSPlusArrayItem& run = mBlankSpaces[r];
                std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(run.startBlock) + run.blockCount, usableEnd);
                if (end >= run.startBlock + std::uint64_t(item.blockCount))
                    place = r;
            }
            if (place < 0) {
                mOut.Line("FATALDISKERROR: Defragmentation stopped: extent %d (%d blocks at block %d) needs a free run "
                          "of its size to move safely and the volume has none; free some space and try again.",
                          Signed(static_cast<std::uint32_t>(chosen)), Signed(item.blockCount), Signed(item.startBlock));
                return -1;
            }
            destination = mBlankSpaces[place].startBlock;
        }

        if (moved > 200) {
            if (CommitMoves() != 0)
                return -1;
            mOut.Line("PAUSE,DefragToStart,Continue?");
            ReadAnswer(mAnswers, answer);
            if (answer != 0 || (mStopRequested != nullptr && *mStopRequested != 0))
                return -1;
            moved = 0;
        }
        moved += item.blockCount;
        if (MoveExtentData(static_cast<std::uint32_t>(chosen), destination) != 0)
            return -1;
        if (UpdateExtent(static_cast<std::uint32_t>(chosen), destination, item.blockCount) != 0)
            return -1;
        freeRuns();
    }
    return 0;
}

} // namespace korvane::extentor
