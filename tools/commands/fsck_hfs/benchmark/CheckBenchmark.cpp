// Times fsck_hfs -n -f -g on a 1 GiB HFS Plus volume holding 100,000 small
// files (512 bytes to 8 KiB, in 100 folders) and prints the check time.
//   fsck_hfs_benchmark [image-path] [files] [volume-MiB]
// An image path that exists is checked as it is; otherwise the volume is
// built there first (without a path: in the temporary folder, removed
// afterwards).
#include "FsckHfs.h"

#include "BenchmarkVolume.h"
#include "hfsplus/VolumeBuilder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace korvane::hfsplus;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int buildVolume(const std::string& image, long files, long mib)
{
    VolumeBuilder b(benchmark::volumeOptions(mib));
    korvane::Status s = benchmark::addFiles(b, files);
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
    const bool keep = argc > 1;
    const std::string image = keep ? argv[1]
                                   : (std::filesystem::temp_directory_path() /
                                      ("korvane-check-bench-" + std::to_string(::getpid()) + ".img")).string();
    const long files = argc > 2 ? std::atol(argv[2]) : 100000;
    const long mib = argc > 3 ? std::atol(argv[3]) : 1024;
    double build = 0;
    if (!std::filesystem::exists(image)) {
        const auto t0 = Clock::now();
        if (int r = buildVolume(image, files, mib); r != 0)
            return r;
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
    if (!keep)
        std::filesystem::remove(image);

    std::printf("volume: %ld MiB, 4096-byte blocks, journaled, %ld files in 100 folders\n", mib, files);
    if (build > 0)
        std::printf("building the volume: %.3f s\n", build);
    std::printf("fsck_hfs -n -f -g: %.3f s, exit status %d, %ld lines, last: %s\n", check, status, lines, last.c_str());
    return status == 0 ? 0 : 1;
}
