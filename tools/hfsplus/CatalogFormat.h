// Catalog file keys and records (Apple TN1150). Offsets in bytes. Keys and
// thread records hold a variable-length name: the structures show the
// largest form, the bytes on disk stop after the name's last character.
#pragma once

#include "BigEndian.h"
#include "VolumeFormat.h"

#include <cstddef>
#include <cstdint>

namespace korvane::hfsplus {

constexpr int kHFSMaxFileNameChars = 255;

struct HFSUniStr255 {
    /*000*/ be16 length; // in UTF-16 code units
    /*002*/ be16 unicode[kHFSMaxFileNameChars];
};
static_assert(sizeof(HFSUniStr255) == 512);

struct HFSPlusCatalogKey {
    /*00*/ be16 keyLength; // bytes after this field: 6 + 2 x name length
    /*02*/ be32 parentID;
    /*06*/ HFSUniStr255 nodeName;
};
static_assert(sizeof(HFSPlusCatalogKey) == 518);
static_assert(offsetof(HFSPlusCatalogKey, nodeName) == 6);

constexpr std::uint16_t kHFSPlusCatalogKeyMinimumLength = 6;
constexpr std::uint16_t kHFSPlusCatalogKeyMaximumLength = 516;

// Catalog record types.
enum : std::int16_t {
    kHFSPlusFolderRecord = 0x0001,
    kHFSPlusFileRecord = 0x0002,
    kHFSPlusFolderThreadRecord = 0x0003,
    kHFSPlusFileThreadRecord = 0x0004,
};

// Catalog record flags.
enum : std::uint16_t {
    kHFSFileLockedMask = 0x0001,
    kHFSThreadExistsMask = 0x0002,
    kHFSHasAttributesMask = 0x0004,
    kHFSHasSecurityMask = 0x0008,
    kHFSHasFolderCountMask = 0x0010,
    kHFSHasLinkChainMask = 0x0020,
    kHFSHasChildLinkMask = 0x0040,
    kHFSHasDateAddedMask = 0x0080,
};

// Finder flags (FileInfo/FolderInfo finderFlags).
enum : std::uint16_t {
    kIsOnDesk = 0x0001,
    kHasCustomIcon = 0x0400,
    kIsStationery = 0x0800,
    kNameLocked = 0x1000,
    kHasBundle = 0x2000,
    kIsInvisible = 0x4000,
    kIsAlias = 0x8000,
};

struct HFSPlusBSDInfo {
    /*00*/ be32 ownerID;
    /*04*/ be32 groupID;
    /*08*/ std::uint8_t adminFlags;
    /*09*/ std::uint8_t ownerFlags;
    /*10*/ be16 fileMode;
    /*12*/ be32 special; // iNodeNum, linkCount or rawDevice
};
static_assert(sizeof(HFSPlusBSDInfo) == 16);

struct HFSPoint {
    /*0*/ be16 v;
    /*2*/ be16 h;
};

struct HFSRect {
    /*0*/ be16 top;
    /*2*/ be16 left;
    /*4*/ be16 bottom;
    /*6*/ be16 right;
};

struct FileInfo {
    /*00*/ be32 fileType;
    /*04*/ be32 fileCreator;
    /*08*/ be16 finderFlags;
    /*10*/ HFSPoint location;
    /*14*/ be16 reservedField;
};
static_assert(sizeof(FileInfo) == 16);

struct ExtendedFileInfo {
    /*00*/ be16 reserved1[4];
    /*08*/ be16 extendedFinderFlags;
    /*10*/ be16 reserved2;
    /*12*/ be32 putAwayFolderID;
};
static_assert(sizeof(ExtendedFileInfo) == 16);

struct FolderInfo {
    /*00*/ HFSRect windowBounds;
    /*08*/ be16 finderFlags;
    /*10*/ HFSPoint location;
    /*14*/ be16 reservedField;
};
static_assert(sizeof(FolderInfo) == 16);

struct ExtendedFolderInfo {
    /*00*/ HFSPoint scrollPosition;
    /*04*/ be32 reserved1;
    /*08*/ be16 extendedFinderFlags;
    /*10*/ be16 reserved2;
    /*12*/ be32 putAwayFolderID;
};
static_assert(sizeof(ExtendedFolderInfo) == 16);

struct HFSPlusCatalogFolder {
    /*00*/ be16 recordType;
    /*02*/ be16 flags;
    /*04*/ be32 valence;
    /*08*/ be32 folderID;
    /*12*/ be32 createDate;
    /*16*/ be32 contentModDate;
    /*20*/ be32 attributeModDate;
    /*24*/ be32 accessDate;
    /*28*/ be32 backupDate;
    /*32*/ HFSPlusBSDInfo permissions;
    /*48*/ FolderInfo userInfo;
    /*64*/ ExtendedFolderInfo finderInfo;
    /*80*/ be32 textEncoding;
    /*84*/ be32 folderCount; // reserved unless kHFSHasFolderCountMask
};
static_assert(sizeof(HFSPlusCatalogFolder) == 88);
static_assert(offsetof(HFSPlusCatalogFolder, folderID) == 8);
static_assert(offsetof(HFSPlusCatalogFolder, permissions) == 32);
static_assert(offsetof(HFSPlusCatalogFolder, textEncoding) == 80);

struct HFSPlusCatalogFile {
    /*000*/ be16 recordType;
    /*002*/ be16 flags;
    /*004*/ be32 reserved1;
    /*008*/ be32 fileID;
    /*012*/ be32 createDate;
    /*016*/ be32 contentModDate;
    /*020*/ be32 attributeModDate;
    /*024*/ be32 accessDate;
    /*028*/ be32 backupDate;
    /*032*/ HFSPlusBSDInfo permissions;
    /*048*/ FileInfo userInfo;
    /*064*/ ExtendedFileInfo finderInfo;
    /*080*/ be32 textEncoding;
    /*084*/ be32 reserved2;
    /*088*/ HFSPlusForkData dataFork;
    /*168*/ HFSPlusForkData resourceFork;
};
static_assert(sizeof(HFSPlusCatalogFile) == 248);
static_assert(offsetof(HFSPlusCatalogFile, fileID) == 8);
static_assert(offsetof(HFSPlusCatalogFile, dataFork) == 88);
static_assert(offsetof(HFSPlusCatalogFile, dataFork) + offsetof(HFSPlusForkData, extents) == 104);
static_assert(offsetof(HFSPlusCatalogFile, resourceFork) + offsetof(HFSPlusForkData, extents) == 184);

struct HFSPlusCatalogThread {
    /*000*/ be16 recordType;
    /*002*/ be16 reserved;
    /*004*/ be32 parentID;
    /*008*/ HFSUniStr255 nodeName;
};
static_assert(sizeof(HFSPlusCatalogThread) == 520);
static_assert(offsetof(HFSPlusCatalogThread, nodeName) == 8);

// Bytes a thread record takes on disk for a name of n characters.
constexpr std::size_t catalogThreadSize(std::size_t nameChars) { return 10 + 2 * nameChars; }

// POSIX file type bits of HFSPlusBSDInfo.fileMode.
enum : std::uint16_t {
    kHFSModeFolder = 0040000,
    kHFSModeRegular = 0100000,
    kHFSModeSymlink = 0120000,
};

// File types and creators the system itself uses.
constexpr std::uint32_t kHFSJournalFileType = fourCC("jrnl");
constexpr std::uint32_t kHFSPlusCreator = fourCC("hfs+");
constexpr std::uint32_t kHFSHardLinkFileType = fourCC("hlnk");
constexpr std::uint32_t kHFSSymlinkFileType = fourCC("slnk");
constexpr std::uint32_t kHFSSymlinkCreator = fourCC("rhap");

} // namespace korvane::hfsplus
