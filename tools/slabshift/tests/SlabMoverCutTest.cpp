// Power cuts at every flush of a move: the device and the record are two
// stores with caches of their own. A write reaches its store for sure only
// when a flush of that store follows it before the cut; the other writes
// made before the cut reach it or not as a seeded draw decides (a disk's
// cache writes back in any order), and nothing after the cut does. The cut
// falls after each flush in turn, the next flush never completing. Run again
// from what the two stores then hold, the move ends as an uninterrupted one
// leaves the device, and a further run writes nothing to it.
#include "TestSupport.h"

#include "device/FaultDevice.h"
#include "slabshift/MoveRecord.h"
#include "slabshift/SlabMover.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace korvane::slabshift {
namespace {

using device::MemoryDevice;

// Every write and flush made through the stores of one machine, in order.
struct Machine {
    struct Op {
        int store;
        bool flush;
        std::uint64_t offset;
        std::vector<std::byte> bytes;
    };
    std::vector<Op> ops;
};

class LoggedStore final : public device::Device {
public:
    LoggedStore(std::shared_ptr<MemoryDevice> live, Machine* machine, int store)
        : live_(std::move(live)), machine_(machine), store_(store)
    {
    }
    std::uint64_t size() const override { return live_->size(); }
    std::uint32_t blockSize() const override { return 512; }
    bool writable() const override { return true; }
    std::string name() const override { return "store " + std::to_string(store_); }
    Status read(std::uint64_t offset, std::span<std::byte> out) override { return live_->read(offset, out); }
    Status write(std::uint64_t offset, std::span<const std::byte> in) override
    {
        machine_->ops.push_back({store_, false, offset, std::vector<std::byte>(in.begin(), in.end())});
        return live_->write(offset, in);
    }
    Status flush() override
    {
        machine_->ops.push_back({store_, true, 0, {}});
        return Status::success();
    }
    using Device::read;
    using Device::write;

private:
    std::shared_ptr<MemoryDevice> live_;
    Machine* machine_;
    int store_;
};

// What the two stores hold after a cut following flush number `flushes`.
void cut(const Machine& m, std::size_t flushes, std::uint64_t seed, std::vector<std::byte>* stores[2])
{
    std::size_t limit = m.ops.size(), seen = 0;
    for (std::size_t i = 0; i < m.ops.size(); ++i)
        if (m.ops[i].flush && seen++ == flushes) {
            limit = i;
            break;
        }
    std::mt19937_64 draw(seed);
    for (std::size_t i = 0; i < limit; ++i) {
        const Machine::Op& op = m.ops[i];
        if (op.flush)
            continue;
        bool flushed = false;
        for (std::size_t j = i + 1; j < limit && !flushed; ++j)
            flushed = m.ops[j].flush && m.ops[j].store == op.store;
        if (flushed || draw() % 2 == 0)
            std::memcpy(stores[op.store]->data() + op.offset, op.bytes.data(), op.bytes.size());
    }
}

struct CutCase {
    const char* name;
    MoveRequest request;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class PowerCut : public ::testing::TestWithParam<CutCase> {};

constexpr std::int64_t kChunk = 8;     // units
constexpr std::int64_t kEpochUnits = 8;

TEST_P(PowerCut, AfterEveryFlushTheMoveIsFinishedByRunningItAgain)
{
    const MoveRequest r = GetParam().request;
    const std::uint64_t unit = static_cast<std::uint64_t>(r.unitSize);
    const std::uint64_t epochBytes = kEpochUnits * unit, transfer = 2 * unit;
    const std::size_t size = static_cast<std::size_t>((std::max(r.source, r.destination) + r.count + 2)) * unit;
    const auto bytes = device::testing::pattern(size, 3);
    std::vector<std::byte> disk0(size);
    std::memcpy(disk0.data(), bytes.data(), size);
    std::vector<std::byte> expected = disk0;
    std::memmove(expected.data() + r.destination * unit, disk0.data() + r.source * unit, r.count * unit);
    const std::vector<std::byte> record0(recordBytes(r, kChunk, epochBytes));

    // The uninterrupted move, logged.
    Machine machine;
    auto liveDisk = std::make_shared<MemoryDevice>(size);
    liveDisk->bytes() = disk0;
    auto liveRecord = std::make_shared<MemoryDevice>(record0.size());
    LoggedStore disk(liveDisk, &machine, 0), record(liveRecord, &machine, 1);
    ASSERT_TRUE(moveUnits(disk, r, RecordedMove{&record, "memory disk", 0, nullptr}, nullptr, kChunk, transfer, epochBytes).ok());
    ASSERT_TRUE(liveDisk->bytes() == expected);
    std::size_t flushes = 0;
    for (const auto& op : machine.ops)
        flushes += op.flush;
    ASSERT_GT(flushes, 2u);

    for (std::size_t k = 0; k <= flushes; ++k) {
        for (std::uint64_t seed = 1; seed <= 4; ++seed) {
            const std::string what = std::string(GetParam().name) + ", cut after flush " + std::to_string(k) +
                                     ", seed " + std::to_string(seed);
            std::vector<std::byte> diskBytes = disk0, recordBytes = record0;
            std::vector<std::byte>* stores[2] = {&diskBytes, &recordBytes};
            cut(machine, k, seed, stores);
            auto d = std::make_shared<MemoryDevice>(size);
            d->bytes() = diskBytes;
            MemoryDevice rec(record0.size());
            rec.bytes() = recordBytes;
            std::vector<Progress> reports;
            const MoveResult again = moveUnits(*d, r, RecordedMove{&rec, "memory disk", 0, nullptr},
                                               [&](const Progress& p) { reports.push_back(p); }, kChunk, transfer,
                                               epochBytes);
            ASSERT_TRUE(again.ok()) << what << ": " << again.message;
            ASSERT_FALSE(reports.empty()) << what;
            EXPECT_TRUE(reports.back().finished && reports.back().done == r.count) << what;
            EXPECT_TRUE(d->bytes() == expected) << what;

            // And once more: the record says it is done; nothing is written.
            device::FaultDevice counted(d);
            ASSERT_TRUE(moveUnits(counted, r, RecordedMove{&rec, "memory disk", 0, nullptr}, nullptr, kChunk, transfer,
                                  epochBytes)
                            .ok())
                << what;
            EXPECT_EQ(counted.writes(), 0u) << what;
            EXPECT_TRUE(d->bytes() == expected) << what;
            if (HasFailure())
                return;
        }
    }
}

// 8-unit chunks and epochs, 2-unit transfers: runs 1 unit apart (each epoch
// through the journal), 3 apart (epochs of 3 units), 9 apart (the record
// advances as the writes reach sources it does not count), and apart (no
// overlap), both ways, with 512- and 4096-byte units.
INSTANTIATE_TEST_SUITE_P(
    Moves, PowerCut,
    ::testing::Values(CutCase{"up_near_512", {30, 512, 1, 0}}, CutCase{"down_near_512", {30, 512, 0, 1}},
                      CutCase{"up_mid_512", {30, 512, 3, 0}}, CutCase{"down_mid_512", {30, 512, 0, 3}},
                      CutCase{"up_far_512", {30, 512, 9, 0}}, CutCase{"down_far_512", {30, 512, 0, 9}},
                      CutCase{"up_apart_512", {12, 512, 20, 0}}, CutCase{"down_apart_512", {12, 512, 0, 20}},
                      CutCase{"up_near_4096", {21, 4096, 1, 0}}, CutCase{"down_mid_4096", {21, 4096, 0, 2}},
                      CutCase{"up_far_4096", {21, 4096, 11, 0}}, CutCase{"down_far_4096", {21, 4096, 0, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MoveRecord, ASlotReadsBackAndATornOneDoesNot)
{
    MoveState s;
    s.sequence = 7;
    s.identity = "disk X serial 1 size 9";
    s.offset = 1024;
    s.request = {30, 512, 3, 0};
    s.done = 12;
    s.journalUnits = 4;
    s.journalArea = 1;
    auto slot = encodeSlot(s);
    auto back = decodeSlot(slot);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->sameMove(s));
    EXPECT_EQ(back->sequence, 7u);
    EXPECT_EQ(back->done, 12);
    EXPECT_EQ(back->journalUnits, 4);
    EXPECT_EQ(back->journalArea, 1u);
    for (std::size_t at : {0ul, 9ul, 100ul, 300ul, 511ul}) {
        auto torn = slot;
        torn[at] ^= std::byte{1};
        EXPECT_FALSE(decodeSlot(torn)) << at;
    }
    // A count of done beyond the run is no slot.
    s.done = 31;
    s.journalUnits = 0;
    EXPECT_FALSE(decodeSlot(encodeSlot(s)));
}

TEST(MoveRecord, NamesReadBackAndNothingElseReads)
{
    RecordName n{"0123456789abcdef", 4096, {30, 512, 3, 0}, false};
    EXPECT_EQ(n.text(), "0123456789abcdef-4096-30-512-3-0.move");
    auto back = RecordName::parse(n.text());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text(), n.text());
    n.done = true;
    EXPECT_EQ(RecordName::parse(n.text())->done, true);
    for (const char* bad : {"0123456789abcdef-4096-30-512-3-0", "0123456789abcdeF-4096-30-512-3-0.move",
                            "0123456789abcdef-4096-30-0-3-0.move", "0123456789abcdef-4096-30-512-3.move",
                            "0123456789abcdef-04096-30-512-3-0.move", "0123456789abcdef-4096-30-512-3-0-1.move",
                            "0123456789abcdef-4096--512-3-0.move", "../x-1-2-3-4-5.move"})
        EXPECT_FALSE(RecordName::parse(bad)) << bad;
}

TEST(MoveRecord, OverlapIsOfTheBytesEitherRunCovers)
{
    const MoveRequest a{10, 512, 100, 90}; // units 90 to 110
    EXPECT_TRUE(runsOverlap(0, a, 0, {5, 512, 105, 200}));
    EXPECT_FALSE(runsOverlap(0, a, 0, {5, 512, 110, 200}));
    EXPECT_FALSE(runsOverlap(0, a, 0, {10, 512, 70, 80}));
    // The same bytes through a partition that starts at unit 50.
    EXPECT_TRUE(runsOverlap(0, a, 50 * 512, {1, 512, 59, 62}));
    EXPECT_FALSE(runsOverlap(0, a, 50 * 512, {1, 512, 60, 61}));
    EXPECT_TRUE(runsOverlap(0, a, 0, {1, 4096, 12, 13}));
}

} // namespace
} // namespace korvane::slabshift
