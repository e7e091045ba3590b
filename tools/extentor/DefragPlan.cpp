// Planning the defragment. The extents that hold blocks are kept in a list in
// order of their blocks; the free runs are the spaces between neighbours in
// it, and the gap is found by walking from the last one only upward, since
// nothing below it ever frees. The movable extents wait in one bucket per
// block count, each in order of start, so that the one of a count that starts
// highest is at the bucket's end. Entries that no longer hold (an extent that
// moved, or is below the gap) are dropped when they come up. The table index
// of each move is found afterwards by counting the entries before it in a
// Fenwick tree over every key the table ever holds.
#include "DefragPlan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>

namespace korvane::extentor {

namespace {

class Planner {
public:
    Planner(const HFSExtentArray& table, std::uint32_t firstBlock, std::uint32_t totalBlocks, std::uint32_t usableEnd,
            const SlideCheck& canSlide)
        : mTable(table), mFirstBlock(firstBlock), mUsableEnd(usableEnd), mCanSlide(canSlide)
    {
        long size = table.GetSize();
        mSize = static_cast<std::uint32_t>(size);
        mHead = mSize;
        mTail = mSize + 1;
        mNodes.resize(std::size_t(mSize) + 2);
        for (std::uint32_t slot = 0; slot < mSize; ++slot)
            mNodes[slot] = {table[slot].startBlock, table[slot].blockCount, kNoNode, kNoNode};
        if (size == 0)
            return;
        mLast = mSize - 1;
        mLimit = std::min(table[size - 1].startBlock, totalBlocks);
        std::uint64_t heldEnd = 0;
        for (long i = 0; i < size; ++i) {
            const HFSPlusArrayItem& item = table[i];
            if (i > 0 && item.startBlock < table[i - 1].startBlock)
                mOrdered = false;
            if (item.blockCount == 0)
                continue;
            if (heldEnd > item.startBlock)
                mOrdered = false;
            heldEnd = std::max(heldEnd, std::uint64_t(item.startBlock) + item.blockCount);
        }
        if (!mOrdered)
            return;
        mTailStart = std::max(heldEnd, mLimit);
        std::uint32_t before = mHead;
        for (std::uint32_t slot = 0; slot < mSize; ++slot) {
            if (mNodes[slot].count == 0)
                continue;
            mNodes[before].next = slot;
            mNodes[slot].prev = before;
            before = slot;
        }
        mNodes[before].next = mTail;
        mNodes[mTail].prev = before;
        for (std::uint32_t n = mHead; n != mTail; n = mNodes[n].next)
            mRuns += Free(n);
        mGap = mHead;
        FindGap();
        MakeBuckets();
    }

    DefragPlan Run()
    {
        DefragPlan plan;
        if (!mOrdered) {
            plan.end = DefragPlan::End::Unordered;
            return plan;
        }
        plan.moves.reserve(mPlaces.size()); // most move once
        while (mRuns >= 2) {
            std::uint64_t gapStart = RunStart(mGap);
            std::uint64_t gapEnd = RunEnd(mGap);
            std::uint64_t gapCount = gapEnd - gapStart;

            std::uint32_t chosen = kNoNode;
            std::size_t b = static_cast<std::size_t>(
                std::lower_bound(mCounts.begin(), mCounts.end(), gapCount) - mCounts.begin());
            if (b < mCounts.size() && mCounts[b] == gapCount)
                chosen = Highest(b, gapStart);
            for (std::size_t below = b; chosen == kNoNode;) {
                below = NonEmptyBelow(below);
                if (below == kNoBucket)
                    break;
                chosen = Highest(below, gapStart);
            }
            // Else the extent right after the gap, if it can move.
            std::uint32_t after = mNodes[mGap].next;
            if (chosen == kNoNode && after < mSize && Movable(after))
                chosen = after;
            if (chosen == kNoNode) {
                plan.end = DefragPlan::End::Stuck;
                break;
            }
            HFSPlusArrayItem item = mTable[chosen];
            item.startBlock = mNodes[chosen].start;
            std::uint64_t destination = gapStart;
            std::uint32_t left = mGap;
            bool slide = false;
            if (item.blockCount > gapCount) {
                left = HighestRunHolding(item.blockCount, gapStart);
                destination = left == kNoNode ? 0 : RunStart(left);
                // No room for it whole: right above the gap, it may slide.
                // Whether its record has room is asked of the extent as the
                // table held it (the record is still so when the plan is made).
                if (left == kNoNode && chosen == after && mCanSlide && mCanSlide(mTable[chosen])) {
                    left = mGap;
                    destination = gapStart;
                    slide = true;
                }
                if (left == kNoNode) {
                    plan.end = DefragPlan::End::NoRoom;
                    plan.blocked = {chosen, -1, item, 0};
                    break;
                }
            }
            plan.moves.push_back({chosen, -1, item, static_cast<std::uint32_t>(destination), slide});
            Move(chosen, static_cast<std::uint32_t>(destination), left, destination != gapStart);
        }
        NumberMoves(plan);
        return plan;
    }

private:
    static constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t kNoBucket = std::numeric_limits<std::size_t>::max();

    // An entry of the table; those that hold blocks are linked in order of
    // them, between a head (ending at block 0) and a tail (past them all).
    struct Node {
        std::uint32_t start;
        std::uint32_t count;
        std::uint32_t prev;
        std::uint32_t next;
    };

    static std::uint64_t Place(std::uint64_t start, std::uint32_t slot) { return start << 32 | slot; }

    bool Movable(std::uint32_t slot) const
    {
        const HFSPlusArrayItem& item = mTable[slot];
        return slot != mLast && item.blockCount > 0 && item.where <= kWhereAttributes;
    }

    std::uint64_t Start(std::uint32_t n) const { return n == mTail ? mTailStart : mNodes[n].start; }
    std::uint64_t End(std::uint32_t n) const { return std::uint64_t(mNodes[n].start) + mNodes[n].count; }

    // The free run after node n (empty when its neighbour is right there),
    // from firstBlock up to the limit.
    std::uint64_t RunStart(std::uint32_t n) const { return std::max(End(n), mFirstBlock); }
    std::uint64_t RunEnd(std::uint32_t n) const { return std::min(Start(mNodes[n].next), mLimit); }
    bool Free(std::uint32_t n) const { return RunStart(n) < RunEnd(n); }

    // The gap: the first node from mGap on with a free run after it.
    void FindGap()
    {
        while (mGap != mTail && !Free(mGap))
            mGap = mNodes[mGap].next;
    }

    // One bucket per block count of the movable extents, each in order of
    // start (so of place), the highest last.
    void MakeBuckets()
    {
        std::vector<std::uint32_t> movable;
        std::unordered_set<std::uint32_t> counts; // few: a volume's extents are mostly short
        for (std::uint32_t slot = 0; slot < mSize; ++slot) {
            if (Movable(slot)) {
                movable.push_back(slot);
                if (counts.insert(mNodes[slot].count).second)
                    mCounts.push_back(mNodes[slot].count);
            }
        }
        std::sort(mCounts.begin(), mCounts.end());
        std::vector<std::uint32_t> bucketOf(movable.size());
        mBucketEnd.assign(mCounts.size() + 1, 0);
        for (std::size_t i = 0; i < movable.size(); ++i) {
            bucketOf[i] = static_cast<std::uint32_t>(Bucket(mNodes[movable[i]].count));
            ++mBucketEnd[bucketOf[i] + 1];
        }
        for (std::size_t b = 1; b < mBucketEnd.size(); ++b)
            mBucketEnd[b] += mBucketEnd[b - 1];
        mBucketBegin.assign(mBucketEnd.begin(), mBucketEnd.end() - 1);
        mBucketEnd.erase(mBucketEnd.begin());
        mPlaces.resize(movable.size());
        std::vector<std::size_t> fill(mBucketBegin.begin(), mBucketBegin.end());
        for (std::size_t i = 0; i < movable.size(); ++i)
            mPlaces[fill[bucketOf[i]]++] = Place(mNodes[movable[i]].start, movable[i]);
        mRaised.resize(mCounts.size());
        mNonEmpty.assign((mCounts.size() + 63) / 64, 0);
        for (std::size_t b = 0; b < mCounts.size(); ++b)
            mNonEmpty[b / 64] |= std::uint64_t(1) << (b % 64);
    }

    std::size_t Bucket(std::uint64_t count) const
    {
        return static_cast<std::size_t>(std::lower_bound(mCounts.begin(), mCounts.end(), count) - mCounts.begin());
    }

    bool Holds(std::uint64_t place, std::uint64_t gapStart) const
    {
        std::uint64_t start = place >> 32;
        return start >= gapStart && mNodes[static_cast<std::uint32_t>(place)].start == start;
    }

    // The movable extent of bucket b at or past the gap that starts highest,
    // or kNoNode; what no longer holds is dropped on the way.
    std::uint32_t Highest(std::size_t b, std::uint64_t gapStart)
    {
        std::vector<std::uint64_t>& raised = mRaised[b];
        for (;;) {
            bool sorted = mBucketEnd[b] > mBucketBegin[b];
            if (!sorted && raised.empty()) {
                mNonEmpty[b / 64] &= ~(std::uint64_t(1) << (b % 64));
                return kNoNode;
            }
            std::uint64_t last = sorted ? mPlaces[mBucketEnd[b] - 1] : 0;
            if (!raised.empty() && (!sorted || raised.front() > last)) {
                if (Holds(raised.front(), gapStart))
                    return static_cast<std::uint32_t>(raised.front());
                std::pop_heap(raised.begin(), raised.end());
                raised.pop_back();
            } else {
                if (Holds(last, gapStart))
                    return static_cast<std::uint32_t>(last);
                --mBucketEnd[b];
            }
        }
    }

    // The highest bucket below b that may hold an extent, or kNoBucket.
    std::size_t NonEmptyBelow(std::size_t b) const
    {
        if (b == 0)
            return kNoBucket;
        std::size_t word = (b - 1) / 64;
        std::uint64_t bits = mNonEmpty[word] & (~std::uint64_t(0) >> (63 - (b - 1) % 64));
        for (;;) {
            if (bits != 0)
                return word * 64 + 63 - static_cast<std::size_t>(std::countl_zero(bits));
            if (word == 0)
                return kNoBucket;
            bits = mNonEmpty[--word];
        }
    }

    // The node after which lies the highest free run above the gap that
    // holds count blocks below usableEnd, or kNoNode. The runs are read from
    // the top down, through a heap by start made at the first such search
    // and kept from then on (an entry no longer so is dropped).
    std::uint32_t HighestRunHolding(std::uint64_t count, std::uint64_t gapStart)
    {
        if (!mTopDown) {
            mTopDown = true;
            for (std::uint32_t n = mNodes[mGap].next; n != mTail; n = mNodes[n].next)
                NoteRun(n);
        }
        std::uint32_t found = kNoNode;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> passed;
        while (!mRunsByTop.empty()) {
            auto [start, n] = mRunsByTop.front();
            std::pop_heap(mRunsByTop.begin(), mRunsByTop.end());
            mRunsByTop.pop_back();
            if (start <= gapStart || mNodes[n].prev == kNoNode || RunStart(n) != start || !Free(n))
                continue; // the gap's, or no longer a run that starts there
            passed.emplace_back(start, n);
            if (std::min<std::uint64_t>(RunEnd(n), mUsableEnd) >= start + count) {
                found = n;
                break;
            }
        }
        for (const auto& entry : passed) {
            mRunsByTop.push_back(entry);
            std::push_heap(mRunsByTop.begin(), mRunsByTop.end());
        }
        return found;
    }

    // A run that begins after n now, for the search from the top.
    void NoteRun(std::uint32_t n)
    {
        if (mTopDown && Free(n)) {
            mRunsByTop.emplace_back(RunStart(n), n);
            std::push_heap(mRunsByTop.begin(), mRunsByTop.end());
        }
    }

    // The extent in slot moves to destination, the start of the free run
    // after node left; raised when that is above the gap.
    void Move(std::uint32_t slot, std::uint32_t destination, std::uint32_t left, bool raised)
    {
        Node& node = mNodes[slot];
        // Out of the list: its blocks join the runs beside it.
        std::uint32_t prev = node.prev, next = node.next;
        bool wasFree = Free(prev);
        mRuns -= wasFree + Free(slot);
        mNodes[prev].next = next;
        mNodes[next].prev = prev;
        mRuns += Free(prev);
        if (!wasFree)
            NoteRun(prev);
        // Into it at its new place, at the start of the run after left.
        if (left == slot)
            left = prev;
        std::uint32_t right = mNodes[left].next;
        mRuns -= Free(left);
        node.start = destination;
        node.prev = left;
        node.next = right;
        mNodes[left].next = slot;
        mNodes[right].prev = slot;
        mRuns += Free(left) + Free(slot);
        NoteRun(slot);
        FindGap();
        if (raised) {
            std::size_t b = Bucket(node.count);
            mRaised[b].push_back(Place(destination, slot));
            std::push_heap(mRaised[b].begin(), mRaised[b].end());
            mNonEmpty[b / 64] |= std::uint64_t(1) << (b % 64);
        }
    }

    // Each move's index: the entries whose keys (start, then when the entry
    // took that start) come before its key then.
    void NumberMoves(DefragPlan& plan) const
    {
        std::size_t size = mSize;
        std::size_t moves = plan.moves.size();
        // The keys of the moves in order; the table's own are in order already.
        std::vector<std::uint64_t> arrivals(moves);
        for (std::size_t m = 0; m < moves; ++m)
            arrivals[m] = std::uint64_t(plan.moves[m].destination) << 32 | m;
        std::sort(arrivals.begin(), arrivals.end());
        std::vector<std::uint32_t> rank(size + moves);
        std::size_t i = 0, a = 0, r = 0;
        while (i < size || a < moves) {
            // A table entry comes first at an equal start: it took it earlier.
            if (a == moves || (i < size && mTable[static_cast<long>(i)].startBlock <= arrivals[a] >> 32))
                rank[i++] = static_cast<std::uint32_t>(++r);
            else
                rank[size + static_cast<std::uint32_t>(arrivals[a++])] = static_cast<std::uint32_t>(++r);
        }
        std::vector<std::uint32_t> tree(size + moves + 1, 0);
        auto add = [&](std::size_t p, std::uint32_t delta) {
            for (; p < tree.size(); p += p & (~p + 1))
                tree[p] += delta;
        };
        auto before = [&](std::size_t p) {
            long count = 0;
            for (--p; p > 0; p -= p & (~p + 1))
                count += tree[p];
            return count;
        };
        // Every entry of the table once, built in one pass.
        for (std::size_t s = 0; s < size; ++s)
            tree[rank[s]] = 1;
        for (std::size_t p = 1; p < tree.size(); ++p) {
            std::size_t parent = p + (p & (~p + 1));
            if (parent < tree.size())
                tree[parent] += tree[p];
        }
        std::vector<std::uint32_t> current(rank.begin(), rank.begin() + static_cast<long>(size));
        for (std::size_t m = 0; m < moves; ++m) {
            DefragMove& move = plan.moves[m];
            move.index = before(current[move.slot]);
            add(current[move.slot], std::uint32_t(-1));
            current[move.slot] = rank[size + m];
            add(current[move.slot], 1);
        }
        if (plan.end == DefragPlan::End::NoRoom)
            plan.blocked.index = before(current[plan.blocked.slot]);
    }

    const HFSExtentArray& mTable;
    std::uint64_t mFirstBlock;
    std::uint32_t mUsableEnd;
    const SlideCheck& mCanSlide;
    std::uint32_t mSize = 0;
    std::uint32_t mLast = 0;
    std::uint64_t mLimit = 0;
    bool mOrdered = true;

    std::vector<Node> mNodes; // by slot, then the head and the tail
    std::uint32_t mHead = 0;
    std::uint32_t mTail = 0;
    std::uint64_t mTailStart = 0;
    std::uint64_t mRuns = 0;   // free runs
    std::uint32_t mGap = 0;    // the node the gap follows
    bool mTopDown = false;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> mRunsByTop; // (start, node before), a heap

    // Movable extents by count: mPlaces[mBucketBegin[b], mBucketEnd[b]) in
    // order of place, and in mRaised[b] (a heap) those moved up since.
    std::vector<std::uint32_t> mCounts;
    std::vector<std::size_t> mBucketBegin;
    std::vector<std::size_t> mBucketEnd;
    std::vector<std::uint64_t> mPlaces;
    std::vector<std::vector<std::uint64_t>> mRaised;
    std::vector<std::uint64_t> mNonEmpty; // a bit a bucket that may hold one
};

} // namespace

DefragPlan PlanDefragment(const HFSExtentArray& table, std::uint32_t firstBlock, std::uint32_t totalBlocks,
                          std::uint32_t usableEnd, const SlideCheck& canSlide)
{
    return Planner(table, firstBlock, totalBlocks, usableEnd, canSlide).Run();
}

namespace {

// The first entry at or past from whose start is not below start (or, with
// past, above it): found by steps that double, then halve.
template <bool past>
long Gallop(const HFSExtentArray& table, long from, std::uint64_t start)
{
    auto before = [&](long i) { return past ? table[i].startBlock <= start : table[i].startBlock < start; };
    long size = table.GetSize();
    long low = from, step = 1;
    while (low + step <= size && before(low + step - 1)) {
        low += step;
        step *= 2;
    }
    long high = std::min(size, low + step);
    while (low < high) {
        long mid = low + (high - low) / 2;
        if (before(mid))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

} // namespace

bool ApplyDefragMoves(HFSExtentArray& table, const DefragPlan& plan, std::size_t from, std::size_t to)
{
    to = std::min(to, plan.moves.size());
    if (from >= to)
        return true;
    // The extents that move, by slot: each leaves where its first move takes
    // it from and arrives where its last one puts it.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bySlot; // (slot, move)
    bySlot.reserve(to - from);
    for (std::size_t m = from; m < to; ++m)
        bySlot.emplace_back(plan.moves[m].slot, static_cast<std::uint32_t>(m));
    std::sort(bySlot.begin(), bySlot.end());
    struct Arrival {
        HFSPlusArrayItem item;
        std::uint32_t slot;
        long before; // the entry of the table it goes before
    };
    std::vector<Arrival> arriving;
    std::vector<std::pair<std::uint32_t, long>> leaving; // (start, its entry)
    for (std::size_t i = 0; i < bySlot.size();) {
        std::size_t last = i;
        while (last + 1 < bySlot.size() && bySlot[last + 1].first == bySlot[i].first)
            ++last;
        const DefragMove& first = plan.moves[bySlot[i].second];
        HFSPlusArrayItem item = first.item;
        item.startBlock = plan.moves[bySlot[last].second].destination;
        arriving.push_back({item, bySlot[i].first, 0});
        leaving.emplace_back(first.item.startBlock, 0);
        i = last + 1;
    }
    // An extent that holds blocks is the only one of them at its start.
    std::sort(leaving.begin(), leaving.end());
    long at = 0, previous = -1;
    for (auto& [start, entry] : leaving) {
        at = Gallop<false>(table, at, start);
        long e = at;
        while (e < table.GetSize() && table[e].startBlock == start && table[e].blockCount == 0)
            ++e;
        if (e == table.GetSize() || table[e].startBlock != start || e == previous)
            return false; // not where the plan has it: the table stays as it is
        entry = previous = e;
    }
    // Each arriving entry goes after every one with an equal or smaller start.
    std::sort(arriving.begin(), arriving.end(), [](const Arrival& a, const Arrival& b) {
        return a.item.startBlock != b.item.startBlock ? a.item.startBlock < b.item.startBlock : a.slot < b.slot;
    });
    at = 0;
    for (Arrival& a : arriving)
        at = a.before = Gallop<true>(table, at, a.item.startBlock);

    // The entries that stay shift by the arrivals before them less the
    // departures: in stretches between those, each moved once, those going
    // down first from the lowest, then those going up from the highest.
    struct Stretch {
        long begin, end, shift;
    };
    std::vector<Stretch> stretches;
    long cursor = 0, shift = 0;
    std::size_t l = 0, a = 0;
    while (l < leaving.size() || a < arriving.size()) {
        bool arrival = l == leaving.size() || (a < arriving.size() && arriving[a].before <= leaving[l].second);
        long event = arrival ? arriving[a].before : leaving[l].second;
        if (shift != 0 && cursor < event)
            stretches.push_back({cursor, event, shift});
        if (arrival) {
            arriving[a++].before += shift; // its place in the new table
            ++shift;
            cursor = event;
        } else {
            ++l;
            --shift;
            cursor = event + 1;
        }
    }
    HFSPlusArrayItem* entries = table.begin();
    auto shiftStretch = [&](const Stretch& s) {
        std::memmove(entries + s.begin + s.shift, entries + s.begin,
                     static_cast<std::size_t>(s.end - s.begin) * sizeof(HFSPlusArrayItem));
    };
    for (const Stretch& s : stretches) {
        if (s.shift < 0)
            shiftStretch(s);
    }
    for (auto s = stretches.rbegin(); s != stretches.rend(); ++s) {
        if (s->shift > 0)
            shiftStretch(*s);
    }
    for (const Arrival& arrival : arriving)
        entries[arrival.before] = arrival.item;
    return true;
}

} // namespace korvane::extentor
