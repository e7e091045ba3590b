// What a volume check can find, as data: one table of every finding with its
// code, the message the checker prints (the wording Mac OS X's checker uses,
// which the verify window translates) and the repair that mends it. The
// checker reports findings; the repairer reads the repair column; the
// command's front end prints the message. Nothing else decides what a
// finding means.
//
// Messages hold placeholders: %u for a number (always printed), %s for a
// name read from the disk and %@ for the volume's name (both printed in
// place in plain output, given as separate fields in the -g form).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::hfsplus {

enum class CheckTree : std::uint8_t { None, Extents, Catalog, Attributes };

enum class CheckRepair : std::uint8_t {
    None,            // reported; nothing mends it
    AlternateHeader, // write the alternate volume header from the primary
    PrimaryHeader,   // write the primary volume header from the alternate
    Wrapper,         // the HFS wrapper's bitmap and both copies of its master directory block
    Header,          // the volume header's counts, free blocks, next ID
    Bitmap,          // the allocation file from what owns each block
    RebuildTree,     // the tree is built again from its leaf records
    AddThread,       // a thread record made from its file or folder record
    FixThread,       // a thread record written again from its record
    RemoveRecord,    // a record that belongs to nothing is removed
    FixRecord,       // a file or folder record's valence, count or flags
    CopyShared,      // blocks two owners claim: every owner but one gets a copy of its own
    EraseNodes,      // the B-tree's free nodes written with zeros
};

enum class Finding : std::uint16_t {
    InvalidVolumeHeader,
    AlternateHeaderNeedsRepair,
    InvalidWrapper,
    JournalNeedsReplay,
    InvalidJournal,
    InvalidBTreeHeader,
    InvalidNodeStructure,
    InvalidNodeType,
    InvalidNodeHeight,
    InvalidRecordCount,
    InvalidSiblingLink,
    KeysOutOfOrder,
    InvalidIndexKey,
    InvalidIndexLink,
    InvalidKeyLength,
    InvalidMapNode,
    InvalidTreeDepth,
    InvalidRootNode,
    InvalidFirstLeaf,
    InvalidLastLeaf,
    InvalidLeafRecordCount,
    InvalidFreeNodes,
    InvalidCatalogRecordType,
    InvalidFileRecordLength,
    InvalidDirectoryRecordLength,
    InvalidThreadRecordLength,
    InvalidExtentRecord,
    InvalidFileName,
    InvalidCnid,
    MissingThread,
    MissingFileRecord,
    MissingDirectoryRecord,
    InvalidParentCName,
    ThreadFlagNotSet,
    MissingParent,
    LoopInHierarchy,
    InvalidValence,
    InvalidFolderCount,
    InvalidVolumeFileCount,
    InvalidVolumeDirectoryCount,
    InvalidNextCatalogID,
    OrphanedExtents,
    InvalidAttributeRecord,
    OrphanedAttribute,
    IncorrectBlockCount,
    IncorrectSize,
    InvalidExtentEntry,
    OverlappedExtents,
    BitmapNeedsRepair,
    InvalidFreeBlockCount,
    InvalidSpecialFileExtents,
    UnmendableExtent,
    InvalidBSDFileType,
    WrapperNeedsRepair,
    InvalidAlternateWrapper,
    InvalidNextAllocation,
    EmptyExtentWithStart,
    InvalidMaxKeyLength,
    UnusedNodeNotErased,
    WrapperBitmapNeedsRepair,
    Count
};

struct FindingKind {
    Finding code;
    const char* message;
    CheckRepair repair;
};

// The row of code.
const FindingKind& findingKind(Finding code);

// One finding on one volume.
struct Found {
    Finding code = Finding::InvalidVolumeHeader;
    CheckTree tree = CheckTree::None;
    std::vector<std::uint64_t> numbers; // for the %u of the message, in order
    std::string name;                   // for %s (UTF-8 as read)
    std::string where;                  // e.g. "catalog B-tree node 12", for people
    std::uint32_t cnid = 0;             // the file or folder it is about
};

// A name from the disk made safe to print inside a quoted field of one line:
// control characters become '?', a double quote becomes a single one.
std::string printableName(const std::string& utf8);
// The message with every %u replaced by its number (in order); %s and %@
// stay for the caller.
std::string messageWithNumbers(const Found& found);
// The message with %u, %s and %@ all filled in (names sanitised).
std::string messageFilledIn(const Found& found, const std::string& volumeName);
const char* treeName(CheckTree tree);

} // namespace korvane::hfsplus
