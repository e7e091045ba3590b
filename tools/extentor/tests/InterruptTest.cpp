// The defragment run as the application drives it: through a real
// pseudo-terminal, answering its pauses, and interrupted at random moments
// (Ctrl-C's signal, and a kill that no program can catch). Whatever the
// moment, every file keeps its contents; after a caught signal the volume
// verifies clean, after a kill at most the bitmap is behind.
#include "ChangeSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::extentor::test {
namespace {

void ManyFragments(VolumeBuilder& b)
{
    for (int i = 0; i < 6; ++i) {
        FileOptions o = Fragmented(4 + i, 1 + i % 3);
        if (i % 2 == 0)
            o.resource.content = Content::pattern(3000 + 700 * i, 50 + i);
        EXPECT_TRUE(b.addFile("/f" + std::to_string(i) + ".bin", Content::pattern(30000 + 9000 * i, 30 + i), o));
        EXPECT_TRUE(b.leaveFree(3 + 2 * i));
    }
    EXPECT_TRUE(b.addFile("/big.bin", Content::pattern(400000, 60)));
}

BuiltVolume MakeVolume(const std::string& image)
{
    VolumeOptions o;
    o.size = 3 << 20;
    o.blockSize = 512;
    o.journaled = true;
    o.name = "Pauses";
    BuiltVolume v;
    EXPECT_TRUE(Build(image, o, ManyFragments, v));
    return v;
}

// Reads whole lines from a descriptor; false at its end (or when nothing
// comes for a minute, so that a broken run cannot hang the suite).
class LineReader {
public:
    explicit LineReader(int fd) : mFd(fd) {}
    bool Next(std::string& line)
    {
        for (;;) {
            std::size_t at = mBuffer.find('\n');
            if (at != std::string::npos) {
                line = mBuffer.substr(0, at);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                mBuffer.erase(0, at + 1);
                return true;
            }
            pollfd p{mFd, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0)
                return false;
            char chunk[4096];
            ssize_t n = ::read(mFd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            mBuffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int mFd;
    std::string mBuffer;
};

struct PtyCase {
    const char* name;
    const char* answer; // written at every pause; "" closes the input at the first,
                        // "hangup" closes the terminal itself
    bool finishes;
};

class PauseExchange : public ::testing::TestWithParam<PtyCase> {};

TEST_P(PauseExchange, ThroughAPseudoTerminal)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    const PtyCase& c = GetParam();
    TempFolder tmp;
    BuiltVolume v = MakeVolume(tmp.path() + "/v.img");
    const std::string tool = ExtentorPath();
    int master = -1;
    pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(tool.c_str(), tool.c_str(), v.image.c_str(), "9", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    LineReader reader(master);
    int pauses = 0, movesAfterStop = 0, completions = 0;
    bool stopped = false;
    for (std::string line; reader.Next(line);) {
        if (stopped && line.rfind("PROGRESS,DefragToStart", 0) == 0)
            ++movesAfterStop;
        if (line == "DATA,DefragToStart,Completed")
            ++completions;
        if (line != "PAUSE,DefragToStart,Continue?")
            continue;
        ++pauses;
        if (std::strcmp(c.answer, "hangup") == 0) {
            ::close(master); // the program is told by a hang-up signal
            master = -1;
            break;
        }
        if (*c.answer == 0) {
            if (pauses == 1) {
                ASSERT_EQ(::write(master, "\x04", 1), 1); // end of input
            }
        } else {
            std::string answer = std::string(c.answer) + "\r";
            ASSERT_EQ(::write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
            stopped = std::strcmp(c.answer, "0") != 0;
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (master >= 0)
        ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GE(pauses, c.finishes ? 2 : 1);
    if (!c.finishes) {
        EXPECT_EQ(pauses, 1);
    }
    EXPECT_EQ(movesAfterStop, 0);
    // Only a run that went to its end says so; a stopped one never does.
    if (std::strcmp(c.answer, "hangup") != 0) {
        EXPECT_EQ(completions, c.finishes ? 1 : 0);
    }
    EXPECT_EQ(FreeRuns(v.image).size() == 1, c.finishes);
    ExpectVerifies(v.image, c.name);
    ExpectContents(v, v.image, c.name);
    CommandResult fs = korvane::testing::runCommand({"fsstat", v.image}, 60);
    EXPECT_NE(fs.output.find("Volume Unmounted Properly"), std::string::npos) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Answers, PauseExchange,
                         ::testing::Values(PtyCase{"zero_goes_on", "0", true}, PtyCase{"end_of_input_goes_on", "", true},
                                           PtyCase{"one_stops", "1", false},
                                           PtyCase{"hang_up_stops", "hangup", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Starts a defragment with its output on a pipe and sends the signal when
// the given number of move lines has been read (and a few microseconds
// more), so that it lands in every part of a move.
void RunAndInterrupt(const std::string& image, int signal, int afterLines, int delayMicroseconds)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string tool = ExtentorPath();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::execl(tool.c_str(), tool.c_str(), image.c_str(), "9", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    LineReader reader(fds[0]);
    int seen = 0;
    bool sent = false;
    for (std::string line; reader.Next(line);) {
        bool move = line.rfind("PROGRESS,DefragToStart", 0) == 0 || line.rfind("Progress,UpdateExtent", 0) == 0;
        if (move && ++seen == afterLines && !sent) {
            ::usleep(static_cast<useconds_t>(delayMicroseconds));
            ::kill(child, signal);
            sent = true;
        }
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (signal == SIGINT) {
        EXPECT_TRUE(WIFEXITED(status)) << "a caught signal ends the run normally";
    }
}

TEST(Interruption, AtRandomMomentsLosesNothing)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    TempFolder tmp;
    BuiltVolume v = MakeVolume(tmp.path() + "/v.img");
    const std::string pristine = tmp.path() + "/pristine.img";
    std::filesystem::copy_file(v.image, pristine);
    std::string all = Tool(v.image, {"9"});
    int lines = 0;
    for (std::size_t at = 0; (at = all.find("\nP", at)) != std::string::npos; ++at)
        if (all.compare(at + 1, 22, "PROGRESS,DefragToStart") == 0 || all.compare(at + 1, 21, "Progress,UpdateExtent") == 0)
            ++lines;
    ASSERT_GT(lines, 20) << all;

    std::mt19937 random(20261221);
    const std::string image = tmp.path() + "/run.img";
    for (int signal : {SIGINT, SIGKILL}) {
        for (int round = 0; round < 8; ++round) {
            std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing);
            int after = std::uniform_int_distribution<int>(1, lines)(random);
            int delay = std::uniform_int_distribution<int>(0, 3000)(random);
            std::string what = std::string(signal == SIGINT ? "SIGINT" : "SIGKILL") + " after line " +
                               std::to_string(after) + " + " + std::to_string(delay) + "us";
            RunAndInterrupt(image, signal, after, delay);
            ExpectContents(v, image, what);
            std::string verify = Tool(image, {"11"});
            if (signal == SIGINT) {
                EXPECT_EQ(verify.find("FATALDISKERROR"), std::string::npos) << what << "\n" << verify;
                CommandResult fs = korvane::testing::runCommand({"fsstat", image}, 60);
                EXPECT_NE(fs.output.find("Volume Unmounted Properly"), std::string::npos) << what;
                continue;
            }
            // After a kill only the bitmap may disagree (and the alternate
            // header, killed between the two header writes); the bitmap
            // rebuild and the header repair mend them.
            std::istringstream in(verify);
            bool alternate = false;
            for (std::string line; std::getline(in, line);)
                if (line.rfind("FATALDISKERROR", 0) == 0) {
                    bool header = line.rfind("FATALDISKERROR: The alternate volume header", 0) == 0;
                    alternate = alternate || header;
                    EXPECT_TRUE(header || line.rfind("FATALDISKERROR: Volume bitmap shows block", 0) == 0)
                        << what << "\n" << line;
                }
            if (alternate)
                Tool(image, {"21"});
            std::string mend = Tool(image, {"22"});
            if (mend.find("not available") == std::string::npos) {
                ExpectVerifies(image, what + ", mended");
                ExpectContents(v, image, what + ", mended");
            }
        }
    }
}

} // namespace
} // namespace korvane::extentor::test
