// B-tree node descriptor and header record, shared by the catalog, extents
// overflow and attributes files (Apple TN1150). Offsets in bytes.
#pragma once

#include "BigEndian.h"

#include <cstddef>
#include <cstdint>

namespace korvane::hfsplus {

enum BTreeNodeKind : std::int8_t {
    kBTLeafNode = -1,
    kBTIndexNode = 0,
    kBTHeaderNode = 1,
    kBTMapNode = 2,
};

struct BTNodeDescriptor {
    /*00*/ be32 fLink;
    /*04*/ be32 bLink;
    /*08*/ std::int8_t kind;
    /*09*/ std::uint8_t height;
    /*10*/ be16 numRecords;
    /*12*/ be16 reserved;
};
static_assert(sizeof(BTNodeDescriptor) == 14);
static_assert(offsetof(BTNodeDescriptor, kind) == 8);
static_assert(offsetof(BTNodeDescriptor, numRecords) == 10);

// Header record attributes.
enum : std::uint32_t {
    kBTBadCloseMask = 0x00000001,
    kBTBigKeysMask = 0x00000002,
    kBTVariableIndexKeysMask = 0x00000004,
};

// Header record keyCompareType (HFSX catalogs).
enum : std::uint8_t {
    kHFSCaseFolding = 0xCF,
    kHFSBinaryCompare = 0xBC,
};

struct BTHeaderRec {
    /*00*/ be16 treeDepth;
    /*02*/ be32 rootNode;
    /*06*/ be32 leafRecords;
    /*10*/ be32 firstLeafNode;
    /*14*/ be32 lastLeafNode;
    /*18*/ be16 nodeSize;
    /*20*/ be16 maxKeyLength;
    /*22*/ be32 totalNodes;
    /*26*/ be32 freeNodes;
    /*30*/ be16 reserved1;
    /*32*/ be32 clumpSize;
    /*36*/ std::uint8_t btreeType;
    /*37*/ std::uint8_t keyCompareType;
    /*38*/ be32 attributes;
    /*42*/ be32 reserved3[16];
};
static_assert(sizeof(BTHeaderRec) == 106);
static_assert(offsetof(BTHeaderRec, rootNode) == 2);
static_assert(offsetof(BTHeaderRec, nodeSize) == 18);
static_assert(offsetof(BTHeaderRec, totalNodes) == 22);
static_assert(offsetof(BTHeaderRec, clumpSize) == 32);
static_assert(offsetof(BTHeaderRec, btreeType) == 36);
static_assert(offsetof(BTHeaderRec, attributes) == 38);

// The header node holds three records: the header record, the 128-byte user
// data record and the map record, which runs to the record offsets.
constexpr std::size_t kBTHeaderRecordOffset = sizeof(BTNodeDescriptor);            // 14
constexpr std::size_t kBTUserDataRecordOffset = kBTHeaderRecordOffset + 106;        // 120
constexpr std::size_t kBTUserDataRecordSize = 128;
constexpr std::size_t kBTHeaderMapRecordOffset = kBTUserDataRecordOffset + 128;     // 248
// Map record length in the header node: the rest of the node less the four
// record offsets (three records and the free space).
constexpr std::size_t headerMapRecordSize(std::size_t nodeSize) { return nodeSize - kBTHeaderMapRecordOffset - 8; }
// Map record length in a map node: everything after the descriptor less two
// record offsets (one record and the free space). TN1150 gives nodeSize - 20,
// which keeps the record's length even.
constexpr std::size_t mapNodeRecordSize(std::size_t nodeSize) { return nodeSize - sizeof(BTNodeDescriptor) - 6; }

constexpr std::uint32_t kBTMinNodeSize = 512;
constexpr std::uint32_t kBTMaxNodeSize = 32768;

} // namespace korvane::hfsplus
