// The Slabshift program itself on image files.
#include "TestSupport.h"
#include "ToolRecords.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace korvane::device::testing;

std::string tool()
{
    return builtProgram("tools/slabshift/Slabshift");
}

std::vector<std::uint8_t> moved(std::vector<std::uint8_t> bytes, std::size_t count, std::size_t unit,
                                std::size_t source, std::size_t destination)
{
    const std::vector<std::uint8_t> old = bytes;
    std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(source * unit), count * unit,
                bytes.begin() + static_cast<std::ptrdiff_t>(destination * unit));
    return bytes;
}

TEST(SlabshiftTool, MovesAnImageFileBothWaysAndReportsEveryChunk)
{
    struct Case {
        std::size_t count, source, destination;
        const char* output;
    };
    const Case cases[] = {
        {100000, 1000, 0,
         "Slabcopy,MoveLeft,0,100000\nSlabcopy,MoveLeft,32768,100000\nSlabcopy,MoveLeft,65536,100000\n"
         "Slabcopy,MoveLeft,98304,100000\nSlabcopy,MoveLeft,100000,100000\n"},
        {65536, 0, 2048,
         "Slabcopy,MoveRight,0,65536\nSlabcopy,MoveRight,32768,65536\nSlabcopy,MoveRight,65536,65536\n"},
        {40000, 1, 0, "Slabcopy,MoveLeft,0,40000\nSlabcopy,MoveLeft,32768,40000\nSlabcopy,MoveLeft,40000,40000\n"},
        {40000, 0, 1, "Slabcopy,MoveRight,7232,40000\nSlabcopy,MoveRight,40000,40000\n"},
        {1000, 1000, 0, "Slabcopy,MoveLeft,0,1000\nSlabcopy,MoveLeft,1000,1000\n"},
        {1000, 0, 5000, "Slabcopy,MoveRight,1000,1000\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string image = dir / "disk.img";
        const auto before = pattern(102000 * 512, static_cast<std::uint32_t>(c.count + c.source));
        writeFile(image, before);
        auto run = runProgram({tool(), image, std::to_string(c.count), "512", std::to_string(c.source),
                               std::to_string(c.destination)});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, c.output);
        EXPECT_TRUE(readFile(image) == moved(before, c.count, 512, c.source, c.destination))
            << c.count << " from " << c.source << " to " << c.destination;
        korvane::slabshift::testing::removeRecordsOf(image);
    }
}

TEST(SlabshiftTool, FailuresAreLinesAndTheStatusIsAlwaysZero)
{
    ScratchDir dir;
    const std::string image = dir / "disk.img";
    const auto before = pattern(64 * 512, 5);
    writeFile(image, before);
    struct Case {
        std::vector<std::string> args;
        const char* output;
    };
    const std::vector<Case> cases = {
        {{image, "1", "512", "0"}, ""},
        {{image, "1", "512", "0", "1", "2"}, ""},
        {{dir / "missing.img", "1", "512", "0", "1"}, "Slabcopy,Error,CannotOpenFile\n"},
        {{image, "10", "512", "0", "60"}, "Slabcopy,Error,PastEndOfDevice\n"},
        {{image, "10", "0", "0", "1"}, "Slabcopy,Error,BadArguments\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {tool()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto run = runProgram(argv);
        EXPECT_EQ(run.status, 0) << c.output;
        EXPECT_EQ(run.output, c.output);
        EXPECT_FALSE(run.errors.empty()) << c.output;
    }
    EXPECT_TRUE(readFile(image) == before);
}

// Starts the program with its output into a pipe of one page that nobody
// reads yet, so it cannot get further than a few dozen progress lines until
// the test reads; gives the read end, and the first line once it came.
pid_t spawnHeldBack(const std::vector<std::string>& arguments, int* readEnd, std::string* firstLine)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETPIPE_SZ, 4096) <= 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    *readEnd = fds[0];
    if (spawned != 0)
        return -1;
    char c = 0;
    while (firstLine->empty() || firstLine->back() != '\n') {
        ssize_t n = ::read(fds[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1)
            break;
        *firstLine += c;
    }
    return pid;
}

// Everything left on fd up to its end.
std::string readRest(int fd)
{
    std::string output;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    return output;
}

TEST(SlabshiftTool, AFileThatShrinksUnderTheRunStopsItWithAnErrorLine)
{
    // One-byte units make a chunk 32 KiB. Slabshift writes its progress into
    // a pipe of one page that nobody reads yet, so it cannot get further than
    // about 4096 / 29 chunks; meanwhile the file is cut at chunk 300.
    constexpr std::size_t kChunk = 32768, kChunks = 400, kCut = 300 * kChunk;
    ScratchDir dir;
    const std::string image = dir / "shrinks.img";
    writeFile(image, pattern(kChunks * kChunk + 1, 6));

    // The first line means the file is open and its size taken.
    int readEnd = -1;
    std::string output;
    pid_t pid = spawnHeldBack({tool(), image, std::to_string(kChunks * kChunk), "1", "1", "0"}, &readEnd, &output);
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(output.empty()) << "Slabshift ended before its first line";
    ASSERT_EQ(::truncate(image.c_str(), kCut), 0);
    output += readRest(readEnd);
    ::close(readEnd);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string count = std::to_string(kChunks * kChunk);
    EXPECT_EQ(output.find("," + count + "," + count), std::string::npos) << "a completion line";
    const std::string error = "Slabcopy,Error,ReadFailed," + std::to_string(299 * kChunk + 1) + "\n";
    ASSERT_GE(output.size(), error.size());
    EXPECT_EQ(output.substr(output.size() - error.size()), error);
    EXPECT_NE(output.find("Slabcopy,MoveLeft," + std::to_string(298 * kChunk) + "," + count + "\n"), std::string::npos);
    // The move stopped half way: its record stays.
    EXPECT_EQ(korvane::slabshift::testing::recordsOf(image).size(), 1u);
    korvane::slabshift::testing::removeRecordsOf(image);
}

// Once a move has begun, nothing the terminal or a user sends stops it half
// way: the program runs to its end (its progress lines held back by a full
// pipe, so the signal surely comes in the middle), and a reader that goes
// away only loses the lines.
struct StopCase {
    const char* name;
    int signal; // 0: the reader closes its end instead
};

class SlabshiftStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(SlabshiftStop, RunsTheMoveToItsEnd)
{
    constexpr std::size_t kChunk = 32768, kChunks = 300;
    ScratchDir dir;
    const std::string image = dir / "stopped.img";
    const auto before = pattern(kChunks * kChunk + 1, 9);
    writeFile(image, before);

    int readEnd = -1;
    std::string output;
    pid_t pid = spawnHeldBack({tool(), image, std::to_string(kChunks * kChunk), "1", "1", "0"}, &readEnd, &output);
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(output.empty()) << "Slabshift ended before its first line";
    if (GetParam().signal != 0) {
        ASSERT_EQ(::kill(pid, GetParam().signal), 0);
        output += readRest(readEnd);
        const std::string count = std::to_string(kChunks * kChunk);
        EXPECT_NE(output.find("Slabcopy,MoveLeft," + count + "," + count + "\n"), std::string::npos);
    }
    ::close(readEnd);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << GetParam().name;
    EXPECT_TRUE(readFile(image) == moved(before, kChunks * kChunk, 1, 1, 0)) << GetParam().name;
    korvane::slabshift::testing::removeRecordsOf(image);
}

INSTANTIATE_TEST_SUITE_P(Signals, SlabshiftStop,
                         ::testing::Values(StopCase{"interrupt", SIGINT}, StopCase{"terminate", SIGTERM},
                                           StopCase{"hang_up", SIGHUP}, StopCase{"reader_goes", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
