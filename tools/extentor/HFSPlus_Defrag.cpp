// Compacting the volume toward its start: extents move one at a time into
// the lowest free run until one free run is left, at the volume's end. The
// moves are planned from the extent table first (DefragPlan.h).
#include "HFSPlus.h"

#include "DefragCopy.h"
#include "DefragPlan.h"
#include "VolumeLayout.h"
#include "hfsplus/VolumeFormat.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <memory_resource>
#include <vector>

namespace korvane::extentor {

using namespace layout;

namespace {

constexpr unsigned kMovesPerBatch = 64;
constexpr std::uint64_t kNoBlock = ~std::uint64_t(0);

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


// Carries out a plan. Its lines are those of the move-by-move engine, in
// the same order: each move's progress lines, and the lines of its record's
// change where that engine wrote a batch of records (after 64 moves, before
// a pause, before a move onto blocks a waiting move left, before a move of
// the volume's own files or the journal, at the end). Those record changes
// are made in the trees' node caches then; the disk is written in groups of
// such batches (up to mDefragGroupMoves moves), each group as follows:
//   1. the extents' blocks copied (DefragCopy.h: long reads and writes in
//      ascending order, the next sources read while a window is written;
//      each batch's handed to the copying as its records are changed, so
//      the copying goes on beside the next batches);
//   2. the new blocks' bits set and each bitmap sector written once;
//   3. a flush: the copies and bits are on the disk, and so are the records
//      of the group before, whose old blocks are now freed in memory;
//   4. the group's records written, each node once.
// Blocks a move left are written over only after a flush that put on the
// disk the record that left them. A power cut at any moment leaves every
// extent whole where its record on the disk says it is, with its blocks
// marked used; the bitmap may at worst keep blocks marked used that no longer
// are. A move of the volume's own files or the journal moves on its own
// through MoveExtentData and UpdateExtent, after everything before it is on
// the disk; so does a slide, through SlideExtent.
class DefragRun {
public:
    DefragRun(HFSPlus& volume, const DefragPlan& plan) : v(volume), mPlan(plan), mCopy(volume) {}

    // The moves in order until the plan's end, a stop or a failure: 0 or -1.
    // What is in flight is finished by Finish.
    int Run()
    {
        std::uint32_t moved = 0;
        int answer = 0;
        for (std::size_t k = 0; k < mPlan.moves.size(); ++k) {
            const DefragMove& move = mPlan.moves[k];
            if (Stopped())
                return -1;
            if (moved > 200) {
                if (EndBatch() != 0)
                    return -1;
                v.mOut.Line("PAUSE,DefragToStart,Continue?");
                v.mOut.Deliver();
                ReadAnswer(v.mAnswers, answer);
                if (answer != 0 || Stopped())
                    return -1;
                moved = 0;
            }
            moved += move.item.blockCount;
            if (move.slide || !Grouped(move)) {
                if (EndBatch() != 0 || Settle() != 0 || OnItsOwn(k) != 0)
                    return -1;
                continue;
            }
            if (OverlapsBatch(move) && EndBatch() != 0)
                return -1;
            // Blocks left by moves whose records may not be on the disk yet.
            if (LandsOnLeft(move) && (WriteGroup() != 0 || Flush() != 0))
                return -1;
            (void)v.CopyInPieces(move.item.startBlock, move.destination, move.item.blockCount, {});
            v.mOut.Line("Progress,UpdateExtent,%d,%d,%d,%d,%d", Signed(static_cast<std::uint32_t>(move.index)),
                        Signed(move.destination), Signed(move.item.blockCount), Signed(move.item.startBlock),
                        Signed(move.item.blockCount));
            mBatch.push_back(k);
            mBatchLow = std::min<std::uint64_t>(mBatchLow, move.item.startBlock);
            Leave(move.item);
            if (mBatch.size() >= kMovesPerBatch && EndBatch() != 0)
                return -1;
        }
        return 0;
    }

    // Everything in flight on the disk and flushed, the old blocks freed and
    // the bitmap's changed sectors written: 0 or -1.
    int Finish()
    {
        int batch = EndBatch();
        return Settle() != 0 ? -1 : batch;
    }

private:
    bool Stopped() const { return v.mStopRequested != nullptr && *v.mStopRequested != 0; }

    // The moves of plain files' records. The others move one at a time as
    // before: the volume's own files, the journal's, descriptors past a
    // record's eight, and every move before the journal has been looked at.
    bool Grouped(const DefragMove& move) const
    {
        const HFSPlusArrayItem& item = move.item;
        bool journaled = (v.mHeaders.header->attributes.get() & hfsplus::kHFSVolumeJournaledMask) != 0;
        return v.StageableOwner(item) && item.extentIndex < fork::kExtentCount && (!journaled || v.mJournalChecked);
    }

    // Whether the move lands on a block a move of the open batch leaves.
    bool OverlapsBatch(const DefragMove& move) const
    {
        std::uint64_t end = std::uint64_t(move.destination) + move.item.blockCount;
        if (end <= mBatchLow)
            return false; // below them all, as most destinations are
        for (std::size_t k : mBatch) {
            const HFSPlusArrayItem& old = mPlan.moves[k].item;
            if (move.destination < std::uint64_t(old.startBlock) + old.blockCount && end > old.startBlock)
                return true;
        }
        return false;
    }

    // The places of moves whose records may not be on the disk yet, start to
    // end: none of them overlaps another. The extents that fill the gap come
    // mostly from the top down, so a place left is mostly below all those
    // waiting, and the first to be flushed are mostly the highest: the map
    // is told so (a hint that does not hold costs only the usual search).
    void Leave(const HFSPlusArrayItem& old)
    {
        if (old.blockCount > 0)
            mLeft.emplace_hint(mLeft.begin(), old.startBlock, std::uint64_t(old.startBlock) + old.blockCount);
    }

    void Unleave(std::uint64_t start)
    {
        if (!mLeft.empty() && std::prev(mLeft.end())->first == start)
            mLeft.erase(std::prev(mLeft.end()));
        else
            mLeft.erase(start);
    }

    bool LandsOnLeft(const DefragMove& move) const
    {
        std::uint64_t end = std::uint64_t(move.destination) + move.item.blockCount;
        if (mLeft.empty() || mLeft.begin()->first >= end)
            return false; // below them all, as most destinations are
        auto after = mLeft.lower_bound(end);
        return after != mLeft.begin() && std::prev(after)->second > move.destination;
    }

    // The batch's records changed in the node caches, in order; the lines of
    // those changes are printed here. Past mDefragGroupMoves, the group goes to
    // the disk.
    int EndBatch()
    {
        for (std::size_t i = 0; i < mBatch.size(); ++i) {
            const DefragMove& m = mPlan.moves[mBatch[i]];
            if (v.RewriteOwner(m.item, static_cast<std::uint32_t>(m.index), m.destination, m.item.blockCount, true) !=
                0) {
                // A change that cannot be made drops every one waiting in
                // the caches: none of those moves is made (those copied so
                // far lie in blocks no record points at), and the disk holds
                // their records as they were.
                mCopy.Drop();
                mBatch.clear();
                mBatchLow = kNoBlock;
                mStaged.clear();
                DropStaged();
                mLeft.clear();
                for (std::size_t w : mWritten)
                    Leave(mPlan.moves[w].item);
                return -1;
            }
            mStaged.push_back(mBatch[i]);
            mCopy.Add({m.item.startBlock, m.destination, m.item.blockCount});
        }
        mBatch.clear();
        mBatchLow = kNoBlock;
        return mStaged.size() >= std::max<std::size_t>(v.mDefragGroupMoves, 1) ? WriteGroup() : 0;
    }

    // Steps 1 to 4 for the moves whose records wait in the caches.
    int WriteGroup()
    {
        if (mStaged.empty())
            return 0;
        std::vector<std::size_t> group;
        group.swap(mStaged);
        if (mDone != group.front()) {
            mCopy.Drop();
            v.mOut.Line("FATALDISKERROR: Defragmentation stopped: the moves are not in the order planned.");
            DropStaged();
            return -1;
        }
        if (mCopy.Finish() != 0) {
            DropStaged();
            return -1;
        }
        for (std::size_t k : group) {
            const DefragMove& m = mPlan.moves[k];
            v.MarkBlocks(m.destination, std::uint64_t(m.destination) + m.item.blockCount, true);
            mDirty.emplace_back(m.destination, m.item.blockCount);
        }
        if (!ApplyDefragMoves(v.mExtents, mPlan, group.front(), group.back() + 1)) {
            v.mOut.Line("FATALDISKERROR: Defragmentation stopped: the extent table is not as planned.");
            DropStaged();
            return -1;
        }
        mDone = group.back() + 1;
        // The copies and the new blocks' bits are on the disk before any
        // record points at them. Should the records' write fail, the moves
        // keep both their old and their new blocks marked used.
        if (WriteDirty() != 0 || Flush() != 0 || v.WriteStagedOwners() != 0) {
            DropStaged();
            return -1;
        }
        mWritten = std::move(group);
        return 0;
    }

    // A flush; the records written before it are on the disk, so the blocks
    // their moves left are free.
    int Flush()
    {
        if (!v.mDevice->flush()) {
            v.mOut.Line("FATALDISKERROR: MoveExtentData Write Failed");
            return -1;
        }
        v.mFreedStart = v.mFreedEnd = 0;
        for (std::size_t k : mWritten) {
            const DefragMove& m = mPlan.moves[k];
            v.MarkMovedBlocksFree(m.item, m.destination, m.item.blockCount);
            mDirty.emplace_back(m.item.startBlock, m.item.blockCount);
            Unleave(m.item.startBlock);
        }
        mWritten.clear();
        return 0;
    }

    int WriteDirty()
    {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> dirty;
        dirty.swap(mDirty);
        return v.WriteBitmapRuns(std::move(dirty));
    }

    // Everything made so far on the disk, the freed blocks' bits written.
    int Settle()
    {
        if (WriteGroup() != 0 || Flush() != 0 || WriteDirty() != 0)
            return -1;
        return 0;
    }

    void DropStaged()
    {
        for (HFSPlus::Tree* tree : {v.mCatalogTree.get(), v.mExtentsTree.get()}) {
            if (tree)
                tree->nodes.discard();
        }
    }

    int OnItsOwn(std::size_t k)
    {
        const DefragMove& move = mPlan.moves[k];
        auto index = static_cast<std::uint32_t>(move.index);
        if (mDone != k || v.mExtents[move.index].startBlock != move.item.startBlock) {
            v.mOut.Line("FATALDISKERROR: Defragmentation stopped: extent %d is not where it was planned to be.",
                        Signed(index));
            return -1;
        }
        if (move.slide) {
            if (v.SlideExtent(index, move.destination) != 0)
                return -1;
            mDone = k + 1;
            return 0;
        }
        // A move that may wait for its batch there is written at once.
        if (v.MoveExtentData(index, move.destination) != 0 ||
            v.UpdateExtent(index, move.destination, move.item.blockCount) != 0)
            return -1;
        mDone = k + 1;
        return 0;
    }

    HFSPlus& v;
    const DefragPlan& mPlan;
    std::vector<std::size_t> mBatch;   // moves of the open batch, by number in the plan
    std::uint64_t mBatchLow = kNoBlock; // the lowest start they leave
    std::vector<std::size_t> mStaged;  // moves whose records wait in the node caches
    std::vector<std::size_t> mWritten; // moves whose records are written, not yet flushed
    std::vector<std::pair<std::uint64_t, std::uint64_t>> mDirty; // bitmap runs to write
    // See Leave: a node in and a node out for every move, from a pool.
    std::pmr::unsynchronized_pool_resource mLeftNodes;
    std::pmr::map<std::uint64_t, std::uint64_t> mLeft{&mLeftNodes};
    std::size_t mDone = 0; // moves made in the table
    DefragCopy mCopy;
};

} // namespace

int HFSPlus::DefragToStart()
{
    if (!mHeaders.header)
        return -1;
    // The lines go out together, the pause question with all before it.
    mOut.Hold(true);
    int result = MoveToStart();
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
    const DefragPlan plan = PlanDefragment(mExtents, ReservedHeadBlocks(), TotalBlocks(), usableEnd,
                                           [this](const HFSPlusArrayItem& item) { return CanSlide(item); });
    if (plan.end == DefragPlan::End::Unordered) {
        mOut.Line("FATALDISKERROR: Defragmentation stopped: the extent table is not in order of its blocks or its "
                  "extents overlap; nothing was moved.");
        return -1;
    }
    DefragRun run(*this, plan);
    int result = run.Run();
    if (result == 0 && plan.end != DefragPlan::End::Compact) {
        if (mStopRequested != nullptr && *mStopRequested != 0) {
            result = -1;
        } else if (plan.end == DefragPlan::End::NoRoom) {
            // An extent larger than the gap would be written over its own
            // blocks, and a run cut short there would lose them: it goes
            // first to a free run above that holds it whole, and there is
            // none; nor can it slide (its record has no room for a second
            // piece, or it is one of the volume's own files).
            const HFSPlusArrayItem& item = plan.blocked.item;
            mOut.Line("FATALDISKERROR: Defragmentation stopped: extent %d (%d blocks at block %d) needs a free run "
                      "of its size to move safely and the volume has none; free some space and try again.",
                      Signed(static_cast<std::uint32_t>(plan.blocked.index)), Signed(item.blockCount),
                      Signed(item.startBlock));
            result = -1;
        } // else nothing above the gap can move
    }
    return run.Finish() != 0 ? -1 : result;
}

} // namespace korvane::extentor
