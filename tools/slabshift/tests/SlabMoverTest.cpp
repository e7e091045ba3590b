/*
 * Runs moveUnits without a progress record on small devices and compares the outcome with a plain
 * memmove on a copy. Three tables drive it: moves that must succeed, moves that hit a read or
 * write fault, and requests that must be refused before any transfer. Single tests add a failing
 * flush, a run ending at the last unit, the limit on the buffer and a file cut short after it was
 * opened. Progress reports are collected through the callback, and a report marked finished may
 * come only from a move that succeeded.
 */
#include "TestSupport.h"

#include "device/FaultDevice.h"
#include "slabshift/SlabMover.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace korvane::slabshift {
namespace {

using device::FaultDevice;
using device::MemoryDevice;

// The content must vary: on uniform bytes a move that copied nothing would still match the model.
std::shared_ptr<MemoryDevice> patterned(std::size_t size, std::uint32_t seed = 1)
{
    auto mem = std::make_shared<MemoryDevice>(size);
    auto bytes = device::testing::pattern(size, seed);
    std::memcpy(mem->bytes().data(), bytes.data(), size);
    return mem;
}

// What the device must hold after the move: the source run's old bytes at
// the destination, everything else as it was.
std::vector<std::byte> model(const std::vector<std::byte>& before, const MoveRequest& r)
{
    std::vector<std::byte> after = before;
    const std::size_t u = static_cast<std::size_t>(r.unitSize);
    // Reads from the untouched copy, so overlapping runs cannot smear in either direction. For
    // {21, 3, 9, 4} the 63 bytes from offset 27 go to offset 12.
    std::memmove(after.data() + static_cast<std::size_t>(r.destination) * u,
                 before.data() + static_cast<std::size_t>(r.source) * u, static_cast<std::size_t>(r.count) * u);
    return after;
}

// A request reads count, unit size, source, destination; chunk is in units. {21, 3, 9, 4} with
// chunk 4 moves units 9 to 29 down to 4 to 24, and 21 units make five whole chunks and one unit
// over.
struct MoveCase {
    const char* what;
    MoveRequest request;
    std::int64_t chunk;
    // Need not be a multiple of the unit size: 7 bytes hold two units of 3, so a chunk of 5 units
    // goes as 2, 2 and 1.
    std::uint64_t transfer = kTransferBytes; // bytes
};

// GoogleTest finds this by argument lookup and prints the case's text with a failure; the tests
// themselves are only numbered, and without it the parameter would show as raw bytes.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.what; }

class MovesLikeTheModel : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MovesLikeTheModel, ByteForByte)
{
    const MoveCase& c = GetParam();
    const MoveRequest& r = c.request;
    // Three units lie beyond the end of the higher run, so a write that overshoots lands in bytes
    // the model compares. {21, 3, 9, 4} gives 9 + 21 + 3 = 33 units.
    const std::size_t units = static_cast<std::size_t>(std::max(r.source, r.destination) + r.count + 3);
    auto mem = patterned(units * static_cast<std::size_t>(r.unitSize));
    // Must be a copy, not a reference: the move changes the device's bytes in place.
    const auto before = mem->bytes();

    std::vector<Progress> reports;
    MoveResult result = moveUnits(*mem, r, [&](const Progress& p) { reports.push_back(p); }, c.chunk, c.transfer);
    ASSERT_TRUE(result.ok()) << c.what << ": " << result.message;
    EXPECT_TRUE(mem->bytes() == model(before, r)) << c.what;

    // A move of 0 units, or of a run onto itself, must report its finish too. The check has to
    // stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(reports.empty()) << c.what;
    EXPECT_TRUE(reports.back().finished) << c.what;
    EXPECT_EQ(reports.back().done, r.count) << c.what;
    // The last report, checked above, is left out. Done must rise strictly, so no earlier report
    // can already show the full count. Writing i + 1 < size() avoids the wrap that size() - 1
    // would have at 0.
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_FALSE(reports[i].finished) << c.what;
        EXPECT_LT(reports[i].done, reports[i + 1].done) << c.what;
        EXPECT_EQ(reports[i].direction, directionOf(r)) << c.what;
    }
}

// Units of 3 bytes and chunks of 4 units keep the runs small while crossing
// many chunk boundaries; the last cases use the real chunk.
INSTANTIATE_TEST_SUITE_P(
    Table, MovesLikeTheModel,
    ::testing::Values(MoveCase{"left by less than the run", {21, 3, 9, 4}, 4},
                      MoveCase{"left by the run's length", {21, 3, 21, 0}, 4},
                      MoveCase{"left by more than the run", {21, 3, 40, 2}, 4},
                      MoveCase{"left by less than a chunk", {22, 3, 1, 0}, 4},
                      MoveCase{"left overlapping all but one unit", {30, 3, 1, 0}, 8},
                      MoveCase{"right by less than the run", {21, 3, 4, 9}, 4},
                      MoveCase{"right by the run's length", {21, 3, 0, 21}, 4},
                      MoveCase{"right by more than the run", {21, 3, 2, 40}, 4},
                      MoveCase{"right by less than a chunk", {22, 3, 0, 1}, 4},
                      MoveCase{"right overlapping all but one unit", {30, 3, 0, 1}, 8},
                      MoveCase{"right, whole chunks only", {16, 3, 0, 5}, 4},
                      MoveCase{"left, whole chunks only", {16, 3, 5, 0}, 4},
                      MoveCase{"less than one chunk", {3, 3, 5, 6}, 4},
                      MoveCase{"onto itself", {10, 3, 4, 4}, 4},
                      MoveCase{"count 0 left", {0, 3, 4, 1}, 4},
                      MoveCase{"count 0 right", {0, 3, 1, 4}, 4},
                      MoveCase{"512-byte units, real chunk, left", {70000, 512, 1000, 0}, kChunkUnits},
                      MoveCase{"512-byte units, real chunk, right", {65536, 512, 0, 2048}, kChunkUnits},
                      MoveCase{"one-byte units, real chunk, right by one", {100000, 1, 0, 1}, kChunkUnits},
                      // Chunks of several transfers (a transfer is whole
                      // units, the last one of a chunk shorter), the runs
                      // overlapping by less than a transfer and by more.
                      MoveCase{"left, two transfers a chunk, by one unit", {23, 3, 1, 0}, 4, 6},
                      MoveCase{"right, two transfers a chunk, by one unit", {23, 3, 0, 1}, 4, 6},
                      MoveCase{"left, a short last transfer, by more", {23, 3, 7, 2}, 5, 7},
                      MoveCase{"right, a short last transfer, by more", {23, 3, 2, 7}, 5, 7},
                      MoveCase{"right, one-unit transfers", {13, 3, 0, 2}, 4, 1},
                      MoveCase{"512-byte units, 1 MiB transfers, left", {70001, 512, 3, 0}, kChunkUnits, 1 << 20},
                      MoveCase{"512-byte units, 1 MiB transfers, right", {70001, 512, 0, 3}, kChunkUnits, 1 << 20}));

// unit is the one the result must name: the first unit of the failing chunk, counted on the source
// side for a read and on the destination side for a write. In {12, 16, 16, 0} a write fault at
// unit 9 falls in the chunk of units 8 to 11, so 8 is expected.
struct FaultCase {
    const char* what;
    FaultDevice::Op op;
    bool afterBytes; // failAfterBytes(point), else failAtOffset(point)
    // A move to the right starts at the high end with the short chunk. {10, 16, 0, 30} writes
    // units 38 and 39, then 34 to 37, so a write limit of 6 * 16 bytes is used up there and the
    // next chunk fails at unit 30.
    std::uint64_t point;
    // A transfer cut short must give the same kind of error as one that fails outright.
    bool partial;
    MoveRequest request;
    MoveError error;
    std::int64_t unit;
    std::uint64_t transfer = kTransferBytes; // bytes
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

class StopsOnAFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(StopsOnAFault, WithTheFailingUnitAndNoFinish)
{
    const FaultCase& c = GetParam();
    auto mem = patterned(64 * 16);
    FaultDevice dev(mem);
    if (c.afterBytes)
        dev.failAfterBytes(c.op, c.point, c.partial);
    else
        dev.failAtOffset(c.op, c.point, c.partial);
    std::vector<Progress> reports;
    MoveResult result = moveUnits(dev, c.request, [&](const Progress& p) { reports.push_back(p); }, 4, c.transfer);
    EXPECT_EQ(result.error, c.error) << c.what;
    EXPECT_EQ(result.unit, c.unit) << c.what;
    EXPECT_FALSE(result.message.empty());
    // Chunks completed before the fault may have been reported, but none of those reports may look
    // like the end of the move.
    for (const Progress& p : reports) {
        EXPECT_FALSE(p.finished) << c.what;
        EXPECT_LT(p.done, c.request.count) << c.what;
    }
}

// 16-byte units, 4-unit chunks (64 bytes), 64 units on the device.
INSTANTIATE_TEST_SUITE_P(
    Table, StopsOnAFault,
    ::testing::Values(
        FaultCase{"read fails in the second chunk, left", FaultDevice::Op::Read, false, 20 * 16, false,
                  {12, 16, 16, 0}, MoveError::ReadFailed, 20},
        FaultCase{"short read in the first chunk, left", FaultDevice::Op::Read, false, 17 * 16 + 5, true,
                  {12, 16, 16, 0}, MoveError::ReadFailed, 16},
        FaultCase{"write fails in the last chunk, left", FaultDevice::Op::Write, false, 9 * 16, false,
                  {12, 16, 16, 0}, MoveError::WriteFailed, 8},
        FaultCase{"read fails in the first pass, right", FaultDevice::Op::Read, false, 9 * 16, false,
                  {10, 16, 0, 30}, MoveError::ReadFailed, 8},
        FaultCase{"short write in the first pass, right", FaultDevice::Op::Write, false, 38 * 16 + 3, true,
                  {10, 16, 0, 30}, MoveError::WriteFailed, 38},
        FaultCase{"write fails in the last pass, right", FaultDevice::Op::Write, true, 6 * 16, false,
                  {10, 16, 0, 30}, MoveError::WriteFailed, 30},
        FaultCase{"read fails in the middle pass, right", FaultDevice::Op::Read, true, 3 * 16, true,
                  {10, 16, 0, 30}, MoveError::ReadFailed, 4},
        // One-unit transfers: the error still names the chunk's first unit.
        FaultCase{"read fails in a chunk's third transfer, left", FaultDevice::Op::Read, false, 22 * 16, false,
                  {12, 16, 16, 0}, MoveError::ReadFailed, 20, 16},
        FaultCase{"write fails in a chunk's second transfer, right", FaultDevice::Op::Write, true, 3 * 16, false,
                  {10, 16, 0, 30}, MoveError::WriteFailed, 34, 16}));

TEST(SlabMover, AFailedFlushIsAFailure)
{
    auto mem = patterned(1024);
    FaultDevice dev(mem);
    dev.failFlush();
    std::vector<Progress> reports;
    // Both directions are tried because each has to flush before it reports the finish. The second
    // move starts from whatever the first one left, which does not matter as no bytes are
    // compared.
    for (MoveRequest r : {MoveRequest{8, 16, 8, 0}, MoveRequest{8, 16, 0, 8}}) {
        dev.failFlush();
        reports.clear();
        MoveResult result = moveUnits(dev, r, [&](const Progress& p) { reports.push_back(p); }, 4);
        // The reads and writes succeed here, so only the flush can turn the move into a failure.
        EXPECT_EQ(result.error, MoveError::FlushFailed);
        for (const Progress& p : reports)
            EXPECT_FALSE(p.finished);
    }
}

struct BadCase {
    const char* what;
    MoveRequest request;
    MoveError error;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.what; }

class RefusesBeforeTouching : public ::testing::TestWithParam<BadCase> {};

// The arguments must be checked before the first read and the first report. One sum covers both
// directions of transfer, as the two counts are unsigned.
TEST_P(RefusesBeforeTouching, AndSaysWhy)
{
    const BadCase& c = GetParam();
    auto mem = patterned(100 * 512);
    FaultDevice dev(mem);
    bool reported = false;
    MoveResult result = moveUnits(dev, c.request, [&](const Progress&) { reported = true; });
    EXPECT_EQ(result.error, c.error) << c.what;
    EXPECT_FALSE(result.message.empty()) << c.what;
    EXPECT_FALSE(reported) << c.what;
    EXPECT_EQ(dev.bytesRead() + dev.bytesWritten(), 0u) << c.what;
}

// The device has 100 units of 512 bytes, so 90 + 11 is one unit too many. Some rows aim at
// arithmetic that wraps: INT64_MAX / 256 is 2^55 - 1, so the run's end is 2^55 * 512 = 2^64 bytes,
// which is 0 in 64 bits. Likewise 65536 * 65536 is 0 in 32 bits, and 2 * 2^30 is just above the
// largest signed 32-bit value.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusesBeforeTouching,
    ::testing::Values(BadCase{"unit size 0", {10, 0, 0, 1}, MoveError::BadArguments},
                      BadCase{"negative unit size", {10, -512, 0, 1}, MoveError::BadArguments},
                      BadCase{"negative count", {-1, 512, 2, 1}, MoveError::BadArguments},
                      BadCase{"negative source", {1, 512, -1, 1}, MoveError::BadArguments},
                      BadCase{"negative destination", {1, 512, 1, -1}, MoveError::BadArguments},
                      BadCase{"start plus count overflows", {INT64_MAX, 512, 1, 0}, MoveError::BadArguments},
                      BadCase{"bytes overflow", {1, 512, INT64_MAX / 256, 0}, MoveError::BadArguments},
                      BadCase{"source past the end", {11, 512, 90, 0}, MoveError::PastEndOfDevice},
                      BadCase{"destination past the end", {11, 512, 0, 90}, MoveError::PastEndOfDevice},
                      BadCase{"large units, past the end", {65536, 65536, 0, 0}, MoveError::PastEndOfDevice},
                      BadCase{"huge units, past the end", {2, 1 << 30, 0, 0}, MoveError::PastEndOfDevice}));

TEST(SlabMover, ReachesTheLastUnitExactly)
{
    auto mem = patterned(100 * 512);
    const auto before = mem->bytes();
    // 90 + 10 is exactly the 100 units of the device, the largest end allowed. The runs share
    // units 90 to 94.
    const MoveRequest r{10, 512, 90, 85};
    ASSERT_TRUE(moveUnits(*mem, r, nullptr).ok());
    EXPECT_TRUE(mem->bytes() == model(before, r));
}

TEST(SlabMover, BoundsTheBufferButNotSmallRunsOfLargeUnits)
{
    // 32768 units of 16 KiB would need a 512 MiB buffer; the device is
    // larger than the run so that only the buffer can refuse.
    struct Huge final : device::Device {
        // 1 TiB, against a run of 65536 * 16 KiB = 1 GiB, so the range check passes.
        std::uint64_t size() const override { return 1ull << 40; }
        std::uint32_t blockSize() const override { return 512; }
        bool writable() const override { return true; }
        std::string name() const override { return "huge"; }
        // Failing transfers tell the cases apart: a mover that got past the buffer check would
        // return ReadFailed instead.
        Status read(std::uint64_t, std::span<std::byte>) override { return Status::failure("not here"); }
        Status write(std::uint64_t, std::span<const std::byte>) override { return Status::failure("not here"); }
        Status flush() override { return Status::success(); }
    } huge;
    EXPECT_EQ(moveUnits(huge, MoveRequest{65536, 16384, 0, 1}, nullptr).error, MoveError::BufferCannotBeCreated);

    auto mem = patterned(8 * 16384);
    const auto before = mem->bytes();
    // The chunk size is the same default as above, yet two units need only 32 KiB. A limit worked
    // out from the chunk alone, without regard to the shorter run, would refuse this move.
    const MoveRequest small{2, 16384, 0, 5};
    ASSERT_TRUE(moveUnits(*mem, small, nullptr).ok());
    EXPECT_TRUE(mem->bytes() == model(before, small));
}

TEST(SlabMover, StopsWhenTheFileShrinksUnderTheRun)
{
    device::testing::ScratchDir dir;
    const std::string path = dir / "shrinks.img";
    device::testing::writeFile(path, device::testing::pattern(64 * 512, 4));
    Status opened;
    auto file = device::FileDevice::open(path, device::Access::ReadWrite, &opened);
    ASSERT_TRUE(file) << opened.message();
    // The cut must come after the open: the source, units 30 to 59, fitted the 64 units the file
    // had then and now lies wholly beyond its 20. The move is therefore expected to fail in
    // reading, not with PastEndOfDevice.
    ASSERT_EQ(::truncate(path.c_str(), 20 * 512), 0);
    bool finished = false;
    // Or-ing keeps the flag set if any report was marked finished, not just the last one.
    MoveResult result = moveUnits(*file, MoveRequest{30, 512, 30, 0}, [&](const Progress& p) { finished |= p.finished; }, 8);
    EXPECT_EQ(result.error, MoveError::ReadFailed);
    // The first chunk already fails, so the unit named is the start of the source run.
    EXPECT_EQ(result.unit, 30);
    EXPECT_FALSE(finished);
}

} // namespace
} // namespace korvane::slabshift
