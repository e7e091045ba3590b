// What the Extentor benchmarks share: the clock they time with, the options
// of the volumes they build and a way to run the programs they compare with.
#pragma once

#include "hfsplus/VolumeBuilder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace korvane::extentor::bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

inline hfsplus::VolumeOptions BenchVolume(std::uint64_t bytes, std::uint32_t blockSize, const char* name,
                                          bool journaled)
{
    hfsplus::VolumeOptions options;
    options.size = bytes;
    options.blockSize = blockSize;
    options.name = name;
    options.journaled = journaled;
    return options;
}

// A size in bytes, with an optional K, M or G: 0 when it is not one.
inline std::uint64_t ParseSize(const char* text)
{
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    switch (end != nullptr ? *end : '\0') {
    case 'K': case 'k': value <<= 10; ++end; break;
    case 'M': case 'm': value <<= 20; ++end; break;
    case 'G': case 'g': value <<= 30; ++end; break;
    default: break;
    }
    return end != nullptr && *end == '\0' ? value : 0;
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs a program with its arguments as they are (no shell, so a path is never
// read as anything but a path) and returns its exit status, -1 when it could
// not run or did not exit.
inline int RunArguments(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The defragment benchmarks' volume, written (with holes, as the builder
// leaves it) to path: for each GiB, 2,000 files of 9 to 32 fragments with
// gaps of 1 to 4 blocks, free runs between them: about 250 MiB of data in
// some 40,000 extents spread over 650 MiB. False, with the reason on
// standard error, when it cannot be made.
inline bool WriteFragmentedVolume(const std::string& path, std::uint64_t volumeBytes, std::uint32_t blockSize)
{
    using namespace hfsplus;
    VolumeBuilder builder(BenchVolume(volumeBytes, blockSize, "Fragmented", true));
    if (!builder.valid())
        return false;
    int files = static_cast<int>(std::max<std::uint64_t>(1, volumeBytes * 2000 / (1ull << 30)));
    for (int i = 0; i < files; ++i) {
        FileOptions o;
        o.data.placement = Placement::Fragmented;
        o.data.fragments = 9 + static_cast<std::uint32_t>(i % 24);
        o.data.gapBlocks = 1 + static_cast<std::uint32_t>(i % 4);
        std::uint64_t size = std::uint64_t(o.data.fragments) * blockSize * (1 + i % 2);
        Status added =
            builder.addFile("/d" + std::to_string(i % 30) + "/f" + std::to_string(i), Content::pattern(size, 7 + i), o);
        if (!added) {
            std::fprintf(stderr, "%s\n", added.message().c_str());
            return false;
        }
        if (i % 7 == 0 && !builder.leaveFree(1 + i % 13))
            return false;
    }
    Status written = builder.writeImage(path);
    if (!written)
        std::fprintf(stderr, "%s\n", written.message().c_str());
    return static_cast<bool>(written);
}

} // namespace korvane::extentor::bench
