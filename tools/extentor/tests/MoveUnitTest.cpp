// Extent moves, the defragment loop and the bitmap resize on small volumes in
// memory: every owner of an extent re-pointed and read back by a fresh
// volume object, a failed record read or write that changes nothing, the
// copy's progress lines, the choice of the extent to move, the pause rule,
// and the allocation file growing and shrinking.
#include "HFSPlus.h"
#include "LineWriter.h"
#include "TinyVolume.h"
#include "VolumeLayout.h"
#include "device/FaultDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

namespace korvane::extentor::test {
namespace {

using device::FaultDevice;

struct Volume {
    std::shared_ptr<device::MemoryDevice> memory;
    std::unique_ptr<FaultDevice> device;
    StringLineWriter out;
    std::unique_ptr<HFSPlus> volume;

    explicit Volume(const TinyVolume& v) : memory(v.Build())
    {
        device = std::make_unique<FaultDevice>(memory);
        Open();
    }
    void Open()
    {
        volume = std::make_unique<HFSPlus>(device.get(), 1, out);
        EXPECT_EQ(volume->GetExtents(), 0) << out.Output();
        out.Clear();
    }
    long IndexAt(std::uint32_t start) const
    {
        for (long i = 0; i < volume->mExtents.GetSize(); ++i)
            if (volume->mExtents[i].startBlock == start && volume->mExtents[i].blockCount > 0)
                return i;
        return -1;
    }
};

// Each used block of a file holds bytes made from its owner and place, so
// that a block that went astray shows.
using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>; // file, fork, owner and descriptor, block

std::map<Key, std::uint8_t> Stamp(Volume& v, std::uint32_t blockSize)
{
    std::map<Key, std::uint8_t> stamps;
    std::uint8_t next = 1;
    for (const HFSPlusArrayItem& item : v.volume->mExtents) {
        if (item.fileID < 16)
            continue;
        for (std::uint32_t b = 0; b < item.blockCount; ++b) {
            stamps[{item.fileID, item.fork, item.where * 16 + item.extentIndex, b}] = next;
            std::memset(v.memory->bytes().data() + std::uint64_t(item.startBlock + b) * blockSize, next, blockSize);
            next = static_cast<std::uint8_t>(next % 250 + 1);
        }
    }
    return stamps;
}

void ExpectStamps(Volume& v, const std::map<Key, std::uint8_t>& stamps, std::uint32_t blockSize)
{
    std::size_t seen = 0;
    for (const HFSPlusArrayItem& item : v.volume->mExtents) {
        if (item.fileID < 16)
            continue;
        for (std::uint32_t b = 0; b < item.blockCount; ++b) {
            std::uint8_t want = stamps.at({item.fileID, item.fork, item.where * 16 + item.extentIndex, b});
            auto at = v.memory->bytes().begin() + static_cast<long>(std::uint64_t(item.startBlock + b) * blockSize);
            EXPECT_EQ(std::count(at, at + blockSize, std::byte(want)), static_cast<long>(blockSize))
                << "file " << item.fileID << " block " << b << " at " << item.startBlock + b;
            ++seen;
        }
    }
    EXPECT_EQ(seen, stamps.size());
}

// Free runs, those split only by an extent of no blocks counted as one.
long MergedRuns(HFSPlus& volume)
{
    volume.GetBlankSpaces();
    long runs = 0;
    std::uint64_t end = 0;
    for (const HFSPlusArrayItem& run : volume.mBlankSpaces) {
        if (runs == 0 || run.startBlock != end)
            ++runs;
        end = std::uint64_t(run.startBlock) + run.blockCount;
    }
    return runs;
}

TinyVolume WithOverflow()
{
    TinyVolume v = TwoFiles();
    v.extentsFile = {{2, 2}};
    v.catalogFile = {{40, 2}};
    v.overflow = {{16, 0, 3, {{50, 1}, {52, 2}}}};
    return v;
}

struct OwnerCase {
    const char* name;
    TinyVolume (*volume)();
    std::uint32_t from, to;
    bool dataforkLine;
};

class Repoint : public ::testing::TestWithParam<OwnerCase> {};

// Copy and re-point, then a fresh volume object finds the extent at its new
// place, its bitmap agrees, and the tree that may have moved still reads.
TEST_P(Repoint, EveryOwnerIsRewrittenAndReadBackAtTheNewPlace)
{
    const OwnerCase& c = GetParam();
    Volume v(c.volume());
    long index = v.IndexAt(c.from);
    ASSERT_GE(index, 0);
    HFSPlusArrayItem item = v.volume->mExtents[index];
    auto stamps = Stamp(v, 4096);
    ASSERT_EQ(v.volume->MoveExtentData(static_cast<std::uint32_t>(index), c.to), 0);
    ASSERT_EQ(v.volume->UpdateExtent(static_cast<std::uint32_t>(index), c.to, item.blockCount), 0) << v.out.Output();
    std::string out = v.out.Output();
    EXPECT_EQ(out.find("Progress,UpdateExtent," + std::to_string(index) + "," + std::to_string(c.to) + "," +
                       std::to_string(item.blockCount) + "," + std::to_string(c.from) + ","),
              out.find("Progress,UpdateExtent,"));
    EXPECT_EQ(out.find("\ndatafork\n\n") != std::string::npos, c.dataforkLine) << out;
    EXPECT_EQ(v.volume->GetBitmapState(c.to), 0);
    EXPECT_EQ(v.volume->GetBitmapState(c.from), 1);
    // The catalog is still read correctly by the same object: another move.
    long other = v.IndexAt(5);
    ASSERT_GE(other, 0);
    ASSERT_EQ(v.volume->UpdateExtent(static_cast<std::uint32_t>(other), 60, 1), 0) << v.out.Output();
    std::memset(v.memory->bytes().data() + 60 * 4096, stamps.at({17, 0, 0, 0}), 4096);

    v.Open();
    EXPECT_EQ(v.volume->AnalyseBitmap(), 0) << v.out.Output();
    long moved = v.IndexAt(c.to);
    ASSERT_GE(moved, 0);
    EXPECT_EQ(v.volume->mExtents[moved].fileID, item.fileID);
    EXPECT_EQ(v.volume->mExtents[moved].where, item.where);
    EXPECT_EQ(v.volume->mExtents[moved].blockCount, item.blockCount);
    EXPECT_GE(v.IndexAt(60), 0);
    ExpectStamps(v, stamps, 4096);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, Repoint,
    ::testing::Values(OwnerCase{"catalog_data_fork", TwoFiles, 20, 44, true},
                      OwnerCase{"catalog_resource_fork", TwoFiles, 30, 44, false},
                      OwnerCase{"overflow_record", WithOverflow, 52, 56, false},
                      OwnerCase{"allocation_file", TwoFiles, 1, 45, false},
                      OwnerCase{"extents_file", TwoFiles, 2, 45, false},
                      OwnerCase{"catalog_file", TwoFiles, 3, 44, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
    const char* name;
    FaultDevice::Op op;
    const char* line;
};

class FailedOwner : public ::testing::TestWithParam<FaultCase> {};

// A catalog node that cannot be read or written: -1, and neither the
// device nor the bitmap nor the table in memory is re-pointed.
TEST_P(FailedOwner, RepointsNothing)
{
    const FaultCase& c = GetParam();
    TinyVolume tiny = TwoFiles();
    Volume v(tiny);
    long index = v.IndexAt(20);
    ASSERT_GE(index, 0);
    std::vector<std::byte> before = v.memory->bytes();
    std::vector<std::byte> bitmap = v.volume->mBitmap->bytes();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> table;
    for (const HFSPlusArrayItem& item : v.volume->mExtents)
        table.emplace_back(item.startBlock, item.blockCount);

    v.device->failAtOffset(c.op, tiny.NodeOffset(tiny.catalogFile, 1));
    EXPECT_EQ(v.volume->UpdateExtent(static_cast<std::uint32_t>(index), 44, 1), -1);
    EXPECT_NE(v.out.Output().find(c.line), std::string::npos) << v.out.Output();
    v.device->clear();
    EXPECT_TRUE(v.memory->bytes() == before);
    EXPECT_TRUE(bitmap == v.volume->mBitmap->bytes());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> after;
    for (const HFSPlusArrayItem& item : v.volume->mExtents)
        after.emplace_back(item.startBlock, item.blockCount);
    EXPECT_EQ(after, table);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedOwner,
    ::testing::Values(FaultCase{"read", FaultDevice::Op::Read, "FATALDISKERROR: Unable to find necessary information"},
                      FaultCase{"write", FaultDevice::Op::Write, "FATALDISKERROR: The record of extent"}),
    [](const auto& info) { return std::string(info.param.name); });

// 5,000 blocks of 4 KiB are two chunks (4,096 and 904); a move up over its
// own blocks copies from the end back, a move down from the front.
TEST(MoveExtentData, OverlappingMovesInBothDirectionsKeepEveryBlock)
{
    for (std::uint32_t to : {600u, 40u}) {
        TinyVolume tiny = TwoFiles();
        tiny.totalBlocks = 12000;
        tiny.files.push_back({18, {{100, 5000}}, {}});
        Volume v(tiny);
        auto stamps = Stamp(v, 4096);
        long index = v.IndexAt(100);
        ASSERT_EQ(v.volume->MoveExtentData(static_cast<std::uint32_t>(index), to), 0);
        std::vector<std::string> lines = LinesStartingWith(v.out.Output(), "PROGRESS,DefragToStart,");
        ASSERT_EQ(lines.size(), 1u);
        std::uint32_t used = 12000 - v.volume->mHeaders.header->freeBlocks.get();
        EXPECT_EQ(lines[0], "PROGRESS,DefragToStart,100," + std::to_string(to) + "," + std::to_string(used) + ",904");
        ASSERT_EQ(v.volume->UpdateExtent(static_cast<std::uint32_t>(index), to, 5000), 0);
        ExpectStamps(v, stamps, 4096);
    }
}

TEST(MoveExtentData, ExtentWithoutBlocksPrintsTheFullChunk)
{
    TinyVolume tiny = TwoFiles();
    tiny.files.push_back({18, {{5, 1}, {40, 0}}, {}});
    tiny.files[1].data = {{6, 1}};
    Volume v(tiny);
    long index = -1;
    for (long i = 0; i < v.volume->mExtents.GetSize(); ++i)
        if (v.volume->mExtents[i].startBlock == 40)
            index = i;
    ASSERT_GE(index, 0);
    ASSERT_EQ(v.volume->MoveExtentData(static_cast<std::uint32_t>(index), 50), 0);
    std::uint32_t used = v.volume->TotalBlocks() - v.volume->mHeaders.header->freeBlocks.get();
    EXPECT_EQ(LinesStartingWith(v.out.Output(), "PROGRESS,DefragToStart,"),
              (std::vector<std::string>{"PROGRESS,DefragToStart,40,50," + std::to_string(used) + ",4096"}));
}

struct ChoiceCase {
    const char* name;
    std::vector<Run> extents; // one file each, above a gap at 10..19
    std::string firstMove;    // new start, count, old start, old count
};

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, FirstMoveAndTheVolumeEndsInOneFreeRunWithEveryBlock)
{
    const ChoiceCase& c = GetParam();
    TinyVolume tiny;
    tiny.totalBlocks = 200;
    tiny.files.push_back({16, {{5, 5}}, {}});
    std::uint32_t id = 17;
    for (const auto& r : c.extents)
        tiny.files.push_back({id++, {r}, {}});
    Volume v(tiny);
    auto stamps = Stamp(v, 4096);
    EXPECT_EQ(v.volume->DefragToStart(), 0) << v.out.Output();
    std::vector<std::string> moves = LinesStartingWith(v.out.Output(), "Progress,UpdateExtent,");
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves[0].substr(moves[0].find(',', 22) + 1), c.firstMove) << moves[0];
    EXPECT_EQ(MergedRuns(*v.volume), 1);
    v.volume->WriteVolBitmap();
    v.Open();
    EXPECT_EQ(v.volume->AnalyseBitmap(), 0) << v.out.Output();
    ExpectStamps(v, stamps, 4096);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, Choice,
    ::testing::Values(
        ChoiceCase{"exact_fit_first", {{20, 12}, {40, 10}, {60, 7}, {80, 7}}, "10,10,40,10"},
        ChoiceCase{"largest_fit_the_later_of_equals", {{20, 12}, {40, 11}, {60, 7}, {80, 7}}, "10,7,80,7"},
        // Larger than the gap: it goes to a free run above, not over its own blocks.
        ChoiceCase{"larger_goes_up_first", {{20, 12}, {40, 15}}, "55,12,20,12"},
        // An extent of no blocks neither splits a free run nor is chosen.
        ChoiceCase{"extent_without_blocks", {{20, 4}, {30, 0}, {40, 3}}, "10,4,20,4"}),
    [](const auto& info) { return std::string(info.param.name); });

// The defragment writes the records of a group of moves together after its
// copies; when they cannot be written, it stops with its fatal line, and
// the disk keeps every extent whole where its record says, its blocks
// marked used (the new places may stay marked too, which loses nothing).
TEST(Defragment, GroupWhoseRecordsCannotBeWrittenLeavesEveryExtentWhereItsRecordSays)
{
    TinyVolume tiny = TwoFiles();
    // Above the copies, and larger than the first gaps, so that plain files
    // move first: only their records' write fails.
    tiny.catalogFile = {{40, 16}};
    Volume v(tiny);
    auto stamps = Stamp(v, 4096);
    auto table = [](const HFSPlus& volume) {
        std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> t;
        for (const HFSPlusArrayItem& item : volume.mExtents)
            t.emplace_back(item.startBlock, item.blockCount, item.fileID);
        return t;
    };
    auto before = table(*v.volume);
    v.device->failAtOffset(FaultDevice::Op::Write, tiny.NodeOffset(tiny.catalogFile, 1));
    EXPECT_EQ(v.volume->DefragToStart(), -1);
    std::string output = v.out.Output();
    ASSERT_NE(output.find("Progress,UpdateExtent,"), std::string::npos) << output;
    EXPECT_NE(output.find("FATALDISKERROR: The records of the moved extents could not be written."), std::string::npos)
        << output;
    v.device->clear();
    ASSERT_EQ(v.volume->WriteVolBitmap(), 0);
    v.Open();
    EXPECT_EQ(table(*v.volume), before);
    (void)v.volume->AnalyseBitmap();
    EXPECT_EQ(v.out.Output().find("to be free but the catalog shows it to be used"), std::string::npos)
        << v.out.Output();
    ExpectStamps(v, stamps, 4096);
}

// Records re-pointed with their changes staged: nothing reaches the disk
// until WriteStagedOwners, which writes their one catalog node once; a
// staged batch that cannot be written is dropped, the disk as it was.
TEST(StagedOwners, ABatchInOneNodeIsOneWrite)
{
    TinyVolume tiny = TwoFiles();
    for (bool fails : {false, true}) {
        Volume v(tiny);
        std::vector<std::byte> before = v.memory->bytes();
        std::vector<HFSPlusArrayItem> owners;
        for (std::uint32_t from : {10u, 20u, 30u, 5u}) {
            long index = v.IndexAt(from);
            ASSERT_GE(index, 0);
            owners.push_back(v.volume->mExtents[index]);
            ASSERT_EQ(owners.back().node, 1u);
            ASSERT_TRUE(v.volume->StageableOwner(owners.back()));
        }
        std::uint64_t writes = v.device->writes();
        for (std::size_t k = 0; k < owners.size(); ++k)
            ASSERT_EQ(v.volume->RewriteOwner(owners[k], 0, 44 + 4 * static_cast<std::uint32_t>(k),
                                             owners[k].blockCount, true),
                      0);
        EXPECT_EQ(v.device->writes(), writes);
        EXPECT_TRUE(v.memory->bytes() == before);
        if (fails)
            v.device->failAtOffset(FaultDevice::Op::Write, tiny.NodeOffset(tiny.catalogFile, 1));
        EXPECT_EQ(v.volume->WriteStagedOwners(), fails ? -1 : 0);
        v.device->clear();
        EXPECT_EQ(v.device->writes(), writes + 1);
        if (fails) {
            EXPECT_NE(v.out.Output().find("FATALDISKERROR: The records of the moved extents could not be written."),
                      std::string::npos);
            EXPECT_TRUE(v.memory->bytes() == before);
            EXPECT_TRUE(v.volume->OwnerReadable(owners[0])); // read from the disk again
            continue;
        }
        v.Open();
        for (std::size_t k = 0; k < owners.size(); ++k) {
            long moved = v.IndexAt(44 + 4 * static_cast<std::uint32_t>(k));
            ASSERT_GE(moved, 0) << k;
            EXPECT_EQ(v.volume->mExtents[moved].fileID, owners[k].fileID);
            EXPECT_EQ(v.volume->mExtents[moved].fork, owners[k].fork);
            EXPECT_EQ(v.volume->mExtents[moved].extentIndex, owners[k].extentIndex);
        }
    }
}

struct PauseCase {
    const char* name;
    const char* input;
    bool finishes;
};

class Pause : public ::testing::TestWithParam<PauseCase> {};

// The question comes before the first move after more than 200 moved
// blocks, never before the first move; an answer other than 0 stops at once.
TEST_P(Pause, ComesAfterMoreThan200BlocksAndAnswersDecide)
{
    const PauseCase& c = GetParam();
    TinyVolume tiny;
    tiny.totalBlocks = 2000;
    tiny.files.push_back({16, {{5, 5}}, {}});
    // Gaps of 150, 60 and 300 blocks, each with an extent above that fits it exactly.
    tiny.files.push_back({17, {{1500, 150}}, {}});
    tiny.files.push_back({18, {{160, 10}}, {}});
    tiny.files.push_back({19, {{1700, 60}}, {}});
    tiny.files.push_back({20, {{240, 10}}, {}});
    tiny.files.push_back({21, {{1100, 300}}, {}});
    Volume v(tiny);
    std::string input = c.input;
    std::FILE* answers = input.empty() ? std::fopen("/dev/null", "r") : fmemopen(input.data(), input.size(), "r");
    ASSERT_NE(answers, nullptr);
    v.volume->mAnswers = answers;
    int result = v.volume->DefragToStart();
    std::fclose(answers);
    EXPECT_EQ(result, c.finishes ? 0 : -1);
    std::uint32_t moved = 0;
    std::uint32_t lastMove = 0;
    int pauses = 0;
    bool afterStop = false;
    for (const std::string& line : Lines(v.out.Output())) {
        if (line == "PAUSE,DefragToStart,Continue?") {
            EXPECT_GT(moved, 200u);
            EXPECT_LE(moved - lastMove, 200u) << "the pause comes before the first move past 200 blocks";
            moved = 0;
            ++pauses;
            afterStop = !c.finishes;
        } else if (line.rfind("Progress,UpdateExtent,", 0) == 0) {
            EXPECT_FALSE(afterStop) << "a move after the stop answer";
            int index, start, count;
            ASSERT_EQ(std::sscanf(line.c_str(), "Progress,UpdateExtent,%d,%d,%d", &index, &start, &count), 3);
            lastMove = static_cast<std::uint32_t>(count);
            moved += lastMove;
        }
    }
    EXPECT_GE(pauses, 1);
    EXPECT_EQ(MergedRuns(*v.volume) == 1, c.finishes);
}

INSTANTIATE_TEST_SUITE_P(Answers, Pause,
                         ::testing::Values(PauseCase{"zeros", "0\n0 \n  0\n0\n0\n0\n", true},
                                           PauseCase{"end_of_input", "", true},
                                           PauseCase{"not_a_number", "go\n", true},
                                           PauseCase{"one", "1\n", false},
                                           PauseCase{"minus_one", " -1\n", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The allocation file shrinks from its last descriptors, and grows into the
// first empty descriptor after the old end.
TEST(ResizeBitmap, ReleasesFromTheLastDescriptorsAndGrowsAfterTheOldEnd)
{
    TinyVolume tiny = TwoFiles();
    tiny.allocationFile = {{40, 3}, {50, 3}};
    Volume v(tiny);
    std::uint32_t freeBefore = v.volume->mHeaders.header->freeBlocks.get();
    std::uint64_t size = 64 * 8;
    ASSERT_EQ(v.volume->Resize(&size), 0) << v.out.Output();
    // 5 released: the last descriptor's 3, and 2 from the one before.
    EXPECT_EQ(v.volume->ForkStart(2, 0), 40u);
    EXPECT_EQ(v.volume->ForkCount(2, 0), 1u);
    EXPECT_EQ(v.volume->ForkStart(2, 1), 0u);
    EXPECT_EQ(v.volume->ForkCount(2, 1), 0u);
    EXPECT_EQ(v.volume->mHeaders.header->freeBlocks.get(), freeBefore + 5);
    v.Open();
    EXPECT_EQ(v.volume->AnalyseBitmap(), 0) << v.out.Output();

    // 512-byte blocks: a bitmap block holds 4,096 blocks; 4,000 to 12,000
    // blocks needs two more, put at block 4,001.
    TinyVolume small = TwoFiles();
    small.blockSize = 512;
    small.nodeSize = 512;
    small.totalBlocks = 4000;
    small.allocationFile = {{3, 1}};
    small.extentsFile = {{4, 1}};
    small.catalogFile = {{6, 2}};
    small.files = {{16, {{20, 2}}, {}}};
    Volume s(small);
    s.memory->bytes().resize(12000 * 512);
    std::uint32_t smallFree = s.volume->mHeaders.header->freeBlocks.get();
    size = 12000;
    ASSERT_EQ(s.volume->Resize(&size), 0) << s.out.Output();
    EXPECT_EQ(s.volume->ForkStart(2, 1), 4001u);
    EXPECT_EQ(s.volume->ForkCount(2, 1), 2u);
    EXPECT_EQ(s.volume->mHeaders.header->freeBlocks.get(), smallFree + 8000 - 2);
    s.Open();
    EXPECT_EQ(s.volume->TotalBlocks(), 12000u);
    EXPECT_EQ(s.volume->AnalyseBitmap(), 0) << s.out.Output();
    EXPECT_EQ(s.volume->GetBitmapState(4001), 0);
    EXPECT_EQ(s.volume->GetBitmapState(11999), 0) << "the new alternate header's block";
    EXPECT_EQ(s.volume->GetBitmapState(3999), 1) << "the old one's is free";
}

} // namespace
} // namespace korvane::extentor::test
