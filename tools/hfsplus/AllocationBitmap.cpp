#include "AllocationBitmap.h"

#include <algorithm>

namespace korvane::hfsplus {

AllocationBitmap::AllocationBitmap(std::uint32_t totalBlocks, std::size_t byteLength)
    : totalBlocks_(totalBlocks)
    , bytes_(std::max<std::size_t>(byteLength, (std::size_t(totalBlocks) + 7) / 8), std::byte(0))
{
}

AllocationBitmap::AllocationBitmap(std::uint32_t totalBlocks, std::span<const std::byte> bytes)
    : totalBlocks_(totalBlocks)
    , bytes_((std::size_t(totalBlocks) + 7) / 8, std::byte(0xFF))
{
    std::copy_n(bytes.begin(), std::min(bytes.size(), bytes_.size()), bytes_.begin());
}

bool AllocationBitmap::used(std::uint32_t block) const
{
    if (block >= totalBlocks_)
        return true;
    return (bytes_[block / 8] & std::byte(0x80 >> (block % 8))) != std::byte(0);
}

void AllocationBitmap::set(std::uint32_t start, std::uint32_t count, bool used)
{
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(start) + count, totalBlocks_);
    for (std::uint64_t b = start; b < end; ++b) {
        const std::byte mask = std::byte(0x80 >> (b % 8));
        if (used)
            bytes_[b / 8] |= mask;
        else
            bytes_[b / 8] &= ~mask;
    }
}

bool AllocationBitmap::free(std::uint32_t start, std::uint32_t count) const
{
    if (std::uint64_t(start) + count > totalBlocks_)
        return false;
    for (std::uint32_t i = 0; i < count; ++i)
        if (used(start + i))
            return false;
    return true;
}

std::uint32_t AllocationBitmap::freeBlocks() const
{
    std::uint32_t n = 0;
    for (std::uint32_t b = 0; b < totalBlocks_; ++b)
        n += used(b) ? 0 : 1;
    return n;
}

BlockRun AllocationBitmap::nextFreeRun(std::uint32_t from, std::uint32_t atMost) const
{
    std::uint32_t b = from;
    while (b < totalBlocks_) {
        // Skip whole used bytes quickly.
        if (b % 8 == 0 && bytes_[b / 8] == std::byte(0xFF)) {
            b += 8;
            continue;
        }
        if (!used(b))
            break;
        ++b;
    }
    if (b >= totalBlocks_)
        return {};
    std::uint32_t e = b;
    const std::uint32_t stop = static_cast<std::uint32_t>(std::min<std::uint64_t>(totalBlocks_, std::uint64_t(b) + atMost));
    while (e < stop) {
        if (e % 8 == 0 && bytes_[e / 8] == std::byte(0) && e + 8 <= stop) {
            e += 8;
            continue;
        }
        if (used(e))
            break;
        ++e;
    }
    return {b, e - b};
}

BlockRun AllocationBitmap::findFree(std::uint32_t from, std::uint32_t count, bool wrap) const
{
    if (count == 0)
        return {};
    for (int pass = 0; pass < (wrap ? 2 : 1); ++pass) {
        std::uint32_t b = pass == 0 ? from : 0;
        const std::uint32_t limit = pass == 0 ? totalBlocks_ : std::min(from, totalBlocks_);
        while (b < limit) {
            BlockRun run = nextFreeRun(b, count);
            if (run.count == 0 || run.start >= limit)
                break;
            if (run.count >= count)
                return {run.start, count};
            b = run.start + run.count;
        }
    }
    return {};
}

} // namespace korvane::hfsplus
