// The HFS Plus volume header and fork data (Apple TN1150). All fields are
// big-endian; the numbers beside them are byte offsets in the structure.
#pragma once

#include "BigEndian.h"

#include <cstddef>
#include <cstdint>

namespace korvane::hfsplus {

// Signatures and versions.
constexpr std::uint16_t kHFSSigWord = 0x4244;     // 'BD', an HFS (wrapper) volume
constexpr std::uint16_t kHFSPlusSigWord = 0x482B; // 'H+'
constexpr std::uint16_t kHFSXSigWord = 0x4858;    // 'HX'
constexpr std::uint16_t kHFSPlusVersion = 4;
constexpr std::uint16_t kHFSXVersion = 5;

// lastMountedVersion values written by the Mac OS X formatter.
constexpr std::uint32_t kHFSPlusMountVersion = fourCC("10.0");
constexpr std::uint32_t kHFSJMountVersion = fourCC("HFSJ");

// Where the headers live, in bytes from the start of the volume.
constexpr std::uint64_t kVolumeHeaderOffset = 1024;
constexpr std::uint64_t kAlternateHeaderFromEnd = 1024;
constexpr std::uint32_t kSectorSize = 512;

// Volume attribute bits.
enum : std::uint32_t {
    kHFSVolumeHardwareLockMask = 1u << 7,
    kHFSVolumeUnmountedMask = 1u << 8,
    kHFSVolumeSparedBlocksMask = 1u << 9,
    kHFSVolumeNoCacheRequiredMask = 1u << 10,
    kHFSBootVolumeInconsistentMask = 1u << 11,
    kHFSCatalogNodeIDsReusedMask = 1u << 12,
    kHFSVolumeJournaledMask = 1u << 13,
    kHFSVolumeSoftwareLockMask = 1u << 15,
};

// Reserved catalog node IDs.
enum : std::uint32_t {
    kHFSRootParentID = 1,
    kHFSRootFolderID = 2,
    kHFSExtentsFileID = 3,
    kHFSCatalogFileID = 4,
    kHFSBadBlockFileID = 5,
    kHFSAllocationFileID = 6,
    kHFSStartupFileID = 7,
    kHFSAttributesFileID = 8,
    kHFSRepairCatalogFileID = 14,
    kHFSBogusExtentFileID = 15,
    kHFSFirstUserCatalogNodeID = 16,
};

struct HFSPlusExtentDescriptor {
    /*00*/ be32 startBlock;
    /*04*/ be32 blockCount;
};
static_assert(sizeof(HFSPlusExtentDescriptor) == 8);

constexpr int kHFSPlusExtentDensity = 8;

struct HFSPlusExtentRecord {
    /*00*/ HFSPlusExtentDescriptor extents[kHFSPlusExtentDensity];
};
static_assert(sizeof(HFSPlusExtentRecord) == 64);

struct HFSPlusForkData {
    /*00*/ be64 logicalSize;
    /*08*/ be32 clumpSize;
    /*12*/ be32 totalBlocks;
    /*16*/ HFSPlusExtentRecord extents;
};
static_assert(sizeof(HFSPlusForkData) == 80);
static_assert(offsetof(HFSPlusForkData, totalBlocks) == 12);
static_assert(offsetof(HFSPlusForkData, extents) == 16);

struct HFSPlusVolumeHeader {
    /*000*/ be16 signature;
    /*002*/ be16 version;
    /*004*/ be32 attributes;
    /*008*/ be32 lastMountedVersion;
    /*012*/ be32 journalInfoBlock;
    /*016*/ be32 createDate; // local time, unlike every other date
    /*020*/ be32 modifyDate;
    /*024*/ be32 backupDate;
    /*028*/ be32 checkedDate;
    /*032*/ be32 fileCount;
    /*036*/ be32 folderCount; // not counting the root folder
    /*040*/ be32 blockSize;
    /*044*/ be32 totalBlocks;
    /*048*/ be32 freeBlocks;
    /*052*/ be32 nextAllocation;
    /*056*/ be32 rsrcClumpSize;
    /*060*/ be32 dataClumpSize;
    /*064*/ be32 nextCatalogID;
    /*068*/ be32 writeCount;
    /*072*/ be64 encodingsBitmap;
    /*080*/ be32 finderInfo[8];
    /*112*/ HFSPlusForkData allocationFile;
    /*192*/ HFSPlusForkData extentsFile;
    /*272*/ HFSPlusForkData catalogFile;
    /*352*/ HFSPlusForkData attributesFile;
    /*432*/ HFSPlusForkData startupFile;
};
static_assert(sizeof(HFSPlusVolumeHeader) == 512);
static_assert(offsetof(HFSPlusVolumeHeader, lastMountedVersion) == 8);
static_assert(offsetof(HFSPlusVolumeHeader, journalInfoBlock) == 12);
static_assert(offsetof(HFSPlusVolumeHeader, blockSize) == 40);
static_assert(offsetof(HFSPlusVolumeHeader, totalBlocks) == 44);
static_assert(offsetof(HFSPlusVolumeHeader, nextCatalogID) == 64);
static_assert(offsetof(HFSPlusVolumeHeader, encodingsBitmap) == 72);
static_assert(offsetof(HFSPlusVolumeHeader, finderInfo) == 80);
static_assert(offsetof(HFSPlusVolumeHeader, allocationFile) == 112);
static_assert(offsetof(HFSPlusVolumeHeader, extentsFile) == 192);
static_assert(offsetof(HFSPlusVolumeHeader, catalogFile) == 272);
static_assert(offsetof(HFSPlusVolumeHeader, attributesFile) == 352);
static_assert(offsetof(HFSPlusVolumeHeader, startupFile) == 432);

// Seconds between 1 January 1904 (the HFS epoch) and 1 January 1970.
constexpr std::uint32_t kHFSEpochDelta = 2082844800u;

} // namespace korvane::hfsplus
