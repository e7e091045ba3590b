// The Slabshift program itself on image files.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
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
    std::vector<std::uint8_t> old = bytes;
    std::memcpy(bytes.data() + destination * unit, old.data() + source * unit, count * unit);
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

TEST(SlabshiftTool, AFileThatShrinksUnderTheRunStopsItWithAnErrorLine)
{
    // One-byte units make a chunk 32 KiB. Slabshift writes its progress into
    // a pipe of one page that nobody reads yet, so it cannot get further than
    // about 4096 / 29 chunks; meanwhile the file is cut at chunk 300.
    constexpr std::size_t kChunk = 32768, kChunks = 400, kCut = 300 * kChunk;
    ScratchDir dir;
    const std::string image = dir / "shrinks.img";
    writeFile(image, pattern(kChunks * kChunk + 1, 6));

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {tool(), image, std::to_string(kChunks * kChunk), "1", "1", "0"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);

    // The first line means the file is open and its size taken.
    std::string output;
    char c = 0;
    while (output.empty() || output.back() != '\n') {
        ssize_t n = ::read(fds[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        ASSERT_EQ(n, 1) << "Slabshift ended before its first line";
        output += c;
    }
    ASSERT_EQ(::truncate(image.c_str(), kCut), 0);
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string count = std::to_string(kChunks * kChunk);
    EXPECT_EQ(output.find("," + count + "," + count), std::string::npos) << "a completion line";
    const std::string error = "Slabcopy,Error,ReadFailed," + std::to_string(299 * kChunk + 1) + "\n";
    ASSERT_GE(output.size(), error.size());
    EXPECT_EQ(output.substr(output.size() - error.size()), error);
    EXPECT_NE(output.find("Slabcopy,MoveLeft," + std::to_string(298 * kChunk) + "," + count + "\n"), std::string::npos);
}

} // namespace
