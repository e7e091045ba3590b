// The Slabshift program killed (SIGKILL) before each of its writes, on an
// image file, then run again with the same arguments: the image ends as an
// uninterrupted move leaves it, with the same completion line, and one more
// run changes nothing. A run of other arguments over the unfinished move is
// refused with the image as it was. The kill comes from a library loaded
// into the program (KillAtWrite.cpp), which counts its pwrite calls, those
// of its record included. Needs root (the record folder is the system's).
#include "TestSupport.h"
#include "ToolRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace {

using namespace korvane::device::testing;
using korvane::slabshift::testing::recordsOf;
using korvane::slabshift::testing::removeRecordsOf;

std::string tool() { return builtProgram("tools/slabshift/Slabshift"); }
std::string shim() { return builtProgram("tools/slabshift/tests/slabshift_killshim.so"); }

struct KillCase {
    const char* name;
    std::size_t unit, count, source, destination;
};

std::vector<std::uint8_t> moved(std::vector<std::uint8_t> bytes, const KillCase& c)
{
    const std::vector<std::uint8_t> old = bytes;
    std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(c.source * c.unit), c.count * c.unit,
                bytes.begin() + static_cast<std::ptrdiff_t>(c.destination * c.unit));
    return bytes;
}

class SlabshiftKill : public ::testing::TestWithParam<KillCase> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the records are kept in " << korvane::slabshift::kRecordFolder;
        if (::access(shim().c_str(), R_OK) != 0)
            GTEST_SKIP() << shim() << " is not built";
        image = dir / "disk.img";
    }
    void TearDown() override
    {
        if (!image.empty())
            removeRecordsOf(image);
    }
    std::vector<std::string> arguments(const KillCase& c, std::size_t destination) const
    {
        return {tool(), image, std::to_string(c.count), std::to_string(c.unit), std::to_string(c.source),
                std::to_string(destination)};
    }
    // The program's run, killed before write `killAt` + 1 (-1: not killed);
    // the writes it made when it was not.
    RunResult run(const std::vector<std::string>& args, long long killAt, long long* writes = nullptr) const
    {
        const std::string counted = dir / "writes";
        std::vector<std::string> argv = {"env", "LD_PRELOAD=" + shim()};
        if (killAt >= 0)
            argv.push_back("KORVANE_KILL_AT_WRITE=" + std::to_string(killAt));
        if (writes)
            argv.push_back("KORVANE_COUNT_WRITES=" + counted);
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = runProgram(argv);
        if (writes) {
            std::ifstream in(counted);
            in >> *writes;
        }
        return r;
    }
    ScratchDir dir;
    std::string image;
};

std::string lastLine(const std::string& output)
{
    std::string text = output;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.find_last_of('\n') + 1);
}

TEST_P(SlabshiftKill, AtEveryWriteAndRunAgainTheMoveIsWhole)
{
    const KillCase& c = GetParam();
    const std::size_t size = (std::max(c.source, c.destination) + c.count + 3) * c.unit;
    const auto before = pattern(size, static_cast<std::uint32_t>(c.count));
    const auto expected = moved(before, c);
    const std::string completion =
        std::string(c.source > c.destination ? "Slabcopy,MoveLeft," : "Slabcopy,MoveRight,") +
        std::to_string(c.count) + "," + std::to_string(c.count);

    writeFile(image, before);
    long long writes = 0;
    const RunResult whole = run(arguments(c, c.destination), -1, &writes);
    ASSERT_EQ(lastLine(whole.output), completion) << whole.output << whole.errors;
    ASSERT_TRUE(readFile(image) == expected);
    ASSERT_GT(writes, 3);
    removeRecordsOf(image);

    for (long long n = 0; n < writes; ++n) {
        const std::string what = std::string(c.name) + ", killed after write " + std::to_string(n);
        writeFile(image, before);
        removeRecordsOf(image);
        const RunResult killed = run(arguments(c, c.destination), n);
        EXPECT_NE(killed.status, 0) << what << ": not killed";
        EXPECT_EQ(killed.output.find(completion), std::string::npos) << what;
        // Any time after its first write, the move has a record.
        if (n > 0) {
            EXPECT_FALSE(recordsOf(image).empty()) << what;
        }

        const RunResult resumed = run(arguments(c, c.destination), -1);
        EXPECT_EQ(lastLine(resumed.output), completion) << what << "\n" << resumed.output << resumed.errors;
        EXPECT_EQ(resumed.output.find("Error"), std::string::npos) << what << "\n" << resumed.output;
        EXPECT_TRUE(readFile(image) == expected) << what;

        // Once more: it is done, nothing is written.
        long long again = -1;
        const RunResult rerun = run(arguments(c, c.destination), -1, &again);
        EXPECT_EQ(rerun.output, completion + "\n") << what;
        EXPECT_EQ(again, 0) << what;
        EXPECT_TRUE(readFile(image) == expected) << what;
        if (HasFailure())
            break;
    }
}

TEST_P(SlabshiftKill, AnotherMoveOverAnUnfinishedOneIsRefused)
{
    const KillCase& c = GetParam();
    const std::size_t size = (std::max(c.source, c.destination) + c.count + 3) * c.unit;
    const auto before = pattern(size, 77);
    writeFile(image, before);
    long long writes = 0;
    ASSERT_EQ(run(arguments(c, c.destination), -1, &writes).status, 0);
    writeFile(image, before);
    removeRecordsOf(image);
    run(arguments(c, c.destination), writes / 2);
    const auto stopped = readFile(image);
    ASSERT_EQ(recordsOf(image).size(), 1u);

    // One unit further, and the same run back where it came from.
    for (std::size_t other : {c.destination + 1, c.source + 1}) {
        const RunResult refused = run(arguments(c, other), -1);
        EXPECT_EQ(refused.output, "Slabcopy,Error,UnfinishedMove\n") << other;
        EXPECT_NE(refused.errors.find("unfinished move"), std::string::npos) << refused.errors;
        EXPECT_TRUE(readFile(image) == stopped) << other;
    }
    const RunResult resumed = run(arguments(c, c.destination), -1);
    EXPECT_EQ(resumed.output.find("Error"), std::string::npos) << resumed.output;
    EXPECT_TRUE(readFile(image) == moved(before, c));
}

// Moves that write over their own source: a distance below a quarter of an
// epoch (each epoch through the journal), one between (epochs of the
// distance) and one above an epoch (the record advances as the destination
// reaches sources it does not count yet), up and down, with 512-byte units
// (two chunks) and 4096-byte units (epochs of 4096 units).
INSTANTIATE_TEST_SUITE_P(
    Moves, SlabshiftKill,
    ::testing::Values(KillCase{"up_512_near", 512, 40000, 1000, 0}, KillCase{"down_512_near", 512, 40000, 0, 1000},
                      KillCase{"up_4096_far", 4096, 4200, 4100, 0}, KillCase{"down_4096_far", 4096, 4200, 0, 4100},
                      KillCase{"up_4096_near", 4096, 5000, 100, 0}, KillCase{"down_4096_mid", 4096, 4200, 0, 2000}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
