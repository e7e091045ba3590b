// What the Extentor benchmarks share: the clock they time with, the options
// of the volumes they build and a way to run the programs they compare with.
#pragma once

#include "hfsplus/VolumeBuilder.h"

#include <chrono>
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

} // namespace korvane::extentor::bench
