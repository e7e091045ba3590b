// The defragment's planner against a plain reading of its rule (DefragPlan.h)
// that recomputes the free runs and scans the whole table before each move,
// on seeded random tables: the same moves, indices, end and blocked extent,
// and ApplyDefragMoves, in groups of any size, leaves the table as the moves
// one by one do.
#include "DefragPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace korvane::extentor {
namespace {

struct Table {
    std::vector<HFSPlusArrayItem> items; // in table order
    std::uint32_t firstBlock = 0;
    std::uint32_t totalBlocks = 0;
    std::uint32_t usableEnd = 0;
};

// The plan as the rule reads, and the table after each of its moves.
struct Reference {
    DefragPlan plan;
    std::vector<std::vector<HFSPlusArrayItem>> after;
    std::size_t larger = 0; // moves of extents larger than the gap, to a run above
};

// An entry's slot travels with it in the field the tests leave free.
std::uint32_t SlotOf(const HFSPlusArrayItem& item)
{
    return item.fileOffset;
}

Reference PlanByTheRule(const Table& t, const SlideCheck& canSlide)
{
    Reference r;
    const std::vector<HFSPlusArrayItem>& original = t.items;
    std::vector<HFSPlusArrayItem> table = original;
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i].fileOffset = static_cast<std::uint32_t>(i);
    if (table.empty())
        return r;
    std::uint64_t heldEnd = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        bool overlaps = table[i].blockCount > 0 && heldEnd > table[i].startBlock;
        if ((i > 0 && table[i].startBlock < table[i - 1].startBlock) || overlaps) {
            r.plan.end = DefragPlan::End::Unordered;
            return r;
        }
        if (table[i].blockCount > 0)
            heldEnd = std::max<std::uint64_t>(heldEnd, std::uint64_t(table[i].startBlock) + table[i].blockCount);
    }
    const std::uint32_t lastSlot = static_cast<std::uint32_t>(table.size() - 1);
    const std::uint64_t limit = std::min(table.back().startBlock, t.totalBlocks);
    for (;;) {
        if (r.plan.moves.size() > 10 * table.size() + 100) {
            ADD_FAILURE() << "the rule's moves do not end";
            return r;
        }
        // Free runs: [firstBlock, limit) less every extent's blocks.
        std::vector<bool> used(limit, false);
        for (const HFSPlusArrayItem& e : table) {
            for (std::uint64_t b = e.startBlock; b < std::uint64_t(e.startBlock) + e.blockCount && b < limit; ++b)
                used[b] = true;
        }
        std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
        for (std::uint64_t b = t.firstBlock; b < limit; ++b) {
            if (used[b])
                continue;
            if (!runs.empty() && runs.back().second == b)
                ++runs.back().second;
            else
                runs.emplace_back(b, b + 1);
        }
        if (runs.size() < 2)
            return r;
        auto [gapStart, gapEnd] = runs.front();
        std::uint64_t gapCount = gapEnd - gapStart;
        std::optional<std::size_t> exact, smaller, next;
        for (std::size_t i = 0; i < table.size(); ++i) {
            const HFSPlusArrayItem& e = table[i];
            if (SlotOf(e) == lastSlot || e.blockCount == 0 || e.where > kWhereAttributes || e.startBlock < gapStart)
                continue;
            if (e.blockCount == gapCount && (!exact || e.startBlock > table[*exact].startBlock))
                exact = i;
            if (e.blockCount < gapCount &&
                (!smaller || e.blockCount > table[*smaller].blockCount ||
                 (e.blockCount == table[*smaller].blockCount && e.startBlock > table[*smaller].startBlock)))
                smaller = i;
            if (e.startBlock == gapEnd)
                next = i;
        }
        std::optional<std::size_t> chosen = exact ? exact : smaller ? smaller : next;
        if (!chosen) {
            r.plan.end = DefragPlan::End::Stuck;
            return r;
        }
        long index = static_cast<long>(*chosen);
        HFSPlusArrayItem item = table[*chosen];
        std::uint32_t slot = SlotOf(item);
        HFSPlusArrayItem plain = item;
        plain.fileOffset = original[slot].fileOffset;
        std::optional<std::uint64_t> destination;
        bool slide = false;
        if (item.blockCount <= gapCount) {
            destination = gapStart;
        } else {
            ++r.larger;
            for (auto run = runs.rbegin(); run + 1 != runs.rend() && !destination; ++run) {
                if (std::min<std::uint64_t>(run->second, t.usableEnd) >= run->first + item.blockCount)
                    destination = run->first;
            }
            HFSPlusArrayItem asRead = plain;
            asRead.startBlock = original[slot].startBlock;
            if (!destination && item.startBlock == gapEnd && canSlide && canSlide(asRead)) {
                destination = gapStart;
                slide = true;
            }
            if (!destination) {
                r.plan.end = DefragPlan::End::NoRoom;
                r.plan.blocked = {slot, index, plain, 0};
                return r;
            }
        }
        r.plan.moves.push_back({slot, index, plain, static_cast<std::uint32_t>(*destination), slide});
        table.erase(table.begin() + index);
        item.startBlock = static_cast<std::uint32_t>(*destination);
        auto at = std::find_if(table.begin(), table.end(),
                               [&](const HFSPlusArrayItem& e) { return e.startBlock > item.startBlock; });
        table.insert(at, item);
        r.after.push_back(table);
        for (HFSPlusArrayItem& e : r.after.back())
            e.fileOffset = original[SlotOf(e)].fileOffset;
    }
}

// Up to most + 2 entries: extents of 1 to 17 blocks with free runs of 0 to 7
// between them; some entries hold no blocks (a few share a start with a
// neighbour), some have owners that never move; the last entry is the end of
// the volume's blocks, or now and then an extent of its own.
Table RandomTable(std::mt19937& random, std::uint32_t most)
{
    auto upTo = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n)(random); };
    Table t;
    t.firstBlock = upTo(3);
    std::uint32_t at = upTo(4);
    std::uint32_t entries = 2 + upTo(most);
    std::uint32_t fileID = 16;
    for (std::uint32_t i = 0; i < entries; ++i) {
        at += upTo(4) == 0 ? 0 : upTo(7);
        HFSPlusArrayItem e {};
        std::uint32_t kind = upTo(19);
        std::uint32_t count = kind == 0 ? 0 : 1 + upTo(kind < 4 ? 16 : 8);
        std::uint32_t where = kind == 1 ? kWhereAttributes + 1 + upTo(2) : kind == 2 ? kWhereExtents : kWhereCatalog;
        SetExtent(e, fileID++, at, count, upTo(1) * kResourceFork, upTo(7), upTo(5), 1 + upTo(9), where, 0);
        e.fileOffset = 1000 + i; // an owner's field the plan must carry along unchanged
        t.items.push_back(e);
        at += count;
        if (count == 0 && upTo(3) == 0) { // another entry of no blocks at the same start
            e.fileID = fileID++;
            e.fileOffset = 5000 + i;
            t.items.push_back(e);
        }
    }
    at += upTo(12);
    HFSPlusArrayItem last {};
    SetExtent(last, 0, at, upTo(9) == 0 ? 1 + upTo(3) : 0, 0, 0, 0, 0, kWhereCatalog, 9999);
    t.items.push_back(last);
    t.totalBlocks = at + (upTo(5) == 0 ? upTo(6) : 0) - (upTo(9) == 0 ? upTo(std::min<std::uint32_t>(at, 5)) : 0);
    t.usableEnd = t.totalBlocks - (upTo(2) == 0 ? upTo(std::min<std::uint32_t>(20, t.totalBlocks)) : 0);
    if (upTo(30) == 0 && t.items.size() > 3) // out of order, or overlapping
        std::swap(t.items[1].startBlock, t.items[2].startBlock);
    return t;
}

// Said of the extent as the table held it at the start: which ones may
// slide depends on where they were.
bool MaySlide(const HFSPlusArrayItem& item)
{
    return (item.startBlock + item.fileID) % 3 != 0;
}

void ExpectSameMove(const DefragMove& got, const DefragMove& want, const char* what, std::size_t m)
{
    EXPECT_EQ(got.slot, want.slot) << what << " " << m;
    EXPECT_EQ(got.index, want.index) << what << " " << m;
    EXPECT_EQ(got.destination, want.destination) << what << " " << m;
    EXPECT_EQ(got.slide, want.slide) << what << " " << m;
    EXPECT_EQ(got.item.startBlock, want.item.startBlock) << what << " " << m;
    EXPECT_EQ(got.item.blockCount, want.item.blockCount) << what << " " << m;
    EXPECT_EQ(got.item.fileID, want.item.fileID) << what << " " << m;
    EXPECT_EQ(got.item.fileOffset, want.item.fileOffset) << what << " " << m;
}

bool SameEntries(const HFSExtentArray& table, const std::vector<HFSPlusArrayItem>& want)
{
    if (table.GetSize() != static_cast<long>(want.size()))
        return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const HFSPlusArrayItem& a = table[static_cast<long>(i)];
        const HFSPlusArrayItem& b = want[i];
        if (a.startBlock != b.startBlock || a.blockCount != b.blockCount || a.fileID != b.fileID ||
            a.fileOffset != b.fileOffset)
            return false;
    }
    return true;
}

TEST(DefragPlan, ChoosesTheMovesTheRuleReadsOnRandomTables)
{
    std::mt19937 random(20261227);
    int ends[4] = {};
    std::size_t moves = 0, slides = 0, larger = 0;
    for (int round = 0; round < 3000; ++round) {
        Table t = RandomTable(random, round % 100 == 0 ? 400 : 40);
        HFSExtentArray table;
        for (const HFSPlusArrayItem& e : t.items)
            ASSERT_EQ(table.Add(e), 0);
        Reference want = PlanByTheRule(t, MaySlide);
        DefragPlan got = PlanDefragment(table, t.firstBlock, t.totalBlocks, t.usableEnd, MaySlide);
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(got.end, want.plan.end);
        ASSERT_EQ(got.moves.size(), want.plan.moves.size());
        for (std::size_t m = 0; m < got.moves.size(); ++m)
            ExpectSameMove(got.moves[m], want.plan.moves[m], "move", m);
        if (got.end == DefragPlan::End::NoRoom)
            ExpectSameMove(got.blocked, want.plan.blocked, "blocked", 0);
        ++ends[static_cast<int>(got.end)];
        moves += got.moves.size();
        for (const DefragMove& m : got.moves)
            slides += m.slide;
        larger += want.larger;

        // The moves applied in groups of random sizes.
        std::size_t done = 0;
        while (done < got.moves.size()) {
            std::size_t to = std::min(got.moves.size(), done + 1 + std::uniform_int_distribution<std::size_t>(0, 9)(random));
            ASSERT_TRUE(ApplyDefragMoves(table, got, done, to));
            ASSERT_TRUE(SameEntries(table, want.after[to - 1])) << "after move " << to;
            done = to;
        }
    }
    // The tables reach every end and every kind of move.
    EXPECT_GT(ends[static_cast<int>(DefragPlan::End::Compact)], 100);
    EXPECT_GT(ends[static_cast<int>(DefragPlan::End::Stuck)], 10);
    EXPECT_GT(ends[static_cast<int>(DefragPlan::End::NoRoom)], 10);
    EXPECT_GT(ends[static_cast<int>(DefragPlan::End::Unordered)], 10);
    EXPECT_GT(slides, 50u);
    EXPECT_GT(larger, 50u);
    EXPECT_GT(moves, 10000u);
}

TEST(DefragPlan, ApplyRefusesATableThatIsNotAsPlanned)
{
    HFSExtentArray table;
    HFSPlusArrayItem e {};
    for (std::uint32_t start : {0u, 4u, 9u, 20u}) {
        SetExtent(e, start + 16, start, start == 20 ? 0 : 2, 0, 0, 1, 1, kWhereCatalog, 0);
        ASSERT_EQ(table.Add(e), 0);
    }
    DefragPlan plan = PlanDefragment(table, 0, 20, 20);
    ASSERT_FALSE(plan.moves.empty());
    table[plan.moves.front().index].startBlock += 1; // no longer where the plan has it
    std::vector<std::uint32_t> before;
    for (const HFSPlusArrayItem& item : table)
        before.push_back(item.startBlock);
    EXPECT_FALSE(ApplyDefragMoves(table, plan, 0, plan.moves.size()));
    std::vector<std::uint32_t> after;
    for (const HFSPlusArrayItem& item : table)
        after.push_back(item.startBlock);
    EXPECT_EQ(after, before);
}

} // namespace
} // namespace korvane::extentor
