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
constexpr unsigned extents = offsetof(F, extents);
constexpr unsigned kExtentCount = hfsplus::kHFSPlusExtentDensity;
constexpr unsigned kDescriptorBytes = sizeof(hfsplus::HFSPlusExtentDescriptor);
constexpr unsigned kRecordBytes = sizeof(hfsplus::HFSPlusExtentRecord);
} // namespace fork

// B-tree node descriptor and header record (in node 0, after the descriptor).
namespace btree {
using D = hfsplus::BTNodeDescriptor;
using H = hfsplus::BTHeaderRec;
constexpr unsigned kDescriptorBytes = sizeof(D);
constexpr unsigned fLink = offsetof(D, fLink), numRecords = offsetof(D, numRecords);
constexpr unsigned firstLeafNode = kDescriptorBytes + offsetof(H, firstLeafNode);
static_assert(firstLeafNode == 24);
constexpr std::uint32_t kMinNodeSize = hfsplus::kBTMinNodeSize;
} // namespace btree

// Catalog file record (HFSPlusCatalogFile, 248 bytes) and its record type.
namespace catalog {
using C = hfsplus::HFSPlusCatalogFile;
constexpr unsigned kFileRecordBytes = sizeof(C);
constexpr unsigned dataExtents = offsetof(C, dataFork) + fork::extents;
constexpr unsigned resourceExtents = offsetof(C, resourceFork) + fork::extents;
static_assert(kFileRecordBytes == 248 && dataExtents == 104 && resourceExtents == 184);
constexpr std::uint16_t kFileRecord = hfsplus::kHFSPlusFileRecord;
} // namespace catalog

// Extents overflow key (HFSPlusExtentKey, 12 bytes).
namespace extentkey {
constexpr unsigned kBytes = sizeof(hfsplus::HFSPlusExtentKey);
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
