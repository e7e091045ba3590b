// The changing modes cut short on purpose: run in this process on a fault
// device that drops every write after the Nth (a kill) or, after a chosen
// flush, keeps a random part of the writes up to the next flush and nothing
// later (a power cut with the disk's cache written back in any order). At
// every such point the volume is the old one or the new one: it verifies
// clean, or the bitmap rebuild (mode 22) makes it clean, and every file
// reads as it was built.
#include "ChangeSupport.h"
#include "InProcessRun.h"
#include "extentor/ExtentorChangeModes.h"
#include "extentor/HFSPlus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>

namespace korvane::extentor::test {
namespace {

// Where the HFS+ volume starts: 0, or inside an HFS wrapper its embedded extent.
std::uint64_t VolumeOffset(const std::string& image)
{
    if ((Be32(image, 1024) >> 16) != 0x4244)
        return 0;
    std::uint32_t firstSector = Be32(image, 1024 + 28) >> 16;
    std::uint32_t blockSize = Be32(image, 1024 + 20);
    std::uint32_t embedStart = Be32(image, 1024 + 126) >> 16;
    return std::uint64_t(firstSector) * 512 + std::uint64_t(embedStart) * blockSize;
}

std::uint32_t TotalBlocksOf(const std::string& image)
{
    return Be32(image, VolumeOffset(image) + 1024 + 44);
}

bool HeaderAt(const std::string& image, std::uint64_t offset)
{
    std::uint32_t word = Be32(image, offset);
    return (word >> 16) == 0x482B || (word >> 16) == 0x4858;
}

// The volume after a cut: the old one clean, or the new one clean at once or
// after the bitmap rebuild; the files as built either way.
void ExpectWhole(const BuiltVolume& v, const std::string& image, std::uint32_t oldTotal, std::uint32_t newTotal,
                 const std::string& what)
{
    std::uint32_t total = TotalBlocksOf(image);
    std::string verify = RunOn(image, 11, {}).output;
    if (total == oldTotal) {
        EXPECT_TRUE(Clean(verify)) << what << ": the old volume\n" << verify;
    } else {
        EXPECT_EQ(total, newTotal) << what;
        if (!Clean(verify)) {
            std::string mend = RunOn(image, 22, {}).output;
            verify = RunOn(image, 11, {}).output;
            EXPECT_TRUE(Clean(verify)) << what << ": the new volume after the bitmap rebuild\n" << mend << verify;
        }
    }
    ExpectContents(v, image, what);
}

void Files(VolumeBuilder& b)
{
    for (int i = 0; i < 5; ++i) {
        FileOptions o = i % 2 ? Fragmented(3, 2) : FileOptions{};
        if (i == 2)
            o.resource.content = Content::pattern(7000, 90);
        EXPECT_TRUE(b.addFile("/f" + std::to_string(i) + ".bin", Content::pattern(20000 + 9000 * i, 10 + i), o));
    }
    for (int i = 0; i < 60; ++i)
        EXPECT_TRUE(b.addFile("/many/n" + std::to_string(i), Content::text("n" + std::to_string(i))));
}

struct VolumeCase {
    const char* name;
    std::uint32_t blockSize;
    bool journaled;
    bool wrapper = false;
};

BuiltVolume MakeVolume(const std::string& image, const VolumeCase& c, std::uint64_t size)
{
    VolumeOptions o;
    o.size = size;
    o.blockSize = c.blockSize;
    o.journaled = c.journaled;
    o.wrapper = c.wrapper;
    o.name = "Cut";
    BuiltVolume v;
    EXPECT_TRUE(Build(image, o, Files, v));
    return v;
}

class ResizeKill : public ::testing::TestWithParam<VolumeCase> {};

// Kills the resize to newSectors after each of its writes, and checks the
// finished run's headers: the alternate at the new end matches the primary,
// and none is left at the old place.
void KillEveryWrite(const BuiltVolume& v, const std::string& pristine, std::uint64_t newSectors, const char* what)
{
    const std::uint32_t perBlock = v.options.blockSize / 512;
    const std::uint32_t oldTotal = TotalBlocksOf(pristine);
    const std::uint32_t newTotal = static_cast<std::uint32_t>(newSectors / perBlock);
    const std::string image = pristine + ".run";
    std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing);
    RunResult full = RunOn(image, 7, {std::to_string(newSectors)});
    ASSERT_NE(full.output.find("Resize,0," + std::to_string(newSectors) + "\n"), std::string::npos) << full.output;
    ASSERT_EQ(TotalBlocksOf(image), newTotal);
    EXPECT_TRUE(Clean(RunOn(image, 11, {}).output)) << what;
    const std::uint64_t at = VolumeOffset(image);
    EXPECT_FALSE(HeaderAt(image, at + std::uint64_t(oldTotal) * v.options.blockSize - 1024)) << what << ": a stale copy";
    EXPECT_TRUE(HeaderAt(image, at + newSectors * 512 - 1024)) << what;
    if (v.options.wrapper) {
        // The wrapper's embedded extent is the volume, its blocks end with it,
        // and its copy at the device's end says the same.
        std::uint32_t wrapperBlock = Be32(image, 1024 + 20);
        std::uint32_t embedStart = Be32(image, 1024 + 126) >> 16, embedCount = Be32(image, 1024 + 126) & 0xFFFF;
        EXPECT_EQ(std::uint64_t(embedCount) * wrapperBlock, newSectors * 512) << what;
        EXPECT_EQ(Be32(image, 1024 + 18) >> 16, embedStart + embedCount) << what;
        std::uint64_t end = std::filesystem::file_size(image) / 512 * 512;
        for (std::uint64_t field = 0; field < 162; field += 4)
            EXPECT_EQ(Be32(image, end - 1024 + field), Be32(image, 1024 + field)) << what << ": alternate MDB byte " << field;
        // Where the wrapper now ends (its blocks, the copy and the last
        // sector), as a partition cut to the new size does: the copy is there.
        std::uint64_t wrapperEnd = std::uint64_t(Be32(image, 1024 + 28) >> 16) * 512 +
                                   std::uint64_t(Be32(image, 1024 + 18) >> 16) * wrapperBlock + 1024;
        for (std::uint64_t field = 0; field < 162 && newTotal < oldTotal; field += 4)
            EXPECT_EQ(Be32(image, wrapperEnd - 1024 + field), Be32(image, 1024 + field))
                << what << ": MDB copy at the new end, byte " << field;
    }
    ExpectContents(v, image, std::string(what) + ", finished");
    ASSERT_GT(full.writes, 3u);

    for (std::uint64_t n = 0; n < full.writes; ++n) {
        std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing);
        RunOn(image, 7, {std::to_string(newSectors)}, [n](FaultDevice& d) { d.stopAfterWrites(n); });
        ExpectWhole(v, image, oldTotal, newTotal, std::string(what) + ", killed after write " + std::to_string(n));
    }
}

TEST_P(ResizeKill, ShrinkAndGrowKilledAtEveryWrite)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    const VolumeCase& c = GetParam();
    TempFolder tmp;
    const std::uint64_t size = 3 << 20;
    BuiltVolume v = MakeVolume(tmp.path() + "/v.img", c, size);
    const std::uint32_t perBlock = c.blockSize / 512;
    auto runs = FreeRuns(v.image);
    ASSERT_FALSE(runs.empty());
    // Half way into the free run at the end.
    std::uint64_t keep = runs.back().first + runs.back().second / 2;
    KillEveryWrite(v, v.image, keep * perBlock, (std::string(c.name) + " shrink").c_str());

    // Grow on a device that was made twice as large (the partition first):
    // the bitmap of 512-byte blocks needs more blocks of its own. Inside a
    // wrapper, back to the size it had.
    if (c.wrapper) {
        const std::string shrunk = tmp.path() + "/shrunk.img";
        std::filesystem::copy_file(v.image, shrunk);
        std::uint64_t sectors = std::uint64_t(TotalBlocksOf(v.image)) * perBlock;
        ASSERT_NE(RunOn(shrunk, 7, {std::to_string(keep * perBlock)}).output.find("Resize,0,"), std::string::npos);
        KillEveryWrite(v, shrunk, sectors, (std::string(c.name) + " grow").c_str());
        return;
    }
    std::filesystem::resize_file(v.image, 2 * size);
    KillEveryWrite(v, v.image, 2 * size / 512, (std::string(c.name) + " grow").c_str());
}

INSTANTIATE_TEST_SUITE_P(Volumes, ResizeKill,
                         ::testing::Values(VolumeCase{"blocks_512", 512, false}, VolumeCase{"blocks_4k", 4096, false},
                                           VolumeCase{"journaled_4k", 4096, true},
                                           VolumeCase{"wrapped_4k", 4096, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Fragments with gaps of many sizes, both forks, a catalog with many leaves.
void Fragments(VolumeBuilder& b)
{
    for (int i = 0; i < 8; ++i) {
        FileOptions o = Fragmented(3 + i % 4, 1 + i % 3);
        if (i % 3 == 0) {
            o.resource.content = Content::pattern(5000 + 900 * i, 70 + i);
            o.resource.placement = Placement::Fragmented;
            o.resource.fragments = 2;
            o.resource.gapBlocks = 2;
        }
        EXPECT_TRUE(b.addFile("/d/f" + std::to_string(i) + ".bin", Content::pattern(12000 + 7000 * i, 40 + i), o));
        EXPECT_TRUE(b.leaveFree(2 + i));
    }
    for (int i = 0; i < 80; ++i)
        EXPECT_TRUE(b.addFile("/many/n" + std::to_string(i), Content::text("n" + std::to_string(i))));
    EXPECT_TRUE(b.leaveFree(9));
    EXPECT_TRUE(b.addFile("/last.bin", Content::pattern(60000, 99)));
}

// What a cut may leave: the bitmap behind the records in the safe direction
// (blocks marked used that no file owns, which the bitmap rebuild frees) and
// an alternate header behind the primary (which the header repair rewrites).
// Never a block in use that the bitmap calls free.
void ExpectMendable(const BuiltVolume& v, const std::string& image, const std::string& what, bool dataForksOnly = false)
{
    std::string verify = RunOn(image, 11, {}).output;
    EXPECT_EQ(verify.find("to be free but the catalog shows it to be used"), std::string::npos) << what << "\n" << verify;
    if (!Clean(verify)) {
        if (verify.find("FATALDISKERROR: The alternate volume header") != std::string::npos)
            RunOn(image, 21, {});
        std::string mend = RunOn(image, 22, {}).output;
        verify = RunOn(image, 11, {}).output;
        EXPECT_TRUE(Clean(verify)) << what << ", mended\n" << mend << verify;
    }
    if (dataForksOnly)
        ExpectDataForks(v, image, {}, what);
    else
        ExpectContents(v, image, what);
}

// The Fragments volume of 3 MiB, and a copy of it as built beside it.
BuiltVolume BuildFragments(const TempFolder& tmp, std::uint32_t blockSize, bool journaled, std::string& pristine)
{
    VolumeOptions o;
    o.size = 3 << 20;
    o.blockSize = blockSize;
    o.journaled = journaled;
    o.name = "Cut";
    BuiltVolume v;
    EXPECT_TRUE(Build(tmp.path() + "/v.img", o, Fragments, v));
    pristine = v.image + ".pristine";
    std::filesystem::copy_file(v.image, pristine);
    return v;
}

class DefragmentCut : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(DefragmentCut, PowerCutAtEveryFlushLosesNothing)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    const VolumeCase& c = GetParam();
    TempFolder tmp;
    std::string pristine;
    BuiltVolume v = BuildFragments(tmp, c.blockSize, c.journaled, pristine);
    ASSERT_FALSE(HasFailure());
    RunResult full = RunOn(v.image, 9, {});
    ASSERT_NE(full.output.find("DATA,DefragToStart,Completed"), std::string::npos) << full.output;
    ASSERT_GT(full.flushes, 4u) << full.output;
    ExpectMendable(v, v.image, std::string(c.name) + ", finished");

    // Every flush, each with a draw of its own of the writes after it.
    for (std::uint64_t k = 0; k < full.flushes; ++k) {
        std::filesystem::copy_file(pristine, v.image, std::filesystem::copy_options::overwrite_existing);
        std::uint64_t seed = 20261226 + 7919 * k;
        RunOn(v.image, 9, {}, [k, seed](FaultDevice& d) { d.cutPowerAfterFlush(k, seed); });
        ExpectMendable(v, v.image, std::string(c.name) + ", power cut after flush " + std::to_string(k));
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, DefragmentCut,
                         ::testing::Values(VolumeCase{"blocks_512_journaled", 512, true},
                                           VolumeCase{"blocks_4k", 4096, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The defragment writes its moves in groups of whole batches, one flush
// each; made as small as they go here (a batch each), so that cuts and kills
// fall between groups, where one group's records are written and not yet
// flushed while the next is copied.
RunResult DefragmentInGroups(const std::string& image, std::size_t groupMoves,
                             const std::function<void(FaultDevice&)>& arm)
{
    return RunThroughFaultDevice(image, arm, [groupMoves](FaultDevice& faulty, StringLineWriter& out) {
        HFSPlus volume(&faulty, 1, out);
        volume.mDefragGroupMoves = groupMoves;
        std::vector<std::string> none;
        ExtentorRun run{volume, out, none, nullptr};
        DefragmentVolume(run);
    });
}

TEST(DefragmentInSmallGroups, PowerCutAtEveryFlushAndKillAtEveryWriteLoseNothing)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    TempFolder tmp;
    std::string pristine;
    BuiltVolume v = BuildFragments(tmp, 4096, false, pristine);
    ASSERT_FALSE(HasFailure());
    RunResult full = DefragmentInGroups(v.image, 2, [](FaultDevice&) {});
    ASSERT_NE(full.output.find("DATA,DefragToStart,Completed"), std::string::npos) << full.output;
    ASSERT_GT(full.flushes, 8u) << full.output;
    ExpectMendable(v, v.image, "small groups, finished");

    for (std::uint64_t k = 0; k < full.flushes; ++k) {
        std::filesystem::copy_file(pristine, v.image, std::filesystem::copy_options::overwrite_existing);
        std::uint64_t seed = 20261226 + 104729 * k;
        DefragmentInGroups(v.image, 2, [k, seed](FaultDevice& d) { d.cutPowerAfterFlush(k, seed); });
        ExpectMendable(v, v.image, "small groups, power cut after flush " + std::to_string(k));
    }
    for (std::uint64_t n = 0; n < full.writes; n += 1 + full.writes / 40) {
        std::filesystem::copy_file(pristine, v.image, std::filesystem::copy_options::overwrite_existing);
        DefragmentInGroups(v.image, 2, [n](FaultDevice& d) { d.stopAfterWrites(n); });
        ExpectMendable(v, v.image, "small groups, killed after write " + std::to_string(n));
    }
}

// A read or a write of the copies that fails half way ends the run with the
// copy's fatal line, and no record points at blocks the copy did not write
// (the groups before are whole, the failing one changes no record).
struct CopyFault {
    const char* name;
    std::uint32_t blockSize;
    FaultDevice::Op op;
    const char* line;
};

class DefragmentCopyFault : public ::testing::TestWithParam<CopyFault> {};

TEST_P(DefragmentCopyFault, EndsWithTheFatalLineAndLosesNothing)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    const CopyFault& c = GetParam();
    TempFolder tmp;
    std::string pristine;
    BuiltVolume v = BuildFragments(tmp, c.blockSize, false, pristine);
    ASSERT_FALSE(HasFailure());
    RunResult full = DefragmentInGroups(v.image, 2, [](FaultDevice&) {});
    ASSERT_NE(full.output.find("DATA,DefragToStart,Completed"), std::string::npos) << full.output;
    // The moves' sources and destinations, from their lines
    // ("Progress,UpdateExtent,index,destination,count,source,count").
    std::vector<std::pair<std::uint64_t, std::uint64_t>> moves;
    std::istringstream lines(full.output);
    for (std::string line; std::getline(lines, line);) {
        unsigned index = 0, destination = 0, count = 0, source = 0;
        if (std::sscanf(line.c_str(), "Progress,UpdateExtent,%u,%u,%u,%u", &index, &destination, &count, &source) == 4)
            moves.emplace_back(source, destination);
    }
    ASSERT_GT(moves.size(), 6u) << full.output;
    const auto [source, destination] = moves[moves.size() / 2];
    std::uint64_t at = VolumeOffset(pristine) + (c.op == FaultDevice::Op::Read ? source : destination) * c.blockSize;

    std::filesystem::copy_file(pristine, v.image, std::filesystem::copy_options::overwrite_existing);
    RunResult cut = DefragmentInGroups(v.image, 2, [c, at](FaultDevice& d) { d.failInRange(c.op, at, c.blockSize); });
    EXPECT_NE(cut.output.find(c.line), std::string::npos) << cut.output;
    EXPECT_EQ(cut.output.find("DATA,DefragToStart,Completed"), std::string::npos) << cut.output;
    ExpectMendable(v, v.image, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DefragmentCopyFault,
    ::testing::Values(CopyFault{"read_4k", 4096, FaultDevice::Op::Read, "FATALDISKERROR: MoveExtentData Read Failed"},
                      CopyFault{"read_512", 512, FaultDevice::Op::Read, "FATALDISKERROR: MoveExtentData Read Failed"},
                      CopyFault{"write_4k", 4096, FaultDevice::Op::Write, "FATALDISKERROR: MoveExtentData Write Failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of 1,000 blocks above a gap of 10, with less free space at the end
// than the file: it slides down, a gap's length at a time.
void SlideOverTen(VolumeBuilder& b)
{
    EXPECT_TRUE(b.addFile("/low.bin", Content::pattern(5000, 30)));
    EXPECT_TRUE(b.leaveFree(10));
    EXPECT_TRUE(b.addFile("/slid.bin", Content::pattern(std::uint64_t(1000) * b.options().blockSize, 31)));
}

class SlideCut : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(SlideCut, KillAtEveryWriteAndPowerCutAtEveryFlushLoseNothing)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    const VolumeCase& c = GetParam();
    TempFolder tmp;
    VolumeOptions o;
    o.size = c.blockSize == 512 ? 1 << 20 : 6 << 20;
    o.blockSize = c.blockSize;
    o.journaled = c.journaled;
    o.name = "Cut";
    BuiltVolume v;
    ASSERT_TRUE(Build(tmp.path() + "/v.img", o, SlideOverTen, v));
    auto runs = FreeRuns(v.image);
    ASSERT_EQ(runs.size(), 2u) << Tool(v.image, {"5"});
    ASSERT_LT(runs.back().second, 1000u) << "no free run may hold the file whole";
    const std::string pristine = v.image + ".pristine";
    std::filesystem::copy_file(v.image, pristine);
    RunResult full = RunOn(v.image, 9, {});
    ASSERT_NE(full.output.find("DATA,DefragToStart,Completed"), std::string::npos) << full.output;
    ASSERT_EQ(FreeRuns(v.image).size(), 1u);
    ASSERT_GT(full.flushes, 100u) << full.output;
    ExpectMendable(v, v.image, std::string(c.name) + ", finished");

    // The kills on one block size (the steps are the same on the other).
    for (std::uint64_t n = 0; c.blockSize == 512 && n < full.writes; ++n) {
        std::filesystem::copy_file(pristine, v.image, std::filesystem::copy_options::overwrite_existing);
        RunOn(v.image, 9, {}, [n](FaultDevice& d) { d.stopAfterWrites(n); });
        ExpectMendable(v, v.image, std::string(c.name) + ", killed after write " + std::to_string(n), true);
    }
    for (std::uint64_t k = 0; k < full.flushes; ++k) {
        std::filesystem::copy_file(pristine, v.image, std::filesystem::copy_options::overwrite_existing);
        std::uint64_t seed = 20261227 + 7919 * k;
        RunOn(v.image, 9, {}, [k, seed](FaultDevice& d) { d.cutPowerAfterFlush(k, seed); });
        ExpectMendable(v, v.image, std::string(c.name) + ", power cut after flush " + std::to_string(k), true);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, SlideCut,
                         ::testing::Values(VolumeCase{"blocks_512", 512, false}, VolumeCase{"blocks_4k", 4096, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An extent with free blocks on both sides, to move over its own blocks.
void RoomAround(VolumeBuilder& b)
{
    EXPECT_TRUE(b.addFile("/before.bin", Content::pattern(30000, 1)));
    EXPECT_TRUE(b.leaveFree(12));
    EXPECT_TRUE(b.addFile("/moved.bin", Content::pattern(20 * 4096, 2)));
    EXPECT_TRUE(b.leaveFree(12));
    EXPECT_TRUE(b.addFile("/after.bin", Content::pattern(50000, 3)));
}

struct OverlapCase {
    const char* name;
    int shift; // blocks, up or down
};

class OverlappingMove : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(OverlappingMove, KilledAtEveryWriteLosesNothing)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    TempFolder tmp;
    VolumeOptions o;
    o.size = 2 << 20;
    o.blockSize = 4096;
    o.name = "Cut";
    BuiltVolume v;
    ASSERT_TRUE(Build(tmp.path() + "/v.img", o, RoomAround, v));
    std::uint32_t cnid = 0;
    for (const hfsplus::BuiltItem& item : v.items)
        if (item.path == "/moved.bin")
            cnid = item.cnid;
    const ExtentRow* row = nullptr;
    std::vector<ExtentRow> rows = Extents(v.image);
    for (const ExtentRow& r : rows)
        if (r.fileID == cnid && r.fork == 0)
            row = &r;
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->count, 20u);
    const std::vector<std::string> arguments = {std::to_string(row->index), std::to_string(int(row->start) + GetParam().shift),
                                                std::to_string(row->count)};
    const std::string pristine = v.image + ".pristine";
    std::filesystem::copy_file(v.image, pristine);
    RunResult full = RunOn(v.image, 8, arguments);
    EXPECT_EQ(full.output.find("FATALDISKERROR"), std::string::npos) << full.output;
    EXPECT_TRUE(Clean(RunOn(v.image, 11, {}).output));
    ExpectContents(v, v.image, "finished");
    bool there = false;
    for (const ExtentRow& r : Extents(v.image))
        there = there || (r.fileID == cnid && r.start == row->start + GetParam().shift);
    EXPECT_TRUE(there) << full.output;

    for (std::uint64_t n = 0; n < full.writes; ++n) {
        std::filesystem::copy_file(pristine, v.image, std::filesystem::copy_options::overwrite_existing);
        RunOn(v.image, 8, arguments, [n](FaultDevice& d) { d.stopAfterWrites(n); });
        ExpectMendable(v, v.image, std::string(GetParam().name) + ", killed after write " + std::to_string(n));
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, OverlappingMove,
                         ::testing::Values(OverlapCase{"up", 5}, OverlapCase{"down", -5}),
                         [](const auto& info) { return std::string(info.param.name); });


// leave: the verify mode tells each with a fatal line.
struct HeaderDamage {
    const char* name;
    void (*damage)(const std::string& image, std::uint64_t alternate);
    const char* line;
};

class VerifyHeaders : public ::testing::TestWithParam<HeaderDamage> {};

TEST_P(VerifyHeaders, TellsAnAlternateHeaderThatDoesNotMatch)
{
    TempFolder tmp;
    BuiltVolume v = MakeVolume(tmp.path() + "/v.img", VolumeCase{"plain", 4096, false}, 2 << 20);
    ASSERT_TRUE(Clean(RunOn(v.image, 11, {}).output));
    GetParam().damage(v.image, (2 << 20) - 1024);
    std::string verify = RunOn(v.image, 11, {}).output;
    EXPECT_NE(verify.find(GetParam().line), std::string::npos) << verify;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, VerifyHeaders,
    ::testing::Values(
        HeaderDamage{"alternate_erased", [](const std::string& image, std::uint64_t at) { PutBe32(image, at, 0); },
                     "FATALDISKERROR: The alternate volume header (sector 4094) does not match"},
        HeaderDamage{"alternate_of_another_size",
                     [](const std::string& image, std::uint64_t at) { PutBe32(image, at + 44, 400); },
                     "FATALDISKERROR: The alternate volume header (sector 4094) does not match the volume header "
                     "(byte 46 differs)"},
        HeaderDamage{"alternate_with_an_older_catalog",
                     [](const std::string& image, std::uint64_t at) { PutBe32(image, at + 272 + 16, 9); },
                     "(byte 291 differs)"},
        HeaderDamage{"total_past_the_device", [](const std::string& image, std::uint64_t) { PutBe32(image, 1024 + 44, 600); },
                     "FATALDISKERROR: The volume header's total blocks (600) reach past the end of the device"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvane::extentor::test
