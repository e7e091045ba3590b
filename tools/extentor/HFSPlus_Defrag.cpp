// Compacting the volume toward its start: extents move one at a time into
// the lowest free run until one free run is left, at the volume's end. The
// moves are planned from the extent table first (DefragPlan.h).
#include "HFSPlus.h"

#include "DefragPlan.h"
#include "VolumeLayout.h"
#include "hfsplus/VolumeFormat.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <vector>

namespace korvane::extentor {

using namespace layout;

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


// Carries out a plan in batches of moves whose records are written after
// one flush, each batch as follows: the extents' blocks copied, sources in
// ascending order and neighbours read and written together; the new blocks'
// bits set in memory and each bitmap sector written once; a flush; then the
// records, each node once, a flush, and the old blocks freed. A batch ends
// where the move-by-move engine wrote its records: after 64 moves, before a
// move that is not a plain file's (it moves on its own, through
// MoveExtentData and UpdateExtent) or that would land on blocks a waiting
// move left, before a pause and at the end, so the lines are the same.
class DefragRun {
public:
    DefragRun(HFSPlus& volume, const DefragPlan& plan) : v(volume), mPlan(plan) {}

    int Run()
    {
        std::uint32_t moved = 0;
        int answer = 0;
        for (std::size_t k = 0; k < mPlan.moves.size(); ++k) {
            const DefragMove& move = mPlan.moves[k];
            if (Stopped())
                return Ended(-1);
            if (moved > 200) {
                if (Write() != 0)
                    return -1;
                v.mOut.Line("PAUSE,DefragToStart,Continue?");
                v.mOut.Deliver();
                ReadAnswer(v.mAnswers, answer);
                if (answer != 0 || Stopped())
                    return -1;
                moved = 0;
            }
            moved += move.item.blockCount;
            if (!Batched(move)) {
                if (Write() != 0 || OnItsOwn(move) != 0)
                    return -1;
                continue;
            }
            if (LandsOnLeftBlocks(move) && Write() != 0)
                return -1;
            mBatch.push_back(k);
            if (mBatch.size() >= kMovesPerBatch && Write() != 0)
                return -1;
        }
        return Ended(0);
    }

private:
    static constexpr std::uint64_t kBufferBytes = 16u << 20;

    bool Stopped() const { return v.mStopRequested != nullptr && *v.mStopRequested != 0; }

    // The moves that are written move by move, as before: the volume's own
    // files, the journal's, those whose owner cannot hold the descriptor, and
    // every move before the journal has been looked at.
    bool Batched(const DefragMove& move) const
    {
        const HFSPlusArrayItem& item = move.item;
        bool journaled = (v.mHeaders.header->attributes.get() & hfsplus::kHFSVolumeJournaledMask) != 0;
        return v.StageableOwner(item) && item.extentIndex < fork::kExtentCount &&
               (!journaled || v.mJournalChecked);
    }

    bool LandsOnLeftBlocks(const DefragMove& move) const
    {
        std::uint64_t end = std::uint64_t(move.destination) + move.item.blockCount;
        for (std::size_t k : mBatch) {
            const HFSPlusArrayItem& old = mPlan.moves[k].item;
            if (move.destination < std::uint64_t(old.startBlock) + old.blockCount && end > old.startBlock)
                return true;
        }
        return false;
    }

    // The last batch is copied and marked; its records wait for the run's
    // closing CommitMoves, after the run's last line.
    int Ended(int result) { return Stage() != 0 ? -1 : result; }

    int OnItsOwn(const DefragMove& move)
    {
        auto index = static_cast<std::uint32_t>(move.index);
        if (v.mExtents[move.index].startBlock != move.item.startBlock) {
            v.mOut.Line("FATALDISKERROR: Defragmentation stopped: extent %d is not where it was planned to be.",
                        Signed(index));
            return -1;
        }
        if (v.MoveExtentData(index, move.destination) != 0 ||
            v.UpdateExtent(index, move.destination, move.item.blockCount) != 0)
            return -1;
        mDone = static_cast<std::size_t>(&move - mPlan.moves.data()) + 1;
        return 0;
    }

    // The waiting batch, written: 0, or -1 after a fatal line with the
    // moves whose records could not be written back where they were.
    int Write() { return Stage() != 0 ? -1 : v.CommitMoves(); }

    // The waiting batch copied and marked used, its moves made in the table
    // and waiting in mPendingMoves for their records: 0, or -1 after a fatal
    // line with nothing of the batch made.
    int Stage()
    {
        if (mBatch.empty())
            return 0;
        std::vector<std::size_t> batch;
        batch.swap(mBatch);
        std::size_t first = batch.front();
        std::size_t last = batch.back() + 1;
        if (mDone != first) {
            v.mOut.Line("FATALDISKERROR: Defragmentation stopped: the moves are not in the order planned.");
            return -1;
        }
        // Blocks freed by earlier moves are written over only after a flush.
        bool reuses = false;
        for (std::size_t k : batch) {
            const DefragMove& m = mPlan.moves[k];
            reuses = reuses || (v.mFreedEnd > v.mFreedStart && m.destination < v.mFreedEnd &&
                                std::uint64_t(m.destination) + m.item.blockCount > v.mFreedStart);
        }
        if (reuses) {
            if (!v.mDevice->flush()) {
                v.mOut.Line("FATALDISKERROR: MoveExtentData Write Failed");
                return -1;
            }
            v.mFreedStart = v.mFreedEnd = 0;
        }
        if (Copy(batch) != 0)
            return -1;
        for (std::size_t k : batch) {
            const DefragMove& m = mPlan.moves[k];
            (void)v.CopyInPieces(m.item.startBlock, m.destination, m.item.blockCount, {});
            v.mOut.Line("Progress,UpdateExtent,%d,%d,%d,%d,%d", Signed(static_cast<std::uint32_t>(m.index)),
                        Signed(m.destination), Signed(m.item.blockCount), Signed(m.item.startBlock),
                        Signed(m.item.blockCount));
        }
        // The new blocks are used on the disk before any record points at
        // them (CommitMoves flushes first).
        std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
        for (std::size_t k : batch) {
            const DefragMove& m = mPlan.moves[k];
            v.MarkBlocks(m.destination, std::uint64_t(m.destination) + m.item.blockCount, true);
            runs.emplace_back(m.destination, m.item.blockCount);
        }
        if (v.WriteBitmapRuns(runs) != 0) {
            for (std::size_t k : batch) {
                const DefragMove& m = mPlan.moves[k];
                v.MarkBlocks(m.destination, std::uint64_t(m.destination) + m.item.blockCount, false);
            }
            (void)v.WriteBitmapRuns(runs);
            return -1;
        }
        if (!ApplyDefragMoves(v.mExtents, mPlan, first, last)) {
            v.mOut.Line("FATALDISKERROR: Defragmentation stopped: the extent table is not as planned.");
            return -1;
        }
        mDone = last;
        for (std::size_t k : batch) {
            const DefragMove& m = mPlan.moves[k];
            v.mPendingMoves.push_back({m.item, m.destination, m.item.blockCount});
        }
        return 0;
    }

    struct Piece {
        std::uint64_t source;
        std::uint64_t destination;
        std::uint64_t count;
    };

    // The batch's copies. A move of an extent that an earlier move of the
    // batch put in place reads what that one wrote: it waits for the next
    // round.
    int Copy(const std::vector<std::size_t>& batch)
    {
        std::vector<Piece> round;
        for (std::size_t k : batch) {
            const DefragMove& m = mPlan.moves[k];
            Piece piece{m.item.startBlock, m.destination, m.item.blockCount};
            bool follows = std::any_of(round.begin(), round.end(), [&](const Piece& p) {
                return piece.source < p.destination + p.count && piece.source + piece.count > p.destination;
            });
            if (follows) {
                if (CopyRound(round) != 0)
                    return -1;
                round.clear();
            }
            if (piece.count > 0)
                round.push_back(piece);
        }
        return CopyRound(round);
    }

    int CopyRound(std::vector<Piece>& pieces)
    {
        std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.source < b.source; });
        std::uint64_t blockSize = v.BlockSize();
        std::uint64_t bufferBlocks = kBufferBytes / blockSize;
        if (!pieces.empty() && !mBuffer) {
            mBuffer.reset(new (std::nothrow) std::uint8_t[kBufferBytes]);
            if (!mBuffer) {
                v.mOut.Line("FATALDISKERROR: MoveExtentData Read Failed");
                return -1;
            }
        }
        for (std::size_t i = 0; i < pieces.size();) {
            // Sources that follow one another are one read.
            std::size_t j = i;
            std::uint64_t blocks = 0;
            while (j < pieces.size() && (j == i || pieces[j].source == pieces[j - 1].source + pieces[j - 1].count) &&
                   blocks + pieces[j].count <= bufferBlocks) {
                blocks += pieces[j].count;
                ++j;
            }
            if (j == i) { // larger than the buffer: piece by piece
                for (std::uint64_t at = 0; at < pieces[i].count; at += bufferBlocks) {
                    std::uint64_t count = std::min(bufferBlocks, pieces[i].count - at);
                    if (Read(pieces[i].source + at, count) != 0 ||
                        WriteOut(pieces[i].destination + at, mBuffer.get(), count) != 0)
                        return -1;
                }
                ++i;
                continue;
            }
            if (Read(pieces[i].source, blocks) != 0)
                return -1;
            // Destinations that follow one another are one write.
            for (std::size_t k = i; k < j;) {
                std::size_t l = k + 1;
                std::uint64_t count = pieces[k].count;
                while (l < j && pieces[l].destination == pieces[l - 1].destination + pieces[l - 1].count)
                    count += pieces[l++].count;
                std::uint8_t* from = mBuffer.get() + (pieces[k].source - pieces[i].source) * blockSize;
                if (WriteOut(pieces[k].destination, from, count) != 0)
                    return -1;
                k = l;
            }
            i = j;
        }
        return 0;
    }

    int Read(std::uint64_t block, std::uint64_t count)
    {
        std::uint64_t bytes = count * v.BlockSize();
        if (v.ReadAt(v.BlockOffset(static_cast<std::uint32_t>(block)), mBuffer.get(), bytes) !=
            static_cast<long long>(bytes)) {
            v.mOut.Line("FATALDISKERROR: MoveExtentData Read Failed");
            return -1;
        }
        return 0;
    }

    int WriteOut(std::uint64_t block, const std::uint8_t* data, std::uint64_t count)
    {
        if (v.WriteAt(v.BlockOffset(static_cast<std::uint32_t>(block)), data, count * v.BlockSize()) < 0) {
            v.mOut.Line("FATALDISKERROR: MoveExtentData Write Failed");
            return -1;
        }
        return 0;
    }

    HFSPlus& v;
    const DefragPlan& mPlan;
    std::vector<std::size_t> mBatch; // moves waiting, by number in the plan
    std::size_t mDone = 0;           // moves made (the table is as after them)
    std::unique_ptr<std::uint8_t[]> mBuffer;
};

} // namespace

int HFSPlus::DefragToStart()
{
    if (!mHeaders.header)
        return -1;
    // Records of plain files' moves are written in batches after one flush;
    // every batch is complete before the run pauses, stops or ends. The
    // lines go out together, the pause question with all before it.
    mBatchLimit = kMovesPerBatch;
    mOut.Hold(true);
    int result = MoveToStart();
    mBatchLimit = 0;
    result = CommitMoves() != 0 ? -1 : result;
    mOut.Hold(false);
    return result;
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
    if (DefragRun(*this, plan).Run() != 0)
        return -1;
    if (plan.end == DefragPlan::End::Compact)
        return 0;
    if (mStopRequested != nullptr && *mStopRequested != 0)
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
