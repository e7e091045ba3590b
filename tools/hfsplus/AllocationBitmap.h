// The allocation file's bitmap: one bit per allocation block, most
// significant bit first, set when the block is in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane::hfsplus {

struct BlockRun {
    std::uint32_t start = 0;
    std::uint32_t count = 0;
};

class AllocationBitmap {
public:
    AllocationBitmap() = default;
    // A bitmap for totalBlocks blocks, all free, held in byteLength bytes
    // (at least enough for every block; the allocation file's size).
    explicit AllocationBitmap(std::uint32_t totalBlocks, std::size_t byteLength = 0);
    // A bitmap over bytes read from a volume; blocks beyond the bytes count as used.
    AllocationBitmap(std::uint32_t totalBlocks, std::span<const std::byte> bytes);

    std::uint32_t totalBlocks() const { return totalBlocks_; }
    bool used(std::uint32_t block) const;
    // Sets or clears the bits of the run, whole bytes at a time; clipped at
    // the last block.
    void set(std::uint32_t start, std::uint32_t count, bool used = true);
    // True when every block of the run is free (and inside the volume).
    bool free(std::uint32_t start, std::uint32_t count) const;
    std::uint32_t freeBlocks() const;

    // The first block in [from, to) whose bit is `used`; `to` when none is.
    // Blocks past the last one are not looked at.
    std::uint32_t firstWithState(bool used, std::uint32_t from, std::uint32_t to) const;
    // One past the last used block below `to` (and the last block); 0 when
    // none is used.
    std::uint32_t usedEnd(std::uint32_t to) const;

    // The first free run at or after from (count 0 when there is none);
    // its length is counted up to atMost blocks only.
    BlockRun nextFreeRun(std::uint32_t from, std::uint32_t atMost = 0xFFFFFFFFu) const;
    // The first free run of at least count blocks at or after from; when
    // wrap is set the search goes on from block 0. count 0 in the result
    // when none exists.
    BlockRun findFree(std::uint32_t from, std::uint32_t count, bool wrap = true) const;

    // The bytes that hold the bits of count blocks from first, widened to
    // whole units of `align` bytes (a sector, for devices that want aligned
    // writes) and cut at the end of the bytes; length 0 when none does.
    struct ByteRange {
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    ByteRange bytesOf(std::uint32_t first, std::uint32_t count, std::size_t align = 1) const;

    const std::vector<std::byte>& bytes() const { return bytes_; }
    // The bytes to fill from elsewhere (an image's map, a saved copy).
    std::span<std::byte> writableBytes() { return bytes_; }

private:
    std::uint32_t totalBlocks_ = 0;
    std::vector<std::byte> bytes_;
};

} // namespace korvane::hfsplus
