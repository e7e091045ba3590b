// Times fsck_hfs -n -f -g on a 1 GiB HFS Plus volume and prints the check
// time and the peak memory of the check:
//   fsck_hfs_benchmark [--fragmented] [image-path] [files] [volume-MiB]
// The volume holds 100,000 small files (512 bytes to 8 KiB, in 100 folders),
// or with --fragmented 3,000 files in some 30,000 extents. An image path that
// exists is checked as it is; otherwise the volume is built there first
// (without a path: in the temporary folder, removed afterwards), in a child
// process, so that the peak memory printed is the check's own.
#include "FsckHfs.h"

#include "BenchmarkVolume.h"
#include "hfsplus/VolumeBuilder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvane::hfsplus;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int buildVolume(const std::string& image, bool fragmented, long files, long mib)
{
    VolumeBuilder b(benchmark::volumeOptions(mib));
    korvane::Status s = fragmented ? benchmark::addFragmentedFiles(b) : benchmark::addFiles(b, files);
    if (s)
        s = b.writeImage(image);
    if (!s) {
        std::fprintf(stderr, "%s\n", s.message().c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int arg = 1;
    const bool fragmented = argc > arg && std::strcmp(argv[arg], "--fragmented") == 0;
    arg += fragmented ? 1 : 0;
    const bool keep = argc > arg;
    const std::string image = keep ? argv[arg]
                                   : (std::filesystem::temp_directory_path() /
                                      ("korvane-check-bench-" + std::to_string(::getpid()) + ".img")).string();
    const long files = argc > arg + 1 ? std::atol(argv[arg + 1]) : 100000;
    const long mib = argc > arg + 2 ? std::atol(argv[arg + 2]) : 1024;
    double build = 0;
    if (!std::filesystem::exists(image)) {
        const auto t0 = Clock::now();
        const pid_t child = ::fork();
        if (child < 0)
            return 1;
        if (child == 0)
            ::_exit(buildVolume(image, fragmented, files, mib));
        int status = 0;
        if (::waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
        build = seconds(t0, Clock::now());
    }

    korvane::commands::FsckHfsOptions options;
    options.mode = korvane::commands::FsckHfsOptions::Mode::Check;
    options.force = true;
    options.machine = true;
    options.device = image;
    std::string last;
    long lines = 0;
    const auto t1 = Clock::now();
    const int status = korvane::commands::FsckHfs::run(options, [&](const std::string& line) {
        last = line;
        ++lines;
    });
    const double check = seconds(t1, Clock::now());
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    if (!keep)
        std::filesystem::remove(image);

    if (fragmented)
        std::printf("volume: %ld MiB, 4096-byte blocks, journaled, 3000 fragmented files\n", mib);
    else
        std::printf("volume: %ld MiB, 4096-byte blocks, journaled, %ld files in 100 folders\n", mib, files);
    if (build > 0)
        std::printf("building the volume: %.3f s\n", build);
    std::printf("fsck_hfs -n -f -g: %.3f s, exit status %d, %ld lines, last: %s\n", check, status, lines, last.c_str());
    std::printf("peak memory: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    return status == 0 ? 0 : 1;
}
