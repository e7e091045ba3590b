// Extents overflow file keys (Apple TN1150). The record of each key is an
// HFSPlusExtentRecord (VolumeFormat.h).
#pragma once

#include "BigEndian.h"

#include <cstddef>
#include <cstdint>

namespace korvane::hfsplus {

enum : std::uint8_t {
    kHFSDataForkType = 0x00,
    kHFSResourceForkType = 0xFF,
};

struct HFSPlusExtentKey {
    /*00*/ be16 keyLength; // always 10
    /*02*/ std::uint8_t forkType;
    /*03*/ std::uint8_t pad;
    /*04*/ be32 fileID;
    /*08*/ be32 startBlock; // first file block the record maps
};
static_assert(sizeof(HFSPlusExtentKey) == 12);
static_assert(offsetof(HFSPlusExtentKey, fileID) == 4);
static_assert(offsetof(HFSPlusExtentKey, startBlock) == 8);

constexpr std::uint16_t kHFSPlusExtentKeyMaximumLength = 10;

} // namespace korvane::hfsplus
