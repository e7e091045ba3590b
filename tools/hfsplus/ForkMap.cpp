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

template <typename IO>
Status ForkMap::each(std::uint64_t fileOffset, std::size_t length, IO io) const
{
    const std::uint64_t limit = std::min(logicalSize_, allocated_);
    if (fileOffset > limit || length > limit - fileOffset)
        return Status::failure("access of " + std::to_string(length) + " bytes at " + std::to_string(fileOffset) +
                               " lies past the end of a fork of " + std::to_string(limit) + " bytes");
    std::uint64_t extentStart = 0; // file offset of the current extent
    std::size_t done = 0;
    for (const BlockRun& r : extents_) {
        if (done == length)
            break;
        const std::uint64_t extentLength = std::uint64_t(r.count) * blockSize_;
        const std::uint64_t want = fileOffset + done;
        if (want < extentStart + extentLength) {
            const std::uint64_t within = want - extentStart;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(extentLength - within, length - done));
            if (Status s = io(volumeOffset_ + std::uint64_t(r.start) * blockSize_ + within, done, n); !s)
                return s;
            done += n;
        }
        extentStart += extentLength;
    }
    if (done != length)
        return Status::failure("fork extents end before the bytes asked for");
    return Status::success();
}

Status ForkMap::read(device::Device& device, std::uint64_t fileOffset, std::span<std::byte> out) const
{
    return each(fileOffset, out.size(), [&](std::uint64_t at, std::size_t pos, std::size_t n) {
        return device.read(at, out.subspan(pos, n));
    });
}

Status ForkMap::write(device::Device& device, std::uint64_t fileOffset, std::span<const std::byte> in) const
{
    return each(fileOffset, in.size(), [&](std::uint64_t at, std::size_t pos, std::size_t n) {
        return device.write(at, in.subspan(pos, n));
    });
}

Status ForkMap::pieces(std::uint64_t fileOffset, std::size_t length, std::vector<Piece>* out) const
{
    std::vector<Piece> found;
    if (Status s = each(fileOffset, length, [&](std::uint64_t at, std::size_t pos, std::size_t n) {
            found.push_back({at, fileOffset + pos, n});
            return Status::success();
        });
        !s)
        return s;
    *out = std::move(found);
    return Status::success();
}

} // namespace korvane::hfsplus
