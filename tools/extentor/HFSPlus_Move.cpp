// Moving one extent: copying its blocks to the new place, then re-pointing
// the bitmap, the record that owns the extent and the extent table.
//
// The order on the device is what keeps a user's data whole when a run is
// cut short at any moment: the copy and the new blocks' bits reach the disk
// before the record points at them, the record reaches the disk before the
// old blocks are freed, and nothing writes into the old blocks before that.
#include "HFSPlus.h"

#include "VolumeLayout.h"
#include "hfsplus/BigEndian.h"
#include "hfsplus/JournalFormat.h"
#include "hfsplus/VolumeFormat.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

namespace korvane::extentor {

using namespace layout;

namespace {

constexpr std::uint64_t kCopyBufferBytes = 16u << 20;
constexpr unsigned kInfoOffset = offsetof(hfsplus::JournalInfoBlock, offset);

int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

} // namespace

namespace {

// The place of the owner's descriptor in its record (catalog file records
// and extents overflow records), or 0 when the record is too short to hold
// one there.
std::size_t DescriptorAt(const HFSPlusArrayItem& item, std::span<const std::byte> record)
{
    std::span<const std::byte> data = HFSPlus::RecordData(record);
    std::size_t dataStart = record.size() - data.size();
    std::size_t slot = fork::kDescriptorBytes * item.extentIndex;
    if (item.where == kWhereCatalog) {
        if (data.size() < catalog::kFileRecordBytes)
            return 0;
        return dataStart + (item.fork == kDataFork ? catalog::dataExtents : catalog::resourceExtents) + slot;
    }
    if (record.size() < extentkey::kBytes || data.size() < fork::kRecordBytes)
        return 0;
    return dataStart + slot;
}

} // namespace

std::size_t HFSPlus::DescriptorOffset(const HFSPlusArrayItem& item, std::span<const std::byte> record)
{
    return DescriptorAt(item, record);
}

int HFSPlus::MoveExtentData(std::uint32_t index, std::uint32_t destination)
{
    if (!mHeaders.header || index >= static_cast<std::uint64_t>(mExtents.GetSize())) {
        mOut.Line("FATALDISKERROR: MoveExtentData has no extent %d", Signed(index));
        return -1;
    }
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kCopyBufferBytes]);
    if (!buffer)
        return -1;
    const HFSPlusArrayItem& item = mExtents[index];
    std::uint32_t start = item.startBlock;
    std::uint32_t count = item.blockCount;
    std::uint64_t blockSize = BlockSize();
    // Blocks freed by earlier moves are written over only once the records
    // that left them are on the disk.
    if (mFreedEnd > mFreedStart && destination < mFreedEnd && std::uint64_t(destination) + count > mFreedStart) {
        if (!mDevice->flush()) {
            mOut.Line("FATALDISKERROR: MoveExtentData Write Failed");
            return -1;
        }
        mFreedStart = mFreedEnd = 0;
    }
    return CopyInPieces(start, destination, count, [&](std::uint32_t at, std::uint32_t chunk) {
        std::uint64_t bytes = std::uint64_t(chunk) * blockSize;
        if (ReadAt(BlockOffset(start + at), buffer.get(), bytes) != static_cast<long long>(bytes)) {
            mOut.Line("FATALDISKERROR: MoveExtentData Read Failed");
            return -1;
        }
        if (WriteAt(BlockOffset(destination + at), buffer.get(), bytes) < 0) {
            mOut.Line("FATALDISKERROR: MoveExtentData Write Failed");
            return -1;
        }
        return 0;
    });
}

int HFSPlus::CopyInPieces(std::uint32_t start, std::uint32_t destination, std::uint32_t count,
                          const std::function<int(std::uint32_t, std::uint32_t)>& piece)
{
    std::uint32_t fullChunk = static_cast<std::uint32_t>(kCopyBufferBytes / BlockSize());
    std::uint32_t chunk = fullChunk;
    std::uint32_t used = TotalBlocks() - mHeaders.header->freeBlocks.get();
    // A move to a higher start over its own blocks copies from the end back,
    // so that no block is overwritten before it has been read.
    bool backward = destination > start && destination < std::uint64_t(start) + count;
    std::uint32_t done = 0;
    while (done < count) {
        if (count < std::uint64_t(done) + chunk)
            chunk = count - done;
        std::uint32_t at = backward ? count - done - chunk : done;
        if (piece && piece(at, chunk) != 0)
            return -1;
        mRefreshCounter += chunk;
        if (mRefreshCounter > 2048 && chunk > 8192) {
            mOut.Line("PROGRESS,DefragToStart,%d,%d,%d,%d", Signed(start + at), Signed(destination + at), Signed(used),
                      Signed(chunk));
            mRefreshCounter = 0;
        }
        done += std::min(fullChunk, count - done);
    }
    mOut.Line("PROGRESS,DefragToStart,%d,%d,%d,%d", Signed(start), Signed(destination), Signed(used), Signed(chunk));
    return 0;
}

// Moves whose owner is a plain file's record can have their records written
// together after one flush. The volume's own files, the journal's and the
// extents of attributes are found through the header or other trees, and
// move on their own.
bool HFSPlus::StageableOwner(const HFSPlusArrayItem& item) const
{
    if (item.where == kWhereCatalog)
        return mJournalInfoBlock == 0 || (item.startBlock != mJournalInfoBlock && item.startBlock != mJournalBlock);
    return item.where == kWhereExtents && item.fileID != kCatalogFileID && item.fileID != kAttributesFileID &&
           item.fileID != kAllocationFileID;
}

int HFSPlus::UpdateBTreeExtent(std::uint32_t oldStart, std::uint32_t newStart, std::uint32_t newCount)
{
    long entries = mCatalogExtents.GetSize() - 1; // not the sentinel
    for (long i = 0; i < entries; ++i) {
        HFSPlusArrayItem& item = mCatalogExtents[i];
        if (item.startBlock == oldStart) {
            item.startBlock = newStart;
            item.blockCount = newCount;
            break;
        }
    }
    if (mCatalogTree)
        SyncTreeFork(*mCatalogTree);
    return 0;
}

HFSPlus::Tree* HFSPlus::OwnerTree(const HFSPlusArrayItem& item)
{
    Tree* tree = item.where == kWhereCatalog ? mCatalogTree.get()
                 : item.where == kWhereExtents ? mExtentsTree.get()
                                               : nullptr;
    if (tree)
        SyncTreeFork(*tree);
    return tree;
}

bool HFSPlus::OwnerReadable(const HFSPlusArrayItem& item)
{
    if (item.where != kWhereCatalog && item.where != kWhereExtents)
        return true;
    Tree* tree = OwnerTree(item);
    hfsplus::BTreeNode node;
    return tree && item.record >= 1 && tree->nodes.inspect(item.node, &node) && node.sound(item.record - 1) &&
           DescriptorAt(item, node.record(item.record - 1)) != 0;
}

int HFSPlus::WriteStagedOwners()
{
    for (Tree* tree : {mCatalogTree.get(), mExtentsTree.get()}) {
        if (tree && !tree->nodes.write()) {
            tree->nodes.discard();
            mOut.Line("FATALDISKERROR: The records of the moved extents could not be written.");
            return -1;
        }
    }
    return 0;
}

namespace {

// Sets the owner's descriptor in its tree's node cache: false, with the
// record as it was, when the record no longer holds it.
bool SetDescriptor(HFSPlus::Tree& tree, const HFSPlusArrayItem& item, std::uint32_t start, std::uint32_t count,
                   hfsplus::HFSPlusExtentDescriptor* old = nullptr)
{
    struct Edit {
        const HFSPlusArrayItem& item;
        hfsplus::HFSPlusExtentDescriptor descriptor;
        hfsplus::HFSPlusExtentDescriptor* old;
    } edit{item, {}, old};
    edit.descriptor.startBlock = start;
    edit.descriptor.blockCount = count;
    // One pointer caught, which the edit's std::function holds without an
    // allocation of its own (one change a move).
    Status changed = tree.nodes.editRecord(item.node, item.record - 1, [e = &edit](std::span<std::byte> record) {
        std::size_t at = DescriptorAt(e->item, record);
        if (at == 0)
            return Status::failure("the record no longer holds the extent");
        if (e->old != nullptr)
            *e->old = hfsplus::loadStruct<hfsplus::HFSPlusExtentDescriptor>(record, at);
        hfsplus::storeStruct(record, at, e->descriptor);
        return Status::success();
    });
    return static_cast<bool>(changed);
}

// Writes what the tree's cache holds: false, with the cache emptied, when
// it cannot be written.
bool WriteTree(HFSPlus::Tree& tree)
{
    if (tree.nodes.write())
        return true;
    tree.nodes.discard();
    return false;
}

} // namespace

int HFSPlus::RewriteOwner(const HFSPlusArrayItem& item, std::uint32_t index, std::uint32_t newStart,
                          std::uint32_t newCount, bool stage)
{
    HFSPlus& v = *this;
    bool rewritten = true;
    // A catalog or extents overflow record: changed in its node, which is
    // written at once unless the change may wait for WriteStagedOwners.
    Tree* tree = nullptr;
    hfsplus::HFSPlusExtentDescriptor old {};
    if (item.where == kWhereCatalog || item.where == kWhereExtents) {
        if (item.where == kWhereCatalog && item.fork == kDataFork)
            v.mOut.Line("datafork\n");
        tree = OwnerTree(item);
        rewritten = tree && item.record >= 1 && SetDescriptor(*tree, item, newStart, newCount, &old);
        if (rewritten && stage && StageableOwner(item))
            return 0;
        // An extent of the allocation file: its new place holds the whole
        // bitmap before the record sends readers there.
        bool allocation = rewritten && item.where == kWhereExtents && item.fileID == kAllocationFileID;
        if (allocation) {
            v.UpdateAllocationFileExtent(old.startBlock, newStart, newCount);
            rewritten = v.WriteVolBitmap() == 0;
        }
        rewritten = rewritten && WriteTree(*tree);
        if (!rewritten && tree)
            tree->nodes.discard(); // the record stays as the disk has it
        if (!rewritten && allocation)
            v.UpdateAllocationFileExtent(newStart, old.startBlock, item.blockCount);
    }
    switch (item.where) {
    case kWhereCatalog: {
        if (rewritten && v.mJournalInfoBlock != 0 &&
            (item.startBlock == v.mJournalInfoBlock || item.startBlock == v.mJournalBlock)) {
            // The journal and its information block are found through the
            // header and the information block: those move in the same step.
            if (item.startBlock == v.mJournalInfoBlock) {
                hfsplus::be32& field = v.mHeaders.header->journalInfoBlock;
                std::uint32_t saved = field;
                field = newStart;
                rewritten = v.WriteVolumeHeaders() == 0;
                if (!rewritten) {
                    field = saved;
                    v.WriteVolumeHeaders();
                } else {
                    v.mJournalInfoBlock = newStart;
                }
            } else {
                std::vector<std::uint8_t> block(kBlockBytes);
                rewritten = v.ReadAt(v.BlockOffset(v.mJournalInfoBlock), block.data(), kBlockBytes) ==
                            static_cast<long long>(kBlockBytes);
                if (rewritten) {
                    hfsplus::store64(std::as_writable_bytes(std::span(block)), kInfoOffset, std::uint64_t(newStart) * v.BlockSize());
                    rewritten = v.WriteAt(v.BlockOffset(v.mJournalInfoBlock), block.data(), kBlockBytes) >= 0;
                }
                if (rewritten)
                    v.mJournalBlock = newStart;
                else
                    v.mOut.Line("FATALDISKERROR: The journal information block could not be updated.");
            }
            if (!rewritten && SetDescriptor(*tree, item, old.startBlock, old.blockCount))
                (void)WriteTree(*tree); // the old record back, as far as the disk takes it
        }
        break;
    }
    case kWhereExtents: {
        if (rewritten && item.fileID == kCatalogFileID)
            v.UpdateBTreeExtent(old.startBlock, newStart, newCount);
        else if (rewritten && item.fileID == kAttributesFileID)
            v.UpdateAttributesFileExtent(old.startBlock, newStart, newCount);
        break;
    }
    case kWhereAllocationFile:
    case kWhereExtentsFile:
    case kWhereCatalogFile:
    case kWhereAttributesFile:
    case kWhereStartupFile: {
        hfsplus::HFSPlusExtentDescriptor& descriptor = v.HeaderFork(item.where).extents.extents[item.extentIndex];
        std::uint32_t current = descriptor.startBlock;
        std::uint32_t currentCount = descriptor.blockCount;
        if (item.where == kWhereCatalogFile) {
            v.mOut.Line("PROGRESS,Defrag,VHEADBlocks moved");
            v.UpdateBTreeExtent(current, newStart, newCount);
        } else if (item.where == kWhereAttributesFile) {
            v.UpdateAttributesFileExtent(current, newStart, newCount);
        }
        descriptor.startBlock = newStart;
        descriptor.blockCount = newCount;
        // The bitmap is in the allocation file: its new place holds the
        // whole of it before the header sends readers there.
        if (item.where == kWhereAllocationFile)
            rewritten = v.WriteVolBitmap() == 0;
        rewritten = rewritten && v.WriteVolumeHeaders() == 0;
        if (!rewritten) {
            descriptor.startBlock = current;
            descriptor.blockCount = currentCount;
            if (item.where == kWhereCatalogFile)
                v.UpdateBTreeExtent(newStart, current, currentCount);
            else if (item.where == kWhereAttributesFile)
                v.UpdateAttributesFileExtent(newStart, current, currentCount);
            v.WriteVolumeHeaders();
        }
        break;
    }
    case kWhereAttributes:
        return v.UpdateAttributeExtent(static_cast<long>(index), newStart, newCount) == 0 ? 0 : -1;
    default:
        break; // an owner this engine does not know: the bitmap and the table only
    }
    if (!rewritten) {
        v.mOut.Line("FATALDISKERROR: The record of extent %d could not be written; it stays at block %d.",
                    Signed(index), Signed(item.startBlock));
        return -1;
    }
    return 0;
}

long HFSPlus::FindExtentEntry(const HFSPlusArrayItem& owner, std::uint32_t start) const
{
    for (long i = 0; i < mExtents.GetSize(); ++i) {
        const HFSPlusArrayItem& e = mExtents[i];
        if (e.startBlock == start && e.where == owner.where && e.node == owner.node && e.record == owner.record &&
            e.extentIndex == owner.extentIndex && e.fork == owner.fork && e.fileID == owner.fileID)
            return i;
    }
    return -1;
}

// The entry moves to its sorted place: after every entry with an equal or
// smaller start, so that the sentinel stays last.
void HFSPlus::RepositionExtent(long index, std::uint32_t newStart, std::uint32_t newCount)
{
    HFSPlusArrayItem moved = mExtents[index];
    moved.startBlock = newStart;
    moved.blockCount = newCount;
    mExtents.RemoveAt(index);
    long at = 0;
    while (at < mExtents.GetSize() && mExtents[at].startBlock <= newStart)
        ++at;
    mExtents.InsertAt(at, moved);
}

// The old blocks are free once nothing points at them; they are written
// over only after a flush.
void HFSPlus::FreeMovedBlocks(const HFSPlusArrayItem& old, std::uint32_t newStart, std::uint32_t newCount)
{
    MarkMovedBlocksFree(old, newStart, newCount);
    WriteBitmapBlocks(old.startBlock, old.blockCount);
}

void HFSPlus::MarkMovedBlocksFree(const HFSPlusArrayItem& old, std::uint32_t newStart, std::uint32_t newCount)
{
    // Ranges, never block by block: a damaged extent's count may be near 2^32.
    std::uint64_t newEnd = std::uint64_t(newStart) + newCount;
    std::uint64_t oldEnd = std::uint64_t(old.startBlock) + old.blockCount;
    if (newCount == 0) {
        MarkBlocks(old.startBlock, oldEnd, false);
    } else {
        MarkBlocks(old.startBlock, std::min<std::uint64_t>(oldEnd, newStart), false);
        MarkBlocks(std::max<std::uint64_t>(old.startBlock, newEnd), oldEnd, false);
    }
    if (old.blockCount == 0)
        return;
    std::uint64_t end = std::uint64_t(old.startBlock) + old.blockCount;
    if (mFreedEnd == mFreedStart) {
        mFreedStart = old.startBlock;
        mFreedEnd = end;
    } else {
        mFreedStart = std::min<std::uint64_t>(mFreedStart, old.startBlock);
        mFreedEnd = std::max(mFreedEnd, end);
    }
}

int HFSPlus::WriteBitmapRuns(std::vector<std::pair<std::uint64_t, std::uint64_t>> runs)
{
    // Bits of 4096 blocks to a 512-byte sector of the bitmap.
    constexpr std::uint64_t kBlocksPerSector = kBlockBytes * 8;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sectors; // [first, last]
    for (const auto& [start, count] : runs) {
        if (count > 0)
            sectors.emplace_back(start / kBlocksPerSector, (start + count - 1) / kBlocksPerSector);
    }
    std::sort(sectors.begin(), sectors.end());
    for (std::size_t i = 0; i < sectors.size();) {
        std::uint64_t first = sectors[i].first;
        std::uint64_t last = sectors[i].second;
        for (++i; i < sectors.size() && sectors[i].first <= last + 1; ++i)
            last = std::max(last, sectors[i].second);
        std::uint64_t from = first * kBlockBytes;
        std::uint64_t to = (last + 1) * kBlockBytes;
        if (TransferBitmapBytes(true, from, to) != 0)
            return -1;
    }
    return 0;
}

int HFSPlus::UpdateExtent(std::uint32_t index, std::uint32_t newStart, std::uint32_t newCount)
{
    if (!mHeaders.header || index >= static_cast<std::uint64_t>(mExtents.GetSize())) {
        mOut.Line("FATALDISKERROR: UpdateExtent has no extent %d", Signed(index));
        return -1;
    }
    const HFSPlusArrayItem item = mExtents[index];
    mOut.Line("Progress,UpdateExtent,%d,%d,%d,%d,%d", Signed(index), Signed(newStart), Signed(newCount),
              Signed(item.startBlock), Signed(item.blockCount));
    if ((mHeaders.header->attributes.get() & hfsplus::kHFSVolumeJournaledMask) != 0 && !mJournalChecked && CheckJournal() != 0)
        return -1;
    auto unable = [&] {
        mOut.Line("FATALDISKERROR: Unable to find necessary information from the btree (%d,%d,%d)", Signed(index),
                  Signed(newStart), Signed(item.where));
        return -1;
    };
    if (item.extentIndex >= fork::kExtentCount && item.where <= kWhereAttributes)
        return unable();

    // The owner's record first: one that cannot be had re-points nothing.
    if (!OwnerReadable(item))
        return unable();

    // The new blocks are used on the disk, and a copy into them complete,
    // before anything points at them.
    std::uint64_t bitsEnd = std::min<std::uint64_t>(std::uint64_t(newStart) + newCount, BitmapBits());
    std::vector<std::byte> before;
    std::uint64_t firstByte = newStart / 8;
    if (newCount > 0 && newStart < bitsEnd) {
        const std::vector<std::byte>& bytes = mBitmap->bytes();
        before.assign(bytes.begin() + static_cast<std::ptrdiff_t>(firstByte),
                      bytes.begin() + static_cast<std::ptrdiff_t>((bitsEnd - 1) / 8 + 1));
    }
    auto restoreBits = [&] {
        if (!before.empty()) {
            std::copy(before.begin(), before.end(), mBitmap->writableBytes().begin() + static_cast<std::ptrdiff_t>(firstByte));
            WriteBitmapBlocks(newStart, newCount);
        }
    };
    MarkBlocks(newStart, std::uint64_t(newStart) + newCount, true);
    if (WriteBitmapBlocks(newStart, newCount) != 0) {
        restoreBits();
        return -1;
    }
    if (!mDevice->flush() || RewriteOwner(item, index, newStart, newCount) != 0) {
        restoreBits();
        return -1;
    }
    // The record is on the disk before its old blocks are free.
    if (mDevice->flush())
        FreeMovedBlocks(item, newStart, newCount);
    RepositionExtent(static_cast<long>(index), newStart, newCount);
    return 0;
}

} // namespace korvane::extentor
