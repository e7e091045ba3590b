#include "ForkMap.h"

#include <algorithm>
#include <string>

namespace korvane::hfsplus {

ForkMap::ForkMap(std::uint64_t volumeOffset, std::uint32_t blockSize, std::vector<BlockRun> extents,
                 std::uint64_t logicalSize)
    : volumeOffset_(volumeOffset)
    , blockSize_(blockSize)
    , extents_(std::move(extents))
    , logicalSize_(logicalSize)
{
    for (const BlockRun& r : extents_)
        allocated_ += std::uint64_t(r.count) * blockSize_;
}

Status ForkMap::read(device::Device& device, std::uint64_t fileOffset, std::span<std::byte> out) const
{
    const std::uint64_t limit = std::min(logicalSize_, allocated_);
    if (fileOffset > limit || out.size() > limit - fileOffset)
        return Status::failure("read of " + std::to_string(out.size()) + " bytes at " + std::to_string(fileOffset) +
                               " lies past the end of a fork of " + std::to_string(limit) + " bytes");
    std::uint64_t extentStart = 0; // file offset of the current extent
    std::size_t done = 0;
    for (const BlockRun& r : extents_) {
        if (done == out.size())
            break;
        const std::uint64_t length = std::uint64_t(r.count) * blockSize_;
        const std::uint64_t want = fileOffset + done;
        if (want < extentStart + length) {
            const std::uint64_t within = want - extentStart;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length - within, out.size() - done));
            const std::uint64_t at = volumeOffset_ + std::uint64_t(r.start) * blockSize_ + within;
            if (Status s = device.read(at, out.subspan(done, n)); !s)
                return s;
            done += n;
        }
        extentStart += length;
    }
    if (done != out.size())
        return Status::failure("fork extents end before the bytes asked for");
    return Status::success();
}

} // namespace korvane::hfsplus
