// Moving one extent: copying its blocks to the new place, then re-pointing
// the bitmap, the record that owns the extent and the extent table.
//
// The order on the device is what keeps a user's data whole when a run is
// cut short at any moment: the copy and the new blocks' bits reach the disk
// before the record points at them, the record reaches the disk before the
// old blocks are freed, and nothing writes into the old blocks before that.
#include "HFSPlus.h"

#include "BigEndian.h"
#include "VolumeLayout.h"
#include "hfsplus/JournalFormat.h"
#include "hfsplus/VolumeFormat.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace korvane::extentor {

using namespace layout;

namespace {

constexpr std::uint64_t kCopyBufferBytes = 16u << 20;
constexpr unsigned kJournalInfoBlockField = offsetof(hfsplus::HFSPlusVolumeHeader, journalInfoBlock);
constexpr unsigned kInfoOffset = offsetof(hfsplus::JournalInfoBlock, offset);

int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

void PutU64(std::uint8_t* p, std::uint64_t v)
{
    PutU32(p, static_cast<std::uint32_t>(v >> 32));
    PutU32(p + 4, static_cast<std::uint32_t>(v));
}

} // namespace

int HFSPlus::MoveExtentData(std::uint32_t index, std::uint32_t destination)
{
    if (!mVolumeHeader || index >= static_cast<std::uint64_t>(mExtents.GetSize())) {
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
    std::uint32_t fullChunk = static_cast<std::uint32_t>(kCopyBufferBytes / blockSize);
    std::uint32_t chunk = fullChunk;
    std::uint32_t used = TotalBlocks() - Header32(vh::freeBlocks);
    // A move to a higher start over its own blocks copies from the end back,
    // so that no block is overwritten before it has been read.
    bool backward = destination > start && destination < std::uint64_t(start) + count;
    // Blocks freed by earlier moves are written over only once the records
    // that left them are on the disk.
    if (mFreedEnd > mFreedStart && destination < mFreedEnd && std::uint64_t(destination) + count > mFreedStart) {
        if (!mDevice->flush()) {
            mOut.Line("FATALDISKERROR: MoveExtentData Write Failed");
            return -1;
        }
        mFreedStart = mFreedEnd = 0;
    }
    std::uint32_t done = 0;
    while (done < count) {
        if (count < std::uint64_t(done) + chunk)
            chunk = count - done;
        std::uint32_t at = backward ? count - done - chunk : done;
        std::uint64_t bytes = std::uint64_t(chunk) * blockSize;
        if (ReadAt(BlockOffset(start + at), buffer.get(), bytes) != static_cast<long long>(bytes)) {
            mOut.Line("FATALDISKERROR: MoveExtentData Read Failed");
            return -1;
        }
        if (WriteAt(BlockOffset(destination + at), buffer.get(), bytes) < 0) {
            mOut.Line("FATALDISKERROR: MoveExtentData Write Failed");
            return -1;
        }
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
    return 0;
}

int HFSPlus::UpdateExtent(std::uint32_t index, std::uint32_t newStart, std::uint32_t newCount)
{
    if (!mVolumeHeader || index >= static_cast<std::uint64_t>(mExtents.GetSize())) {
        mOut.Line("FATALDISKERROR: UpdateExtent has no extent %d", Signed(index));
        return -1;
    }
    const HFSPlusArrayItem item = mExtents[index];
    mOut.Line("Progress,UpdateExtent,%d,%d,%d,%d,%d", Signed(index), Signed(newStart), Signed(newCount),
              Signed(item.startBlock), Signed(item.blockCount));
    if ((Header32(vh::attributes) & hfsplus::kHFSVolumeJournaledMask) != 0 && !mJournalChecked && CheckJournal() != 0)
        return -1;
    auto unable = [&] {
        mOut.Line("FATALDISKERROR: Unable to find necessary information from the btree (%d,%d,%d)", Signed(index),
                  Signed(newStart), Signed(item.where));
        return -1;
    };
    if (item.extentIndex >= fork::kExtentCount && item.where <= kWhereAttributes)
        return unable();

    // The owner's record first: one that cannot be had re-points nothing.
    std::unique_ptr<BTreeNode> node;
    std::unique_ptr<HFSPlusBTreeNodeRec> record;
    if (item.where == kWhereCatalog || item.where == kWhereExtents) {
        HFSPlusBTree* tree = item.where == kWhereCatalog ? mCatalogTree.get() : mExtentsTree.get();
        node = tree ? tree->ReadNode(item.node) : nullptr;
        record = node ? node->GetRecDataPtr(item.record) : nullptr;
        bool loaded = record && (item.where == kWhereCatalog
                                     ? record->GetHFSPlusCatalogFileRecord() == 0
                                     : record->GetHFSPlusExtentFileRecord() == 0 && record->GetHFSPlusExtentKey() == 0);
        if (!loaded)
            return unable();
    }

    // The new blocks are used on the disk, and a copy into them complete,
    // before anything points at them.
    std::uint64_t bitsEnd = std::min<std::uint64_t>(std::uint64_t(newStart) + newCount, mBitmapLength * 8);
    std::vector<std::uint8_t> before;
    std::uint64_t firstByte = newStart / 8;
    if (newCount > 0 && newStart < bitsEnd)
        before.assign(mBitmap.get() + firstByte, mBitmap.get() + (bitsEnd - 1) / 8 + 1);
    auto restoreBits = [&] {
        if (!before.empty()) {
            std::memcpy(mBitmap.get() + firstByte, before.data(), before.size());
            WriteBitmapBlocks(newStart, newCount);
        }
    };
    for (std::uint64_t b = newStart; b < std::uint64_t(newStart) + newCount; ++b)
        SetBitmapState(static_cast<unsigned long>(b), 1);
    if (WriteBitmapBlocks(newStart, newCount) != 0 || !mDevice->flush()) {
        restoreBits();
        return -1;
    }

    // The owner's descriptor.
    bool rewritten = true;
    switch (item.where) {
    case kWhereCatalog: {
        if (item.fork == kDataFork)
            mOut.Line("datafork\n");
        unsigned extents = item.fork == kDataFork ? catalog::dataExtents : catalog::resourceExtents;
        std::uint8_t* descriptor = record->mCatalogFile + extents + fork::kDescriptorBytes * item.extentIndex;
        std::uint8_t old[8];
        std::memcpy(old, descriptor, sizeof old);
        PutU32(descriptor, newStart);
        PutU32(descriptor + 4, newCount);
        record->SetHFSPlusCatalogFileRecord();
        rewritten = mCatalogTree->WriteNode(item.node) >= 0;
        if (rewritten && mJournalInfoBlock != 0 && (item.startBlock == mJournalInfoBlock || item.startBlock == mJournalBlock)) {
            // The journal and its information block are found through the
            // header and the information block: those move in the same step.
            bool info = item.startBlock == mJournalInfoBlock;
            if (info) {
                std::uint32_t saved = Header32(kJournalInfoBlockField);
                PutU32(mVolumeHeader.get() + kJournalInfoBlockField, newStart);
                rewritten = WriteVolumeHeaders() == 0;
                if (!rewritten) {
                    PutU32(mVolumeHeader.get() + kJournalInfoBlockField, saved);
                    WriteVolumeHeaders();
                } else {
                    mJournalInfoBlock = newStart;
                }
            } else {
                std::vector<std::uint8_t> block(kBlockBytes);
                rewritten = ReadAt(BlockOffset(mJournalInfoBlock), block.data(), kBlockBytes) ==
                            static_cast<long long>(kBlockBytes);
                if (rewritten) {
                    PutU64(block.data() + kInfoOffset, std::uint64_t(newStart) * BlockSize());
                    rewritten = WriteAt(BlockOffset(mJournalInfoBlock), block.data(), kBlockBytes) >= 0;
                }
                if (rewritten)
                    mJournalBlock = newStart;
                else
                    mOut.Line("FATALDISKERROR: The journal information block could not be updated.");
            }
            if (!rewritten) {
                std::memcpy(descriptor, old, sizeof old);
                record->SetHFSPlusCatalogFileRecord();
                mCatalogTree->WriteNode(item.node);
            }
        }
        break;
    }
    case kWhereExtents: {
        std::uint8_t* descriptor = record->mExtentRecord + fork::kDescriptorBytes * item.extentIndex;
        std::uint32_t fileID = GetU32(record->mExtentKey + extentkey::fileID);
        std::uint32_t current = GetU32(descriptor);
        PutU32(descriptor, newStart);
        PutU32(descriptor + 4, newCount);
        record->SetHFSPlusExtentFileRecord();
        rewritten = mExtentsTree->WriteNode(item.node) >= 0;
        if (rewritten && fileID == kCatalogFileID)
            UpdateBTreeExtent(current, newStart, newCount);
        else if (rewritten && fileID == kAttributesFileID)
            UpdateAttributesFileExtent(current, newStart, newCount);
        break;
    }
    case kWhereAllocationFile:
    case kWhereExtentsFile:
    case kWhereCatalogFile:
    case kWhereAttributesFile:
    case kWhereStartupFile: {
        unsigned offset = vh::ForkOffset(item.where) + fork::StartBlock(item.extentIndex);
        std::uint32_t current = Header32(offset);
        std::uint32_t currentCount = Header32(offset + 4);
        if (item.where == kWhereCatalogFile) {
            mOut.Line("PROGRESS,Defrag,VHEADBlocks moved");
            UpdateBTreeExtent(current, newStart, newCount);
        } else if (item.where == kWhereAttributesFile) {
            UpdateAttributesFileExtent(current, newStart, newCount);
        }
        PutU32(mVolumeHeader.get() + offset, newStart);
        PutU32(mVolumeHeader.get() + offset + 4, newCount);
        // The bitmap is in the allocation file: its new place holds the
        // whole of it before the header sends readers there.
        if (item.where == kWhereAllocationFile)
            rewritten = WriteVolBitmap() == 0;
        rewritten = rewritten && WriteVolumeHeaders() == 0;
        if (!rewritten) {
            PutU32(mVolumeHeader.get() + offset, current);
            PutU32(mVolumeHeader.get() + offset + 4, currentCount);
            if (item.where == kWhereCatalogFile)
                UpdateBTreeExtent(newStart, current, currentCount);
            else if (item.where == kWhereAttributesFile)
                UpdateAttributesFileExtent(newStart, current, currentCount);
            WriteVolumeHeaders();
        }
        break;
    }
    case kWhereAttributes:
        rewritten = UpdateAttributeExtent(static_cast<long>(index), newStart, newCount) == 0;
        break;
    default:
        break; // an owner this engine does not know: the bitmap and the table only
    }
    if (!rewritten) {
        if (item.where != kWhereAttributes)
            mOut.Line("FATALDISKERROR: The record of extent %d could not be written; it stays at block %d.",
                      Signed(index), Signed(item.startBlock));
        restoreBits();
        return -1;
    }

    // The old blocks are free once nothing points at them.
    std::uint64_t newEnd = std::uint64_t(newStart) + newCount;
    for (std::uint64_t b = item.startBlock; b < std::uint64_t(item.startBlock) + item.blockCount; ++b) {
        if (b < newStart || b >= newEnd)
            SetBitmapState(static_cast<unsigned long>(b), 0);
    }
    WriteBitmapBlocks(item.startBlock, item.blockCount);
    if (item.blockCount > 0) {
        std::uint64_t end = std::uint64_t(item.startBlock) + item.blockCount;
        if (mFreedEnd == mFreedStart) {
            mFreedStart = item.startBlock;
            mFreedEnd = end;
        } else {
            mFreedStart = std::min<std::uint64_t>(mFreedStart, item.startBlock);
            mFreedEnd = std::max(mFreedEnd, end);
        }
    }

    // The table stays sorted by start, the sentinel last.
    HFSPlusArrayItem moved = item;
    moved.startBlock = newStart;
    moved.blockCount = newCount;
    mExtents.RemoveAt(index);
    long at = 0;
    while (at < mExtents.GetSize() && mExtents[at].startBlock <= newStart)
        ++at;
    mExtents.InsertAt(at, moved);
    return 0;
}

} // namespace korvane::extentor
