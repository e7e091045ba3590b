// Moves 1 GiB within a file by a small overlapping offset (4 KiB), toward
// lower and toward higher positions, with Slabshift's mover and with
// `dd conv=notrunc` copying the same bytes and then flushing, at block
// sizes of 1 to 16 MiB (the mover's transfers, dd's bs), and prints the
// median times with Slabshift at its own transfer size (one of those)
// against dd at each, then against dd's best.
// (dd copies front to back, so its move toward higher positions smears the
// data; it is timed, not checked.)
//
// The move keeps its progress record as the program does (in a file beside
// the image): closer than 16 MiB each epoch goes through its journal.
//
//   slabshift_benchmark [folder] [MiB] [runs] [KiB apart]
//                         defaults: the temporary folder, 1024, 3, 4
#include "slabshift/SlabMover.h"

#include "device/Device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

// The distance of the move: 4 KiB unless asked for (a fourth argument, in KiB).
std::uint64_t kOffset = 4096;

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

// Wall-clock seconds and the processor seconds (user and system) of the
// copy: on a shared machine the disk's speed varies, the copying's cost
// much less.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

double cpuSeconds(const struct rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Timing timeSlabshift(const std::string& path, std::uint64_t bytes, bool left, std::uint64_t transfer)
{
    Status status;
    auto file = device::FileDevice::open(path, device::Access::ReadWrite, &status);
    if (!file) {
        std::fprintf(stderr, "%s\n", status.message().c_str());
        std::exit(1);
    }
    const std::int64_t units = static_cast<std::int64_t>(bytes / 512), shift = kOffset / 512;
    slabshift::MoveRequest r{units, 512, left ? shift : 0, left ? 0 : shift};
    // Its record, as the program keeps one: a file beside the image (on the
    // same disk, which only makes it dearer).
    const std::string recordPath = path + ".record";
    {
        std::filesystem::remove(recordPath);
        int fd = ::open(recordPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(slabshift::recordBytes(r))) != 0 || ::fsync(fd) != 0) {
            std::fprintf(stderr, "cannot make %s\n", recordPath.c_str());
            std::exit(1);
        }
        ::close(fd);
    }
    auto record = device::FileDevice::open(recordPath, device::Access::ReadWrite, &status);
    if (!record) {
        std::fprintf(stderr, "%s\n", status.message().c_str());
        std::exit(1);
    }
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    auto start = Clock::now();
    slabshift::MoveResult result = slabshift::moveUnits(
        *file, r, slabshift::RecordedMove{record.get(), "benchmark", 0, nullptr}, nullptr, slabshift::kChunkUnits, transfer);
    record.reset();
    std::filesystem::remove(recordPath);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::getrusage(RUSAGE_SELF, &after);
    if (!result.ok()) {
        std::fprintf(stderr, "move failed: %s\n", result.message.c_str());
        std::exit(1);
    }
    return {seconds, cpuSeconds(after) - cpuSeconds(before)};
}

Timing timeDd(const std::string& path, std::uint64_t bytes, bool left, std::uint64_t blockBytes)
{
    std::vector<std::string> args = {"dd", "if=" + path, "of=" + path, "bs=" + std::to_string(blockBytes), "conv=notrunc",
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
    struct rusage usage {};
    if (posix_spawnp(&pid, "dd", nullptr, nullptr, argv.data(), environ) != 0 || ::wait4(pid, &status, 0, &usage) < 0 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "dd failed\n");
        std::exit(1);
    }
    // Slabshift flushes before it reports the move done: so must dd's time.
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ::fsync(fd);
    ::close(fd);
    ::getrusage(RUSAGE_SELF, &after);
    return {std::chrono::duration<double>(Clock::now() - start).count(),
            cpuSeconds(usage) + cpuSeconds(after) - cpuSeconds(before)};
}

double median(std::vector<Timing> v, double Timing::*field)
{
    std::sort(v.begin(), v.end(), [&](const Timing& a, const Timing& b) { return a.*field < b.*field; });
    return v[v.size() / 2].*field;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    if (argc > 4)
        kOffset = std::max<std::uint64_t>(1, std::strtoull(argv[4], nullptr, 10)) << 10;
    const std::uint64_t bytes = mib << 20;
    const std::string path = folder + "/slabshift-benchmark-" + std::to_string(::getpid()) + ".img";
    if (bytes == 0 || !fill(path, bytes + kOffset)) {
        std::fprintf(stderr, "cannot make %s\n", path.c_str());
        return 1;
    }
    std::printf("moving %llu MiB by %llu bytes in %s, median of %d runs\n", static_cast<unsigned long long>(mib),
                static_cast<unsigned long long>(kOffset), path.c_str(), runs);
    const std::vector<std::uint64_t> sizes = {1ull << 20, 2ull << 20, 4ull << 20, 8ull << 20, 16ull << 20};
    for (bool left : {true, false}) {
        // Runs interleave the sizes so that a slow spell of the disk falls
        // on all of them alike.
        std::vector<std::vector<Timing>> ours(sizes.size()), theirs(sizes.size());
        for (int run = 0; run < runs; ++run) {
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                ours[i].push_back(timeSlabshift(path, bytes, left, sizes[i]));
                theirs[i].push_back(timeDd(path, bytes, left, sizes[i]));
            }
        }
        const auto wall = &Timing::wall, cpu = &Timing::cpu;
        std::size_t best = 0, builtIn = 0;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            if (median(theirs[i], wall) < median(theirs[best], wall))
                best = i;
            if (sizes[i] == slabshift::kTransferBytes)
                builtIn = i;
        }
        // The last column: Slabshift at its own transfer size against dd
        // with this block size.
        std::printf("%-6s %8s %12s %8s %12s %8s %8s\n", left ? "left" : "right", "block", "Slabshift s", "cpu s", "dd s",
                    "cpu s", "ratio");
        for (std::size_t i = 0; i < sizes.size(); ++i)
            std::printf("%-6s %5llu MiB %12.3f %8.3f %12.3f %8.3f %8.2f\n", "",
                        static_cast<unsigned long long>(sizes[i] >> 20), median(ours[i], wall), median(ours[i], cpu),
                        median(theirs[i], wall), median(theirs[i], cpu),
                        median(ours[builtIn], wall) / median(theirs[i], wall));
        std::printf("%-6s Slabshift (%llu MiB transfers) %.3f s, dd best (bs=%lluM) %.3f s: ratio %.2f"
                    " (processor time %.3f s against %.3f s)\n",
                    left ? "left" : "right", static_cast<unsigned long long>(slabshift::kTransferBytes >> 20),
                    median(ours[builtIn], wall), static_cast<unsigned long long>(sizes[best] >> 20),
                    median(theirs[best], wall), median(ours[builtIn], wall) / median(theirs[best], wall),
                    median(ours[builtIn], cpu), median(theirs[best], cpu));
    }
    std::filesystem::remove(path);
    return 0;
}
