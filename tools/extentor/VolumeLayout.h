// Byte offsets of the on-disk fields the engine reads and writes in raw
// bytes, taken from the HFS+ library's structures (TN1150): fork data and
// extent descriptors, B-tree node descriptor and header record, catalog file
// records, extents keys and attribute records. The wrapper's master
// directory block and the volume header themselves are kept in those
// structures (VolumeHeaders.h).
#pragma once

#include "hfsplus/AttributesFormat.h"
#include "hfsplus/BTreeFormat.h"
#include "hfsplus/CatalogFormat.h"
#include "hfsplus/ExtentsFormat.h"
#include "hfsplus/VolumeFormat.h"
#include "hfsplus/WrapperFormat.h"

#include <cstddef>
#include <cstdint>

namespace korvane::extentor::layout {

constexpr std::uint32_t kBlockBytes = hfsplus::kSectorSize; // header blocks and device sectors
constexpr std::uint64_t kHeaderOffset = hfsplus::kVolumeHeaderOffset; // MDB and volume header

// HFSPlusForkData and extent descriptors.
namespace fork {
using F = hfsplus::HFSPlusForkData;
constexpr unsigned logicalSize = offsetof(F, logicalSize), clumpSize = offsetof(F, clumpSize),
                   totalBlocks = offsetof(F, totalBlocks), extents = offsetof(F, extents);
constexpr unsigned kExtentCount = hfsplus::kHFSPlusExtentDensity;
constexpr unsigned kDescriptorBytes = sizeof(hfsplus::HFSPlusExtentDescriptor);
constexpr unsigned kRecordBytes = sizeof(hfsplus::HFSPlusExtentRecord);
constexpr unsigned StartBlock(unsigned k)
{
    return extents + k * kDescriptorBytes;
}
constexpr unsigned BlockCount(unsigned k)
{
    return extents + k * kDescriptorBytes + 4;
}
} // namespace fork

// B-tree node descriptor and header record (in node 0, after the descriptor).
namespace btree {
using D = hfsplus::BTNodeDescriptor;
using H = hfsplus::BTHeaderRec;
constexpr unsigned kDescriptorBytes = sizeof(D);
constexpr unsigned fLink = offsetof(D, fLink), bLink = offsetof(D, bLink), kind = offsetof(D, kind),
                   height = offsetof(D, height), numRecords = offsetof(D, numRecords);
constexpr unsigned treeDepth = kDescriptorBytes + offsetof(H, treeDepth),
                   rootNode = kDescriptorBytes + offsetof(H, rootNode),
                   leafRecords = kDescriptorBytes + offsetof(H, leafRecords),
                   firstLeafNode = kDescriptorBytes + offsetof(H, firstLeafNode),
                   lastLeafNode = kDescriptorBytes + offsetof(H, lastLeafNode),
                   nodeSize = kDescriptorBytes + offsetof(H, nodeSize),
                   maxKeyLength = kDescriptorBytes + offsetof(H, maxKeyLength),
                   totalNodes = kDescriptorBytes + offsetof(H, totalNodes),
                   freeNodes = kDescriptorBytes + offsetof(H, freeNodes),
                   clumpSize = kDescriptorBytes + offsetof(H, clumpSize),
                   btreeType = kDescriptorBytes + offsetof(H, btreeType),
                   attributes = kDescriptorBytes + offsetof(H, attributes), kHeaderEnd = kDescriptorBytes + sizeof(H);
static_assert(treeDepth == 14 && clumpSize == 46 && attributes == 52);
constexpr std::int8_t kLeafNode = hfsplus::kBTLeafNode;
constexpr std::uint32_t kBigKeysMask = hfsplus::kBTBigKeysMask;
constexpr std::uint32_t kMinNodeSize = hfsplus::kBTMinNodeSize, kMaxNodeSize = hfsplus::kBTMaxNodeSize;
} // namespace btree

// Catalog file record (HFSPlusCatalogFile, 248 bytes) and its record type.
namespace catalog {
using C = hfsplus::HFSPlusCatalogFile;
constexpr unsigned kFileRecordBytes = sizeof(C), fileID = offsetof(C, fileID);
constexpr unsigned dataExtents = offsetof(C, dataFork) + fork::extents;
constexpr unsigned resourceExtents = offsetof(C, resourceFork) + fork::extents;
static_assert(kFileRecordBytes == 248 && dataExtents == 104 && resourceExtents == 184);
constexpr std::uint16_t kFileRecord = hfsplus::kHFSPlusFileRecord;
} // namespace catalog

// Extents overflow key (HFSPlusExtentKey, 12 bytes).
namespace extentkey {
using K = hfsplus::HFSPlusExtentKey;
constexpr unsigned keyLength = offsetof(K, keyLength), forkType = offsetof(K, forkType),
                   fileID = offsetof(K, fileID), startBlock = offsetof(K, startBlock), kBytes = sizeof(K);
constexpr std::uint16_t kKeyLength = hfsplus::kHFSPlusExtentKeyMaximumLength;
} // namespace extentkey

// Attributes B-tree: the key's fileID and the two record kinds that hold extents.
namespace attribute {
constexpr unsigned keyFileID = offsetof(hfsplus::HFSPlusAttrKey, fileID);
constexpr std::uint32_t kForkData = hfsplus::kHFSPlusAttrForkData, kExtents = hfsplus::kHFSPlusAttrExtents;
constexpr unsigned forkExtents = offsetof(hfsplus::HFSPlusAttrForkData, theFork) + fork::extents;
constexpr unsigned extentsExtents = offsetof(hfsplus::HFSPlusAttrExtents, extents);
} // namespace attribute

// The catalog node IDs of the special files.
constexpr std::uint32_t kExtentsFileID = hfsplus::kHFSExtentsFileID, kCatalogFileID = hfsplus::kHFSCatalogFileID,
                        kAllocationFileID = hfsplus::kHFSAllocationFileID,
                        kAttributesFileID = hfsplus::kHFSAttributesFileID,
                        kStartupFileID = hfsplus::kHFSStartupFileID;

} // namespace korvane::extentor::layout
