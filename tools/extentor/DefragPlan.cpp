// Planning the defragment: free runs and movable extents kept in ordered
// sets updated by each move, and the table index of each move found
// afterwards by counting entries before it in a Fenwick tree over every key
// the table ever holds.
#include "DefragPlan.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace korvane::extentor {

namespace {

// An entry's place in the table: by start, then by when it took that start
// (entries keep their first order; a moved one goes after the others).
struct Key {
    std::uint32_t start;
    std::uint64_t age;
    auto operator<=>(const Key&) const = default;
};

class Planner {
public:
    Planner(const HFSExtentArray& table, std::uint32_t firstBlock, std::uint32_t totalBlocks, std::uint32_t usableEnd,
            const SlideCheck& canSlide)
        : mFirstBlock(firstBlock), mUsableEnd(usableEnd), mCanSlide(canSlide)
    {
        long size = table.GetSize();
        mItems.assign(table.begin(), table.end());
        for (const HFSPlusArrayItem& item : mItems)
            mOriginal.push_back(item.startBlock);
        if (size == 0)
            return;
        mLimit = std::min(table[size - 1].startBlock, totalBlocks);
        std::uint64_t end = firstBlock;
        for (long i = 0; i < size; ++i) {
            const HFSPlusArrayItem& item = table[i];
            if (i > 0 && item.startBlock < table[i - 1].startBlock)
                mOrdered = false;
            if (item.blockCount == 0)
                continue;
            if (mHeldEnd > item.startBlock)
                mOrdered = false;
            mHeldEnd = std::max(mHeldEnd, std::uint64_t(item.startBlock) + item.blockCount);
            if (i + 1 < size && item.where <= kWhereAttributes)
                mByStart.emplace_hint(mByStart.end(), item.startBlock, static_cast<std::uint32_t>(i));
        }
        if (!mOrdered)
            return;
        for (long i = 0; i < size; ++i) {
            const HFSPlusArrayItem& item = table[i];
            if (item.blockCount == 0)
                continue;
            std::uint64_t start = std::min<std::uint64_t>(item.startBlock, mLimit);
            if (end < start)
                mRuns.emplace_hint(mRuns.end(), end, start);
            end = std::max(end, std::uint64_t(item.startBlock) + item.blockCount);
        }
        if (end < mLimit)
            mRuns.emplace_hint(mRuns.end(), end, mLimit);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> above;
        above.reserve(mByStart.size());
        for (const auto& [start, slot] : mByStart)
            above.emplace_back(mItems[slot].blockCount, Place(start, slot));
        std::sort(above.begin(), above.end());
        for (const auto& entry : above)
            mAbove.emplace_hint(mAbove.end(), entry);
    }

    DefragPlan Run()
    {
        DefragPlan plan;
        if (!mOrdered) {
            plan.end = DefragPlan::End::Unordered;
            return plan;
        }
        while (mRuns.size() >= 2) {
            auto gap = mRuns.begin();
            std::uint64_t gapStart = gap->first;
            std::uint64_t gapCount = gap->second - gap->first;
            Follow(gapStart);

            std::uint32_t chosen = kNone;
            auto exact = mAbove.upper_bound({gapCount, std::numeric_limits<std::uint64_t>::max()});
            if (exact != mAbove.begin() && std::prev(exact)->first == gapCount) {
                chosen = static_cast<std::uint32_t>(std::prev(exact)->second);
            } else {
                auto smaller = mAbove.lower_bound({gapCount, 0});
                if (smaller != mAbove.begin())
                    chosen = static_cast<std::uint32_t>(std::prev(smaller)->second);
                else if (auto next = mByStart.find(static_cast<std::uint32_t>(gap->second)); next != mByStart.end())
                    chosen = next->second;
            }
            if (chosen == kNone) {
                plan.end = DefragPlan::End::Stuck;
                break;
            }
            const HFSPlusArrayItem item = mItems[chosen];
            std::uint64_t destination = gapStart;
            bool slide = false;
            if (item.blockCount > gapCount) {
                destination = kNoRun;
                for (auto run = mRuns.rbegin(); run->first != gapStart; ++run) {
                    std::uint64_t end = std::min<std::uint64_t>(run->second, mUsableEnd);
                    if (end >= run->first + item.blockCount) {
                        destination = run->first;
                        break;
                    }
                }
                // No room for it whole: right above the gap, it may slide.
                // Whether its record has room is asked of the extent as the
                // table held it (the record is still so when the plan is made).
                HFSPlusArrayItem asRead = item;
                asRead.startBlock = mOriginal[chosen];
                if (destination == kNoRun && item.startBlock == gap->second && mCanSlide && mCanSlide(asRead)) {
                    destination = gapStart;
                    slide = true;
                }
                if (destination == kNoRun) {
                    plan.end = DefragPlan::End::NoRoom;
                    plan.blocked = {chosen, -1, item, 0};
                    break;
                }
            }
            plan.moves.push_back({chosen, -1, item, static_cast<std::uint32_t>(destination), slide});
            Move(chosen, static_cast<std::uint32_t>(destination));
        }
        NumberMoves(plan);
        return plan;
    }

private:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::uint64_t kNoRun = std::numeric_limits<std::uint64_t>::max();

    static std::uint64_t Place(std::uint32_t start, std::uint32_t slot) { return std::uint64_t(start) << 32 | slot; }

    // Keeps mAbove to the movable extents at or past the gap's start.
    void Follow(std::uint64_t gapStart)
    {
        auto from = mByStart.lower_bound(static_cast<std::uint32_t>(std::min(mFollowed, gapStart)));
        auto to = mByStart.lower_bound(static_cast<std::uint32_t>(std::max(mFollowed, gapStart)));
        for (auto it = from; it != to; ++it) {
            std::pair<std::uint64_t, std::uint64_t> entry{mItems[it->second].blockCount, Place(it->first, it->second)};
            if (gapStart > mFollowed)
                mAbove.erase(entry);
            else
                mAbove.insert(entry);
        }
        mFollowed = gapStart;
    }

    void Move(std::uint32_t slot, std::uint32_t destination)
    {
        HFSPlusArrayItem& item = mItems[slot];
        std::uint64_t count = item.blockCount;
        // The new place is the start of a free run (its map nodes are reused).
        auto run = mRuns.find(destination);
        auto next = std::next(run);
        if (destination + count < run->second) {
            auto node = mRuns.extract(run);
            node.key() = destination + count;
            mRuns.insert(next, std::move(node));
        } else {
            mRuns.erase(run);
        }
        // The old place is free, joined to the runs it touches; of a slide,
        // the part of it that the new place does not cover.
        std::uint64_t from = std::max<std::uint64_t>(item.startBlock, mFirstBlock);
        if (destination < item.startBlock && destination + count > item.startBlock)
            from = std::max<std::uint64_t>(from, destination + count);
        std::uint64_t to = std::min<std::uint64_t>(std::uint64_t(item.startBlock) + count, mLimit);
        if (from < to) {
            auto after = mRuns.lower_bound(from);
            if (after != mRuns.end() && after->first == to) {
                to = after->second;
                after = mRuns.erase(after);
            }
            if (after != mRuns.begin() && std::prev(after)->second == from)
                std::prev(after)->second = to;
            else
                mRuns.emplace_hint(after, from, to);
        }
        auto above = mAbove.find({count, Place(item.startBlock, slot)});
        auto byStart = mByStart.extract(item.startBlock);
        item.startBlock = destination;
        byStart.key() = destination;
        mByStart.insert(std::move(byStart));
        if (above != mAbove.end() && destination >= mFollowed) {
            auto node = mAbove.extract(above);
            node.value() = {count, Place(destination, slot)};
            mAbove.insert(std::move(node));
        } else if (above != mAbove.end()) {
            mAbove.erase(above);
        } else if (destination >= mFollowed) {
            mAbove.emplace(count, Place(destination, slot));
        }
    }

    // Each move's index: the entries whose keys come before its key then.
    void NumberMoves(DefragPlan& plan) const
    {
        std::uint64_t size = mItems.size();
        std::vector<Key> keys;
        keys.reserve(size + plan.moves.size());
        for (std::uint64_t i = 0; i < size; ++i)
            keys.push_back({Original(i), i});
        for (std::size_t m = 0; m < plan.moves.size(); ++m)
            keys.push_back({plan.moves[m].destination, size + m});
        std::sort(keys.begin(), keys.end());
        std::vector<int> tree(keys.size() + 1, 0);
        auto add = [&](const Key& key, int delta) {
            for (std::size_t p = static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin()) + 1;
                 p < tree.size(); p += p & (~p + 1))
                tree[p] += delta;
        };
        auto before = [&](const Key& key) {
            long count = 0;
            for (std::size_t p = static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
                 p > 0; p -= p & (~p + 1))
                count += tree[p];
            return count;
        };
        std::vector<Key> current(size);
        for (std::uint64_t i = 0; i < size; ++i) {
            current[i] = {Original(i), i};
            add(current[i], 1);
        }
        for (std::size_t m = 0; m < plan.moves.size(); ++m) {
            DefragMove& move = plan.moves[m];
            move.index = before(current[move.slot]);
            add(current[move.slot], -1);
            current[move.slot] = {move.destination, size + m};
            add(current[move.slot], 1);
        }
        if (plan.end == DefragPlan::End::NoRoom)
            plan.blocked.index = before(current[plan.blocked.slot]);
    }

    std::uint32_t Original(std::uint64_t slot) const { return mOriginal[slot]; }

    std::vector<HFSPlusArrayItem> mItems;     // the entries as they are now, by slot
    std::vector<std::uint32_t> mOriginal;     // their starts when the plan began
    std::uint64_t mFirstBlock;
    std::uint32_t mUsableEnd;
    const SlideCheck& mCanSlide;
    std::uint64_t mLimit = 0;
    std::uint64_t mHeldEnd = 0;
    bool mOrdered = true;
    std::map<std::uint64_t, std::uint64_t> mRuns;          // free runs: start to end
    std::map<std::uint32_t, std::uint32_t> mByStart;       // movable extents: start to slot
    // (count, Place) of those from the gap on: by count, then by start.
    std::set<std::pair<std::uint64_t, std::uint64_t>> mAbove;
    std::uint64_t mFollowed = 0;
};

} // namespace

DefragPlan PlanDefragment(const HFSExtentArray& table, std::uint32_t firstBlock, std::uint32_t totalBlocks,
                          std::uint32_t usableEnd, const SlideCheck& canSlide)
{
    return Planner(table, firstBlock, totalBlocks, usableEnd, canSlide).Run();
}

bool ApplyDefragMoves(HFSExtentArray& table, const DefragPlan& plan, std::size_t from, std::size_t to)
{
    to = std::min(to, plan.moves.size());
    if (from >= to)
        return true;
    // The extents that move, by slot: where they are now and where they end.
    std::map<std::uint32_t, std::pair<std::uint32_t, HFSPlusArrayItem>> moving;
    for (std::size_t m = from; m < to; ++m) {
        const DefragMove& move = plan.moves[m];
        auto [it, first] = moving.try_emplace(move.slot, move.item.startBlock, move.item);
        it->second.second.startBlock = move.destination;
    }
    // An extent that holds blocks is the only one of them at its start.
    std::vector<bool> leaving(static_cast<std::size_t>(table.GetSize()), false);
    std::vector<HFSPlusArrayItem> arriving;
    for (const auto& [slot, place] : moving) {
        auto begin = std::lower_bound(table.begin(), table.end(), place.first,
                                      [](const HFSPlusArrayItem& e, std::uint32_t start) { return e.startBlock < start; });
        for (auto e = begin; e != table.end() && e->startBlock == place.first; ++e) {
            if (e->blockCount != 0) {
                leaving[static_cast<std::size_t>(e - table.begin())] = true;
                break;
            }
        }
        arriving.push_back(place.second);
    }
    std::stable_sort(arriving.begin(), arriving.end(),
                     [](const HFSPlusArrayItem& a, const HFSPlusArrayItem& b) { return a.startBlock < b.startBlock; });
    std::vector<HFSPlusArrayItem> merged;
    merged.reserve(static_cast<std::size_t>(table.GetSize()));
    auto next = arriving.begin();
    for (long i = 0; i < table.GetSize(); ++i) {
        if (leaving[static_cast<std::size_t>(i)])
            continue;
        for (; next != arriving.end() && next->startBlock < table[i].startBlock; ++next)
            merged.push_back(*next);
        merged.push_back(table[i]);
    }
    merged.insert(merged.end(), next, arriving.end());
    if (merged.size() != static_cast<std::size_t>(table.GetSize()))
        return false;
    std::copy(merged.begin(), merged.end(), table.begin());
    return true;
}

} // namespace korvane::extentor
