// What the Extentor benchmarks share: the clock they time with and the
// options of the volumes they build.
#pragma once

#include "hfsplus/VolumeBuilder.h"

#include <chrono>
#include <cstdint>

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

} // namespace korvane::extentor::bench
