#include "AllocationBitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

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
    auto one = [&](std::uint64_t b) {
        const std::byte mask = std::byte(0x80 >> (b % 8));
        if (used)
            bytes_[b / 8] |= mask;
        else
            bytes_[b / 8] &= ~mask;
    };
    std::uint64_t b = start;
    for (; b < end && b % 8 != 0; ++b)
        one(b);
    if (b < end && end - b >= 8) {
        const std::uint64_t whole = (end - b) / 8;
        std::memset(bytes_.data() + b / 8, used ? 0xFF : 0x00, static_cast<std::size_t>(whole));
        b += whole * 8;
    }
    for (; b < end; ++b)
        one(b);
}

bool AllocationBitmap::free(std::uint32_t start, std::uint32_t count) const
{
    if (std::uint64_t(start) + count > totalBlocks_)
        return false;
    return count == 0 || firstWithState(true, start, start + count) == start + count;
}

std::uint32_t AllocationBitmap::freeBlocks() const
{
    const std::size_t whole = totalBlocks_ / 8;
    std::uint64_t usedBits = 0;
    for (std::size_t i = 0; i < whole; ++i)
        usedBits += static_cast<unsigned>(std::popcount(std::to_integer<unsigned char>(bytes_[i])));
    for (std::uint32_t b = static_cast<std::uint32_t>(whole * 8); b < totalBlocks_; ++b)
        usedBits += used(b) ? 1 : 0;
    return static_cast<std::uint32_t>(totalBlocks_ - usedBits);
}

std::uint32_t AllocationBitmap::firstWithState(bool used, std::uint32_t from, std::uint32_t to) const
{
    const std::uint32_t limit = std::min(to, totalBlocks_);
    const std::byte skip = used ? std::byte(0x00) : std::byte(0xFF); // a byte without the bit looked for
    std::uint32_t b = from;
    while (b < limit) {
        if (b % 64 == 0 && limit - b >= 64) {
            // Eight bytes at once: most of a volume is long runs.
            const std::byte* p = bytes_.data() + b / 8;
            if (std::all_of(p, p + 8, [&](std::byte v) { return v == skip; })) {
                b += 64;
                continue;
            }
        }
        if (b % 8 == 0 && limit - b >= 8 && bytes_[b / 8] == skip) {
            b += 8;
            continue;
        }
        if (((bytes_[b / 8] & std::byte(0x80 >> (b % 8))) != std::byte(0)) == used)
            return b;
        ++b;
    }
    return to;
}

std::uint32_t AllocationBitmap::usedEnd(std::uint32_t to) const
{
    const std::uint32_t limit = std::min(to, totalBlocks_);
    for (std::uint32_t byte = (limit + 7) / 8; byte-- > 0;) {
        if (bytes_[byte] == std::byte(0))
            continue;
        for (std::uint32_t b = std::min(limit, byte * 8 + 8); b-- > byte * 8;)
            if (used(b))
                return b + 1;
    }
    return 0;
}

BlockRun AllocationBitmap::nextFreeRun(std::uint32_t from, std::uint32_t atMost) const
{
    const std::uint32_t b = firstWithState(false, from, totalBlocks_);
    if (b >= totalBlocks_)
        return {};
    const std::uint32_t stop = static_cast<std::uint32_t>(std::min<std::uint64_t>(totalBlocks_, std::uint64_t(b) + atMost));
    return {b, firstWithState(true, b, stop) - b};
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

AllocationBitmap::ByteRange AllocationBitmap::bytesOf(std::uint32_t first, std::uint32_t count, std::size_t align) const
{
    if (count == 0 || align == 0)
        return {};
    const std::uint64_t from = std::uint64_t(first) / 8 / align * align;
    const std::uint64_t to =
        std::min<std::uint64_t>(((std::uint64_t(first) + count - 1) / 8 / align + 1) * align, bytes_.size());
    if (from >= to)
        return {};
    return {static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)};
}

} // namespace korvane::hfsplus
