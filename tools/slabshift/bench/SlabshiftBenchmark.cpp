// Moves 1 GiB within a file by a small overlapping offset (4 KiB), toward
// lower and toward higher positions, with Slabshift's mover and with
// `dd bs=16M conv=notrunc` copying the same bytes, and prints both times and
// their ratio. (dd copies front to back, so its move toward higher
// positions smears the data; it is timed, not checked.)
//
//   slabshift_benchmark [folder] [MiB]      defaults: the temporary folder, 1024
#include "slabshift/SlabMover.h"

#include "device/Device.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kOffset = 4096;

bool fill(const std::string& path, std::uint64_t bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<std::uint32_t> block((16u << 20) / 4);
    std::uint32_t x = 12345;
    for (std::uint64_t done = 0; done < bytes;) {
        for (auto& w : block)
            w = x = x * 1664525u + 1013904223u;
        std::uint64_t n = std::min<std::uint64_t>(bytes - done, block.size() * 4);
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
            ::close(fd);
            return false;
        }
        done += n;
    }
    ::fsync(fd);
    ::close(fd);
    return true;
}

double timeSlabshift(const std::string& path, std::uint64_t bytes, bool left)
{
    Status status;
    auto file = device::FileDevice::open(path, device::Access::ReadWrite, &status);
    if (!file) {
        std::fprintf(stderr, "%s\n", status.message().c_str());
        std::exit(1);
    }
    const std::int64_t units = static_cast<std::int64_t>(bytes / 512), shift = kOffset / 512;
    slabshift::MoveRequest r{units, 512, left ? shift : 0, left ? 0 : shift};
    auto start = Clock::now();
    slabshift::MoveResult result = slabshift::moveUnits(*file, r, nullptr);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result.ok()) {
        std::fprintf(stderr, "move failed: %s\n", result.message.c_str());
        std::exit(1);
    }
    return seconds;
}

double timeDd(const std::string& path, std::uint64_t bytes, bool left)
{
    std::vector<std::string> args = {"dd", "if=" + path, "of=" + path, "bs=16M", "conv=notrunc",
                                     "iflag=skip_bytes,count_bytes", "oflag=seek_bytes",
                                     "skip=" + std::to_string(left ? kOffset : 0),
                                     "seek=" + std::to_string(left ? 0 : kOffset),
                                     "count=" + std::to_string(bytes), "status=none"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "dd", nullptr, nullptr, argv.data(), environ) != 0 || ::waitpid(pid, &status, 0) < 0 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "dd failed\n");
        std::exit(1);
    }
    // Slabshift flushes before it reports the move done: so must dd's time.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ::fsync(fd);
    ::close(fd);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const std::uint64_t bytes = mib << 20;
    const std::string path = folder + "/slabshift-benchmark-" + std::to_string(::getpid()) + ".img";
    if (bytes == 0 || !fill(path, bytes + kOffset)) {
        std::fprintf(stderr, "cannot make %s\n", path.c_str());
        return 1;
    }
    std::printf("moving %llu MiB by %llu bytes in %s\n", static_cast<unsigned long long>(mib),
                static_cast<unsigned long long>(kOffset), path.c_str());
    std::printf("%-8s %12s %12s %8s\n", "move", "Slabshift s", "dd s", "ratio");
    for (bool left : {true, false}) {
        double ours = timeSlabshift(path, bytes, left);
        double theirs = timeDd(path, bytes, left);
        std::printf("%-8s %12.3f %12.3f %8.2f\n", left ? "left" : "right", ours, theirs, ours / theirs);
    }
    std::filesystem::remove(path);
    return 0;
}
