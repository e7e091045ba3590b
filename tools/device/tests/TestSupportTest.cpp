// The test support's program runner: what the other tests read from the
// programs they judge depends on where each stream ends up.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace korvane::device::testing;

const std::vector<std::string> kBothStreams = {"sh", "-c", "echo one; echo two >&2; echo three; exit 3"};

TEST(RunProgram, KeepsTheStreamsApart)
{
    RunResult r = runProgram(kBothStreams, 10);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "one\nthree\n");
    EXPECT_EQ(r.errors, "two\n");
}

TEST(RunProgram, MergesTheStreamsInTheOrderWritten)
{
    RunResult r = runProgram(kBothStreams, 10, ErrorOutput::Merged);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "one\ntwo\nthree\n");
    EXPECT_EQ(r.errors, "");
}

TEST(RunProgram, GivesNoInputAndStopsAtTheTimeLimit)
{
    RunResult read = runProgram({"sh", "-c", "cat; echo end"}, 10);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.output, "end\n");
    RunResult slow = runProgram({"sleep", "30"}, 1);
    EXPECT_EQ(slow.status, 124); // timeout's own status for a program it stopped
}

TEST(BuiltProgram, IsBelowTheBuildFolder)
{
    const char* dir = std::getenv("KORVANE_BINARY_DIR");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(builtProgram("tools/x/X"), std::string(dir) + "/tools/x/X");
}

} // namespace
