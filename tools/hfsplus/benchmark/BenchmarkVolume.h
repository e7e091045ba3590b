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

// A fragmented volume instead: 3,000 files of 2 to 24 fragments (data in
// about 30,000 extents, most past the eight a record holds), a free run of
// a few blocks after every fifth file.
inline Status addFragmentedFiles(VolumeBuilder& b)
{
    for (long i = 0; i < 3000; ++i) {
        FileOptions o;
        o.data.placement = Placement::Fragmented;
        o.data.fragments = 2 + static_cast<std::uint32_t>(Content::mix(static_cast<std::uint64_t>(i)) % 23);
        o.data.gapBlocks = 1 + static_cast<std::uint32_t>(i % 3);
        const std::uint64_t size = std::uint64_t(o.data.fragments) * 4096 * (1 + i % 3);
        if (Status s = b.addFile("/set " + std::to_string(i % 20) + "/piece " + std::to_string(i),
                                 Content::pattern(size, static_cast<std::uint64_t>(i) + 3),
                                 o);
            !s)
            return s;
        if (i % 5 == 0)
            if (Status s = b.leaveFree(1 + static_cast<std::uint32_t>(i % 7)); !s)
                return s;
    }
    return Status::success();
}

} // namespace korvane::hfsplus::benchmark
