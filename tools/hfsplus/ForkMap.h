// Where a fork's bytes lie on the device: its extents in file order, turned
// into device offsets. Reads never leave the fork's blocks or the device.
#pragma once

#include "AllocationBitmap.h"
#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>
#include <span>
#include <vector>

namespace korvane::hfsplus {

class ForkMap {
public:
    ForkMap() = default;
    // volumeOffset: byte offset of the volume on the device.
    ForkMap(std::uint64_t volumeOffset, std::uint32_t blockSize, std::vector<BlockRun> extents, std::uint64_t logicalSize);

    std::uint64_t logicalSize() const { return logicalSize_; }
    // Bytes the extents cover.
    std::uint64_t allocatedBytes() const { return allocated_; }
    const std::vector<BlockRun>& extents() const { return extents_; }

    // Reads out.size() bytes at fileOffset; they must lie within both the
    // logical size and the allocated blocks.
    Status read(device::Device& device, std::uint64_t fileOffset, std::span<std::byte> out) const;
    // Writes in.size() bytes at fileOffset, within the same limits.
    Status write(device::Device& device, std::uint64_t fileOffset, std::span<const std::byte> in) const;

    // Where length bytes at fileOffset lie on the device, in file order, one
    // piece per extent they touch; within the same limits as read.
    struct Piece {
        std::uint64_t deviceOffset = 0;
        std::uint64_t fileOffset = 0;
        std::size_t length = 0;
    };
    Status pieces(std::uint64_t fileOffset, std::size_t length, std::vector<Piece>* out) const;

private:
    // Calls io(device offset, position in the buffer, length) for each piece.
    template <typename IO>
    Status each(std::uint64_t fileOffset, std::size_t length, IO io) const;

    std::uint64_t volumeOffset_ = 0;
    std::uint32_t blockSize_ = 0;
    std::vector<BlockRun> extents_;
    std::uint64_t logicalSize_ = 0;
    std::uint64_t allocated_ = 0;
};

} // namespace korvane::hfsplus
