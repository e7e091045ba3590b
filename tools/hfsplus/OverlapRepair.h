// Blocks that two or more owners claim (a file's extent pointed into
// another's blocks): one owner keeps them, and every other gets a copy of
// them of its own in free blocks, its extents pointed there, so each file
// reads after the repair what it read before. Part of VolumeRepair: the plan
// is made before anything is written, the copies are written before any
// record points at them.
#pragma once

#include "AllocationBitmap.h"
#include "VolumeCheck.h"
#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>
#include <vector>

namespace korvane::hfsplus {

struct BlockCopy {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::uint32_t count = 0;
};

// True when check found blocks with more than one owner.
bool hasSharedBlocks(const VolumeCheck& check);

// Plans a copy for every claim on blocks that an earlier claim (in the
// check's order) holds: the record changes go into plan (the file's catalog
// record, its extents overflow records; both trees are rebuilt where the
// latter change), the blocks the copies take (blocks nothing owns) are
// marked in taken, the copies to make into copies. Writes nothing. Fails when a claim that
// would have to give blocks up is not a file's fork, or when the volume has
// too few free blocks for the copies.
[[nodiscard]] Status planSharedBlockCopies(const VolumeCheck& check, AllocationBitmap* taken, CheckPlan* plan,
                                           std::vector<BlockCopy>* copies);

// Makes the copies on device (the volume at volumeOffset), each chunk read
// whole before it is written, then flushes.
[[nodiscard]] Status copyBlocks(device::Device& device, std::uint64_t volumeOffset, std::uint32_t blockSize,
                                const std::vector<BlockCopy>& copies);

} // namespace korvane::hfsplus
