// The HFS volume that wraps an embedded HFS Plus volume: its master directory
// block and the few HFS B-tree records a wrapper holds (Apple TN1150, HFS
// structures as Inside Macintosh: Files defines them). Big-endian; offsets in
// bytes. HFS structures are packed on 2-byte boundaries, so multi-byte fields
// sit at odd-looking offsets.
#pragma once

#include "BigEndian.h"

#include <cstddef>
#include <cstdint>

namespace korvane::hfsplus {

struct HFSExtentDescriptor {
    /*0*/ be16 startBlock;
    /*2*/ be16 blockCount;
};
static_assert(sizeof(HFSExtentDescriptor) == 4);

struct HFSExtentRecord {
    /*00*/ HFSExtentDescriptor extents[3];
};
static_assert(sizeof(HFSExtentRecord) == 12);

struct HFSMasterDirectoryBlock {
    /*000*/ be16 drSigWord;
    /*002*/ be32 drCrDate;
    /*006*/ be32 drLsMod;
    /*010*/ be16 drAtrb;
    /*012*/ be16 drNmFls;
    /*014*/ be16 drVBMSt; // first sector of the volume bitmap
    /*016*/ be16 drAllocPtr;
    /*018*/ be16 drNmAlBlks;
    /*020*/ be32 drAlBlkSiz;
    /*024*/ be32 drClpSiz;
    /*028*/ be16 drAlBlSt; // sector of allocation block 0
    /*030*/ be32 drNxtCNID;
    /*034*/ be16 drFreeBks;
    /*036*/ std::uint8_t drVN[28]; // length byte and up to 27 characters
    /*064*/ be32 drVolBkUp;
    /*068*/ be16 drVSeqNum;
    /*070*/ be32 drWrCnt;
    /*074*/ be32 drXTClpSiz;
    /*078*/ be32 drCTClpSiz;
    /*082*/ be16 drNmRtDirs;
    /*084*/ be32 drFilCnt;
    /*088*/ be32 drDirCnt;
    /*092*/ be32 drFndrInfo[8];
    /*124*/ be16 drEmbedSigWord;
    /*126*/ HFSExtentDescriptor drEmbedExtent;
    /*130*/ be32 drXTFlSize;
    /*134*/ HFSExtentRecord drXTExtRec;
    /*146*/ be32 drCTFlSize;
    /*150*/ HFSExtentRecord drCTExtRec;
};
static_assert(sizeof(HFSMasterDirectoryBlock) == 162);
static_assert(offsetof(HFSMasterDirectoryBlock, drAlBlkSiz) == 20);
static_assert(offsetof(HFSMasterDirectoryBlock, drAlBlSt) == 28);
static_assert(offsetof(HFSMasterDirectoryBlock, drFreeBks) == 34);
static_assert(offsetof(HFSMasterDirectoryBlock, drVN) == 36);
static_assert(offsetof(HFSMasterDirectoryBlock, drXTClpSiz) == 74);
static_assert(offsetof(HFSMasterDirectoryBlock, drEmbedSigWord) == 124);
static_assert(offsetof(HFSMasterDirectoryBlock, drEmbedExtent) == 126);
static_assert(offsetof(HFSMasterDirectoryBlock, drXTFlSize) == 130);
static_assert(offsetof(HFSMasterDirectoryBlock, drCTFlSize) == 146);
static_assert(offsetof(HFSMasterDirectoryBlock, drCTExtRec) == 150);

constexpr std::size_t kHFSMaxVolumeNameChars = 27;
constexpr std::size_t kHFSWrapperMaxFileNameChars = 31;

// HFS catalog key: keyLength counts the bytes after itself (6 + name length).
struct HFSCatalogKey {
    /*00*/ std::uint8_t keyLength;
    /*01*/ std::uint8_t reserved;
    /*02*/ be32 parentID;
    /*06*/ std::uint8_t nodeName[32]; // Str31
};
static_assert(sizeof(HFSCatalogKey) == 38);
constexpr std::uint16_t kHFSCatalogKeyMaximumLength = 37;

enum : std::int8_t {
    kHFSFolderRecord = 0x01,
    kHFSFileRecord = 0x02,
    kHFSFolderThreadRecord = 0x03,
    kHFSFileThreadRecord = 0x04,
};

struct HFSCatalogFolder {
    /*00*/ std::int8_t recordType;
    /*01*/ std::int8_t reserved;
    /*02*/ be16 flags;
    /*04*/ be16 valence;
    /*06*/ be32 folderID;
    /*10*/ be32 createDate;
    /*14*/ be32 modifyDate;
    /*18*/ be32 backupDate;
    /*22*/ std::uint8_t userInfo[16];
    /*38*/ std::uint8_t finderInfo[16];
    /*54*/ be32 reserved2[4];
};
static_assert(sizeof(HFSCatalogFolder) == 70);

struct HFSCatalogThread {
    /*00*/ std::int8_t recordType;
    /*01*/ std::int8_t reserved;
    /*02*/ be32 reserved2[2];
    /*10*/ be32 parentID;
    /*14*/ std::uint8_t nodeName[32]; // Str31
};
static_assert(sizeof(HFSCatalogThread) == 46);

struct HFSExtentKey {
    /*0*/ std::uint8_t keyLength; // always 7
    /*1*/ std::uint8_t forkType;
    /*2*/ be32 fileID;
    /*6*/ be16 startBlock;
};
static_assert(sizeof(HFSExtentKey) == 8);
constexpr std::uint16_t kHFSExtentKeyMaximumLength = 7;

// The wrapper's B-trees use 512-byte nodes.
constexpr std::uint32_t kHFSWrapperNodeSize = 512;

} // namespace korvane::hfsplus
