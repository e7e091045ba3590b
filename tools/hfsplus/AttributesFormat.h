// Attributes file keys and records (Apple TN1150, extended attributes as
// Mac OS X stores them). Offsets in bytes.
#pragma once

#include "BigEndian.h"
#include "VolumeFormat.h"

#include <cstddef>
#include <cstdint>

namespace korvane::hfsplus {

constexpr int kHFSMaxAttrNameChars = 127;

struct HFSPlusAttrKey {
    /*000*/ be16 keyLength; // 12 + 2 x name length
    /*002*/ be16 pad;
    /*004*/ be32 fileID;
    /*008*/ be32 startBlock; // 0 except in kHFSPlusAttrExtents records
    /*012*/ be16 attrNameLen;
    /*014*/ be16 attrName[kHFSMaxAttrNameChars];
};
static_assert(sizeof(HFSPlusAttrKey) == 268);
static_assert(offsetof(HFSPlusAttrKey, attrNameLen) == 12);
static_assert(offsetof(HFSPlusAttrKey, attrName) == 14);

constexpr std::uint16_t kHFSPlusAttrKeyMinimumLength = 12;
constexpr std::uint16_t kHFSPlusAttrKeyMaximumLength = 266;

enum : std::uint32_t {
    kHFSPlusAttrInlineData = 0x10,
    kHFSPlusAttrForkData = 0x20,
    kHFSPlusAttrExtents = 0x30,
};

// The fixed part of an inline attribute; attrSize bytes of data follow.
struct HFSPlusAttrData {
    /*00*/ be32 recordType;
    /*04*/ be32 reserved[2];
    /*12*/ be32 attrSize;
    // /*16*/ attrData[attrSize]
};
static_assert(sizeof(HFSPlusAttrData) == 16);

struct HFSPlusAttrForkData {
    /*00*/ be32 recordType;
    /*04*/ be32 reserved;
    /*08*/ HFSPlusForkData theFork;
};
static_assert(sizeof(HFSPlusAttrForkData) == 88);

struct HFSPlusAttrExtents {
    /*00*/ be32 recordType;
    /*04*/ be32 reserved;
    /*08*/ HFSPlusExtentRecord extents;
};
static_assert(sizeof(HFSPlusAttrExtents) == 72);

// The largest inline attribute: two records of the largest key must fit in
// one node with their offsets (3802 bytes for 8 KiB nodes). Larger values go
// into a fork of their own (kHFSPlusAttrForkData).
constexpr std::uint32_t maxInlineAttrSize(std::uint32_t nodeSize)
{
    return (nodeSize - 20) / 2 - sizeof(HFSPlusAttrKey) - sizeof(HFSPlusAttrData);
}
static_assert(maxInlineAttrSize(8192) == 3802);

} // namespace korvane::hfsplus
