// The volume object: one HFS+ volume per run of Extentor. Its methods are
// the engine's operations; they print their result lines through the
// object's LineWriter and return 0 for success, -1 for failure.
//
// The class is spread over several files by area:
//   HFSPlus.cpp          opening the volume, the lines of its headers
//   VolumeHeaders.h      the wrapper and the volume header themselves: read,
//                        checked, placed and written through the HFS+ library
//   HFSPlus_Print.cpp    printing the wrapper and the volume header
//   HFSPlus_Extents.cpp  walking the B-trees into the extent table
//   HFSPlus_Attributes.cpp  extents of large extended attributes
//   HFSPlus_Bitmap.cpp   the allocation bitmap, free runs, the zoomed bitmap
//   HFSPlus_Reports.cpp  the extent, free-run, boundary and record reports
//   HFSPlus_Move.cpp     copying an extent and re-pointing its owner
//   HFSPlus_Change.cpp   the dirty mark, the journal check, bitmap pieces
//   HFSPlus_Defrag.cpp   compacting the volume toward its start
//   HFSPlus_Resize.cpp   changing the volume's block count
//   HFSPlus_Reconstruct.cpp  rebuilding the header fields, extents map and bitmap
//   HFSPlus_Backup.cpp   backups of the volume header and the B-trees
//   HFSPlus_Image.cpp    copies and images of the used part of the volume
//   HFSPlus_Restore.cpp  writing an image back, after checking it whole
#pragma once

#include "HFSExtentArray.h"
#include "LineWriter.h"
#include "VolumeHeaders.h"
#include "device/Device.h"
#include "hfsplus/AllocationBitmap.h"
#include "hfsplus/BTreeFormat.h"
#include "hfsplus/BTreeNodeCache.h"
#include "hfsplus/ForkMap.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvane::extentor {

class HFSPlus {
public:
    // Keeps the device and, when readDisk is non-zero, opens the volume at
    // once (GetBasicDiskData); the caller then tests mHeaders.header.
    HFSPlus(device::Device* device, int readDisk, LineWriter& out);
    ~HFSPlus();
    HFSPlus(const HFSPlus&) = delete;
    HFSPlus& operator=(const HFSPlus&) = delete;

    // Reads and writes go to device from now on (a trial of a repair, then
    // the real device again). B-trees read before keep the old one.
    void UseDevice(device::Device* device)
    {
        mDevice = device;
        mHeaders.UseDevice(device);
    }

    // Volume headers: read and checked, written as a pair (primary, then
    // alternate, each flushed) by mHeaders; these print their lines.
    int GetBasicDiskData();
    int WriteVolumeHeaders();
    // The lines of a failed header write: 0 when none failed, else -1.
    int TellHeaderWrite(VolumeHeaders::WriteFault fault);
    // Compares the alternate volume header with the volume header and its
    // place with the device: 0, or -1 after a fatal line.
    int CheckAlternateHeader();
    // The same line when the volume reaches past the device's end (a change
    // would fail part way through its writes): 0, or -1 after it.
    int CheckDeviceLength();
    void PrintMDB();
    void PrintVDB();

    // B-trees and the extent table.
    int GetExtents();

    // Rebuilding the volume's bookkeeping from its B-trees
    // (HFSPlus_Reconstruct.cpp). Each returns 0; failures are told by lines.
    int ReconstructVolumeHeader();
    // The header repair's fields in the header copy, nothing written.
    void MendHeaderFields();
    // Each of these refuses (-1, after a line) before it writes anything
    // when it cannot finish; the extents map repair tries itself on the
    // tables first. CheckRebuild tries the extents map repair and the bitmap
    // rebuild's own checks without writing: 0, or -1 after a line.
    int ReconstructExtentsMap();
    int ReconstructBitmap();
    int CheckRebuild();
    // The extents map repair, on the tables alone when dry; TryExtentsMap
    // runs it dry on copies (and with withTotals the fork totals' check
    // after it), leaving the tables as they were: 0, or -1 after a line.
    int MendExtentsMap(bool dry);
    int TryExtentsMap(bool withTotals);
    // Cuts extent index (owned by a catalog file record) to its first count
    // blocks, 0 taking the descriptor out; the fork's block count loses the
    // cut blocks and its logical size is kept to what the rest holds, in the
    // same record write. dry: only checks that it can. 0, or -1 after a line.
    int CutExtent(long index, std::uint32_t count, bool dry);
    // The bitmap rebuilt from the extent table in memory only, with its two
    // GetBitMap lines: 0, or -1 after a line when it cannot be.
    int RebuildBitmapInMemory();
    // The start of the smallest free run of more than count blocks, the
    // lowest of equal ones; 0 when none has.
    std::uint32_t GetEmptySlot(std::uint32_t count) const;

    // Backups, images and duplicates (HFSPlus_Backup.cpp, HFSPlus_Image.cpp).
    // Each 0, or -1 after its line.
    int PrintBackupInformation();
    int BackupVDB(const char* path);
    int BackupExtents(const char* path);
    int BackupCatalog(const char* path);
    int RestoreVDB(const char* path);
    int RestoreExtents(const char* path);
    int RestoreCatalog(const char* path);
    int Duplicate(const char* path);
    int WriteCompressedBitmap(const char* path);
    int DuplicateToCompressed();
    int ReadCompressedBitmap(const char* path);
    int DuplicateFromCompressed();

    // Extents of large extended attributes (where code kWhereAttributes).
    // A move of such an extent rewrites descriptor extentIndex of its record
    // in the attributes tree: 0, or -1 after a fatal line. Like the catalog
    // file's, a moved extent of the attributes file itself must be re-pointed
    // in mAttributesExtents, through which that tree finds its nodes.
    int UpdateAttributeExtent(long index, std::uint32_t newStart, std::uint32_t newCount);
    void UpdateAttributesFileExtent(std::uint32_t oldStart, std::uint32_t newStart, std::uint32_t newCount);

    // Allocation bitmap, free runs and reports.
    int GetBitMap();
    int WriteVolBitmap();
    int AnalyseBitmap();
    int GetBlankSpaces();
    void ZoomBitmap(long long factor);
    void PrintBitmap();
    void PrintExtents();
    void PrintBlankSpace();
    int PrintBoundaries();
    int Test(unsigned long node, unsigned long record);

    // Extent moves. MoveExtentData copies the blocks of extent index to a new
    // start; UpdateExtent re-points bitmap, owner record and extent table in
    // that order (new blocks marked used on disk before the record points at
    // them, the old ones freed after) and gives -1, re-pointing nothing, when
    // the owner cannot be read or written. UpdateBTreeExtent keeps the
    // catalog file's extent table in step.
    int MoveExtentData(std::uint32_t index, std::uint32_t destination);
    // The pieces a copy of count blocks is made in, in the order it makes
    // them, each given to piece (offset in the extent, blocks: 0, or -1 to
    // stop the copy), with the copy's progress lines: 0 or -1.
    int CopyInPieces(std::uint32_t start, std::uint32_t destination, std::uint32_t count,
                     const std::function<int(std::uint32_t, std::uint32_t)>& piece);
    // True for the owners whose record changes may wait for a batch.
    bool StageableOwner(const HFSPlusArrayItem& item) const;
    int UpdateExtent(std::uint32_t index, std::uint32_t newStart, std::uint32_t newCount);
    int UpdateBTreeExtent(std::uint32_t oldStart, std::uint32_t newStart, std::uint32_t newCount);

    // The record that owns an extent's descriptor (HFSPlus_Move.cpp).
    // OwnerReadable: true when the owner is not in a B-tree (the header's
    // forks) or its record can be read and holds the descriptor's place.
    // RewriteOwner re-points descriptor item.extentIndex of the owner:
    // 0, or -1 after a fatal line with the owner as it was. A catalog or
    // extents overflow owner changes in its tree's node cache; with stage
    // set and a plain file's owner (one found by no other table: not the
    // journal's, not a tree file's), the change waits there for
    // WriteStagedOwners, which writes each changed node of the trees once
    // however many moves changed it (the caller flushes: the records
    // reach the disk before the blocks they left are freed). Every other
    // owner is written at once, with whatever is staged. A failed write
    // drops what was staged: those records stay as the disk has them.
    bool OwnerReadable(const HFSPlusArrayItem& item);
    // The tree of a catalog or extents overflow owner, its fork in step
    // with the tables; none for other owners or a tree not read.
    struct Tree;
    Tree* OwnerTree(const HFSPlusArrayItem& item);
    int RewriteOwner(const HFSPlusArrayItem& item, std::uint32_t index, std::uint32_t newStart, std::uint32_t newCount,
                     bool stage = false);
    int WriteStagedOwners();
    // The byte offset of the owner's descriptor in its record (a catalog
    // file record or an extents overflow record), or 0 when the record is
    // too short to hold one there.
    static std::size_t DescriptorOffset(const HFSPlusArrayItem& item, std::span<const std::byte> record);

    // A slide (HFSPlus_Slide.cpp): an extent moved down onto its own blocks,
    // into the free run right below it, which is smaller than the extent. It
    // goes a run's length at a time, each step a copy into free blocks, a
    // flush, the record's commit and a flush; in between the file holds the
    // extent as two pieces in two neighbouring descriptors of its record, so
    // every block's one good copy is where the record on the disk says.
    // CanSlide: the owner is a plain file's record whose last descriptor of
    // that fork is unused (room for the second piece). SlideExtent: 0, or -1
    // after a fatal line with the volume as a completed step left it.
    bool CanSlide(const HFSPlusArrayItem& item);
    int SlideExtent(std::uint32_t index, std::uint32_t destination);
    int DefragToStart();
    // newSize: 512-byte sectors, rounded down to whole blocks in place.
    int Resize(std::uint64_t* newSize);
    int ResizeBitmap();
    // What a resize writes into the HFS wrapper around the volume
    // (HFSPlus_Wrapper.cpp): planned before anything is written, written
    // before the volume's commit when the volume grows, after it when it
    // shrinks. Each 0, or -1 after a fatal line.
    struct WrapperPlan {
        bool active = false;
        bool grow = false;
        WrapperSector mdb = {};
        std::uint64_t bitmapOffset = 0;
        std::vector<std::uint8_t> bitmap;
        std::uint8_t node[512] = {};
        std::uint64_t nodeOffset = 0;
        bool writeNode = false;
        // A shrink's copy of the master directory block at the wrapper's new
        // end, where the partition cut to the new size will end (0: none).
        std::uint64_t endCopyOffset = 0;
    };
    int PlanWrapperResize(std::uint64_t newTotal, WrapperPlan& plan);
    int WriteWrapperPlan(const WrapperPlan& plan);
    int CommitResize(std::uint64_t newTotal, const WrapperPlan& wrapper);

    // Before and after a run that changes the volume: the volume is marked
    // as not cleanly unmounted while it changes. CheckJournal refuses a
    // journal that still holds transactions. Each 0, or -1 after a fatal line.
    int CheckJournal();
    // For the header repair, which mends the very fields the journal is
    // found by: refuses only a journal that can be read and holds
    // transactions (0, or -1 after the same fatal line).
    int RefusePendingJournal();
    int BeginChange();
    int EndChange();
    // Writes the part of the bitmap that holds the bits of the given blocks.
    int WriteBitmapBlocks(std::uint32_t first, std::uint32_t count);
    // The allocation file's whole fork: the header's extents and, when all
    // eight are taken, mAllocationOverflow's after them.
    hfsplus::ForkMap AllocationFork() const;
    // The allocation file's extents in file order, its extents overflow
    // records' after the header's eight, as the volume at volumeOffset on
    // device holds them (the header's alone when the tree cannot give the rest).
    static std::vector<hfsplus::BlockRun> AllocationRuns(device::Device& device, const hfsplus::HFSPlusVolumeHeader& header,
                                                         std::uint64_t volumeOffset);
    // A move of one of mAllocationOverflow's extents.
    void UpdateAllocationFileExtent(std::uint32_t oldStart, std::uint32_t newStart, std::uint32_t newCount);

    int GetBitmapState(unsigned long block) const;
    int GetBitmapStateSmall(unsigned long bit) const;
    int SetBitmapState(unsigned long block, char value);
    int SetBitmapStateSmall(unsigned long bit, char value);
    // Sets or clears the bits of blocks [from, to), a byte at a time where
    // whole bytes are covered; never past the bitmap.
    void MarkBlocks(std::uint64_t from, std::uint64_t to, bool used);

    // Blocks at the start and at the end of the volume that hold no file but
    // the boot blocks and the two volume headers (the first 1536 and the last
    // 1024 bytes): one each on volumes with blocks of 2048 bytes or more,
    // more on volumes with smaller blocks.
    std::uint32_t ReservedHeadBlocks() const;
    std::uint32_t ReservedTailBlocks() const;

    std::uint32_t BlockSize() const;
    std::uint32_t TotalBlocks() const;
    // Extent descriptor k of the fork of where code 2 to 6.
    std::uint32_t ForkStart(std::uint32_t where, unsigned k) const;
    std::uint32_t ForkCount(std::uint32_t where, unsigned k) const;
    // The volume header's fork of where code 2 to 6.
    const hfsplus::HFSPlusForkData& HeaderFork(std::uint32_t where) const;
    hfsplus::HFSPlusForkData& HeaderFork(std::uint32_t where);

    // Device access at a byte offset. A read gives the bytes read (fewer at
    // the device's end, as pread does) or -1; a write gives the length, or -1
    // when it could not be written in full.
    long long ReadAt(std::uint64_t offset, void* buffer, std::uint64_t length);
    long long WriteAt(std::uint64_t offset, const void* buffer, std::uint64_t length);
    // Byte offset of allocation block b.
    std::uint64_t BlockOffset(std::uint32_t block) const;

    VolumeHeaders mHeaders;
    HFSExtentArray mExtents;
    HFSExtentArray mBlankSpaces;
    HFSExtentArray mCatalogExtents;
    // What each fork's total claims and what its extents hold, in blocks
    // (the header's forks and the catalog's files; the extents overflow
    // records' blocks are added to their fork's): a rebuild that trusted
    // extents holding less than their fork's total would free blocks in use.
    struct ForkClaim {
        std::uint32_t fileID;
        std::uint32_t fork;
        std::uint64_t claimed;
        std::uint64_t held;
    };
    std::vector<ForkClaim> mForkClaims;
    std::map<std::uint64_t, std::uint64_t> mOverflowHeld; // (fileID << 8 | fork) to blocks
    // 0, or -1 after a fatal line naming the first fork whose extents hold
    // fewer blocks than its total claims.
    int CheckForkTotals();
    // A repair that cut blocks off an extent (past the volume's end) takes
    // them off its fork's claim (blocks) and what its extents hold (held).
    void ForgetClaimedBlocks(const HFSPlusArrayItem& item, std::uint64_t blocks, std::uint64_t held);
    // The catalog node ID of the special file of a header fork's where code.
    static std::uint32_t FileOfHeaderFork(std::uint32_t where);
    // True once GetExtents walked every tree to its end and closed the
    // extent table with its sentinel (overlaps may still be reported).
    bool mExtentsComplete = false;
    // One B-tree of the volume: its header record as read and its nodes,
    // found through the tree file's extents (fileExtents: the catalog's or
    // the attributes file's table; none: the volume header's extents file
    // fork), through the library's node cache.
    struct Tree {
        hfsplus::BTHeaderRec header {};
        hfsplus::BTreeNodeCache nodes;
        const HFSExtentArray* fileExtents = nullptr;
        std::uint32_t blockCount = 0; // the blocks of fileExtents
    };
    std::unique_ptr<Tree> mExtentsTree;
    std::unique_ptr<Tree> mCatalogTree;
    // Reads the tree's header record through the tree file's extents and
    // checks its node size (a power of two from 512 to 32768), which it
    // gives in nodeSize whether accepted or not.
    enum class TreeOpen { kOpened, kHeaderUnreadable, kBadNodeSize };
    TreeOpen ReadTree(Tree& tree, const HFSExtentArray* fileExtents, std::uint16_t* nodeSize = nullptr);
    // The tree file's fork as the volume header and the tables now give it;
    // SyncTreeFork hands it to the tree's node cache when it changed.
    hfsplus::ForkMap TreeFork(const HFSExtentArray* fileExtents) const;
    void SyncTreeFork(Tree& tree);
    // The bytes after a record's key (a two-byte length, then the key), as
    // the engine has always read them; empty when the key overruns the record.
    static std::span<const std::byte> RecordData(std::span<const std::byte> record);
    device::Device* mDevice;
    int mImageFile = -1;
    // The allocation file's extents past the header's eight, from its
    // records in the extents overflow tree (GetBitMap reads them).
    std::vector<hfsplus::BlockRun> mAllocationOverflow;
    // The allocation bitmap as read: a bit for every bit of the allocation
    // file's bytes (its logical size); none when it could not be had.
    // Blocks past its bits count as free.
    std::optional<hfsplus::AllocationBitmap> mBitmap;
    std::uint64_t BitmapLength() const { return mBitmap ? mBitmap->bytes().size() : 0; }
    // The bitmap PrintBitmap shows and the images take their group map from:
    // the bitmap itself until ZoomBitmap makes one of its own; null when
    // there is none.
    const hfsplus::AllocationBitmap* Zoomed() const;
    hfsplus::AllocationBitmap* Zoomed();
    // Makes Zoomed() the bitmap itself.
    void ZoomToBitmap()
    {
        mZoomOwned.reset();
        mZoomIsBitmap = true;
    }
    std::uint32_t mLastUsed = 0;
    std::uint32_t mFirstUnused = 0;
    std::uint32_t mTotalBlocks = 0;
    std::uint64_t mSectorsPerBlock = 0;
    std::uint64_t mImageOffset = 0;

    // The attributes file: its extents in file order and its tree, whose
    // fork and extent records hold the blocks of large attributes.
    HFSExtentArray mAttributesExtents;
    std::unique_ptr<Tree> mAttributesTree;

    LineWriter& mOut;

    // State of a changing run: where pause answers come from, the flag that
    // a stop signal sets, the copy progress counter, the journal's blocks.
    std::FILE* mAnswers = nullptr;
    const volatile std::sig_atomic_t* mStopRequested = nullptr;
    std::uint32_t mRefreshCounter = 0;
    bool mJournalChecked = false;
    std::uint32_t mJournalInfoBlock = 0; // 0: no journal in the volume
    std::uint32_t mJournalBlock = 0;
    bool mChanging = false;
    std::uint32_t mAttributesBeforeChange = 0;
    // Blocks freed by moves since the last flush: [start, end).
    std::uint64_t mFreedStart = 0;
    std::uint64_t mFreedEnd = 0;
    std::size_t mDefragGroupMoves = 65536; // the defragment's moves per flush (tests make it small)
    int MoveToStart(); // the defragment loop itself
    // The table entry of the owner's descriptor (the same file, fork, record
    // and slot) that now starts at start; -1 when there is none.
    long FindExtentEntry(const HFSPlusArrayItem& owner, std::uint32_t start) const;
    void RepositionExtent(long index, std::uint32_t newStart, std::uint32_t newCount);
    void FreeMovedBlocks(const HFSPlusArrayItem& old, std::uint32_t newStart, std::uint32_t newCount);
    void MarkMovedBlocksFree(const HFSPlusArrayItem& old, std::uint32_t newStart, std::uint32_t newCount);
    // Writes the bitmap sectors that hold the bits of the runs (start,
    // count), each sector once: 0, or -1 after a fatal line.
    int WriteBitmapRuns(std::vector<std::pair<std::uint64_t, std::uint64_t>> runs);

private:
    void PrintFork(const char* name, const hfsplus::HFSPlusForkData& fork);
    int CheckHeaderPlace(bool lengthOnly);

    // Extent table building, one step each.
    void AddHeaderForks();
    int WalkExtentsTree();
    int WalkCatalogTree();
    int WalkAttributesTree();
    int CheckExtentTable();
    // Walks a tree's leaf chain from its first leaf, calling leaf for every
    // record of every leaf node (it returns 0, or -1 for a record that cannot
    // be read), and checks the record count; 0, or -1 after a fatal line.
    // leaf gets the node number, the record's bytes and its number (1-based).
    using LeafRecord = std::function<int(std::uint32_t, std::span<const std::byte>, std::uint32_t)>;
    int WalkLeaves(Tree& tree, const char* name, bool checkBackLinks, bool progress, const LeafRecord& leaf,
                   std::uint32_t& recordsFound);
    int CheckRoot(Tree& tree, const char* name);
    int OpenTree(std::unique_ptr<Tree>& tree, const HFSExtentArray* fileExtents, const char* name);
    void AddExtent(std::uint32_t fileID, std::uint32_t startBlock, std::uint32_t blockCount, std::uint32_t fork,
                   std::uint32_t extentIndex, std::uint32_t node, std::uint32_t record, std::uint32_t where,
                   std::uint32_t fileOffset, HFSExtentArray& table);

    // Reads or writes the whole bitmap; 0, or -1 after a fatal line.
    int TransferBitmap(bool write);
    // Reads or writes the bitmap's bytes [from, to) where the allocation
    // file's extents hold them: 0, or -1 after a fatal line.
    int TransferBitmapBytes(bool write, std::uint64_t from, std::uint64_t to);
    void FindAllocationOverflow();
    // Bits of the allocation bitmap.
    std::uint64_t BitmapBits() const { return mBitmap ? mBitmap->totalBlocks() : 0; }
    // A bitmap of every bit of length bytes, all clear: false when there is
    // no memory for it.
    static bool NewBitmap(std::uint64_t length, std::optional<hfsplus::AllocationBitmap>& out);
    std::optional<hfsplus::AllocationBitmap> mZoomOwned;
    bool mZoomIsBitmap = false;
};

} // namespace korvane::extentor
