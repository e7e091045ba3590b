// The volume the HFS Plus benchmarks work on: 4 KiB blocks, journaled, with
// `files` small files (512 bytes to 8 KiB) in 100 folders, the same every run.
#pragma once

#include "hfsplus/VolumeBuilder.h"

#include <cstdint>
#include <string>

namespace korvane::hfsplus::benchmark {

inline VolumeOptions volumeOptions(long mib)
{
    VolumeOptions o;
    o.size = std::uint64_t(mib) << 20;
    o.blockSize = 4096;
    o.name = "Benchmark";
    o.journaled = true;
    o.seed = 1;
    return o;
}

// Adds the files; dataBytes (if given) gets their total size.
inline Status addFiles(VolumeBuilder& b, long files, std::uint64_t* dataBytes = nullptr)
{
    std::uint64_t data = 0;
    for (long i = 0; i < files; ++i) {
        const std::uint64_t size = 512 + Content::mix(static_cast<std::uint64_t>(i)) % (8192 - 512);
        const std::string path = "/folder " + std::to_string(i % 100) + "/file " + std::to_string(i) + ".dat";
        if (Status s = b.addFile(path, Content::pattern(size, static_cast<std::uint64_t>(i))); !s)
            return s;
        data += size;
    }
    if (dataBytes)
        *dataBytes = data;
    return Status::success();
}

} // namespace korvane::hfsplus::benchmark
