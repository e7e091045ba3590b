// Changing the volume's block count in place: the header's counts, the
// allocation file sized to the new count, the bitmap rebuilt from the extent
// table, the alternate header at the new end. No file data moves, so a size
// that would cut off a used block is refused before anything is written.
#include "HFSPlus.h"

#include "VolumeLayout.h"

#include <algorithm>
#include <numeric>
#include <cstring>
#include <new>

namespace korvane::extentor {

using namespace layout;

namespace {


int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

} // namespace

int HFSPlus::Resize(std::uint64_t* newSize)
{
    if (!mHeaders.header || newSize == nullptr || mSectorsPerBlock == 0)
        return -1;
    std::uint64_t perBlock = mSectorsPerBlock;
    // Inside an HFS wrapper the volume fills the wrapper's embedded extent:
    // a whole number of the wrapper's blocks as well.
    std::uint64_t perUnit = perBlock;
    if (mHeaders.wrapper) {
        std::uint64_t perWrapperBlock = mHeaders.wrapper->mdb.drAlBlkSiz.get() / kBlockBytes;
        if (perWrapperBlock > 0)
            perUnit = std::lcm(perBlock, perWrapperBlock);
    }
    *newSize -= *newSize % perUnit;
    std::uint64_t newTotal = *newSize / perBlock;
    unsigned long long sectors = *newSize;
    std::uint64_t blockSize = BlockSize();
    std::uint32_t head = ReservedHeadBlocks();
    std::uint32_t tail = ReservedTailBlocks();

    // Everything is checked before the first write.
    if (newTotal > 0xFFFFFFFFull) {
        mOut.Line("FATALDISKERROR: The new size (%llu sectors) is more blocks than an HFS+ volume can hold.", sectors);
        return -1;
    }
    if (newTotal < std::uint64_t(head) + tail + 1) {
        mOut.Line("FATALDISKERROR: The new size (%llu sectors) is too small for an HFS+ volume.", sectors);
        return -1;
    }
    std::uint64_t deviceSectors = mDevice->size() / kBlockBytes;
    if (mHeaders.embeddedStart + sectors > deviceSectors) {
        mOut.Line("FATALDISKERROR: The new size (%llu sectors) does not fit on the device (%llu sectors from the "
                  "volume's start).", sectors, static_cast<unsigned long long>(deviceSectors - mHeaders.embeddedStart));
        return -1;
    }
    // Inside an HFS wrapper the embedded extent follows the volume (the
    // plan below says whether the wrapper can).
    WrapperPlan wrapper;
    if (mHeaders.wrapper && PlanWrapperResize(newTotal, wrapper) != 0) {
        mOut.Line("FATALDISKERROR: The new size (%llu sectors) is larger than the HFS wrapper around the volume "
                  "holds.", sectors);
        return -1;
    }
    // The new alternate header's blocks and everything after them must be free.
    std::uint64_t keepEnd = newTotal - tail;
    std::uint64_t usedEnd = 0;
    for (long i = 0; i + 1 < mExtents.GetSize(); ++i) {
        const HFSPlusArrayItem& item = mExtents[i];
        if (item.blockCount > 0)
            usedEnd = std::max(usedEnd, std::uint64_t(item.startBlock) + item.blockCount);
    }
    std::uint64_t oldUsable = mTotalBlocks > tail ? mTotalBlocks - tail : 0;
    for (std::uint64_t b = keepEnd; b < oldUsable; ++b) {
        if (GetBitmapState(static_cast<unsigned long>(b)) == 0)
            usedEnd = std::max(usedEnd, b + 1);
    }
    if (usedEnd > keepEnd) {
        mOut.Line("FATALDISKERROR: The volume cannot shrink to %llu sectors: its used blocks end at block %d, and "
                  "the new end leaves room up to block %d; defragment the volume first.",
                  sectors, Signed(static_cast<std::uint32_t>(usedEnd)), Signed(static_cast<std::uint32_t>(keepEnd)));
        return -1;
    }
    // An allocation file that goes on past the header's eight extents is
    // resized only when its extents overflow records were read whole: else a
    // smaller bitmap would be cut from the header's extents, in the middle
    // of the file.
    const hfsplus::HFSPlusForkData& allocation = mHeaders.header->allocationFile;
    std::uint64_t inHeader = 0;
    bool headerFull = true;
    for (const hfsplus::HFSPlusExtentDescriptor& e : allocation.extents.extents) {
        headerFull = headerFull && e.startBlock.get() != 0 && e.blockCount.get() != 0;
        inHeader += e.blockCount.get();
    }
    if (headerFull && inHeader < allocation.totalBlocks.get() && mAllocationOverflow.empty()) {
        mOut.Line("FATALDISKERROR: The volume cannot be resized: the extents overflow records of its allocation file "
                  "cannot be read; repair the volume first.");
        return -1;
    }
    std::uint64_t needed = (newTotal + 8 * blockSize - 1) / (8 * blockSize);
    std::uint32_t current = allocation.totalBlocks;
    if (needed > current) {
        bool slot = false;
        for (unsigned k = 0; k < fork::kExtentCount - 1 && !slot; ++k)
            slot = ForkStart(kWhereAllocationFile, k) == 0;
        if (!slot) {
            mOut.Line("FATALDISKERROR: The volume cannot grow to %llu sectors: its allocation file has no free extent "
                      "for the larger bitmap.", sectors);
            return -1;
        }
        if (std::uint64_t(mTotalBlocks) + 1 + (needed - current) > keepEnd) {
            mOut.Line("FATALDISKERROR: The volume cannot grow to %llu sectors: its larger bitmap needs %d more blocks "
                      "after the old end; choose a larger size.", sectors, Signed(static_cast<std::uint32_t>(needed - current)));
            return -1;
        }
    }

    // The new free count follows from the old one, which must be the
    // bitmap's: a header that says otherwise would be carried into a count
    // that no volume can have.
    if (mBitmap) {
        std::uint64_t counted = 0;
        for (hfsplus::BlockRun run = mBitmap->nextFreeRun(0); run.count > 0 && run.start < mTotalBlocks;
             run = mBitmap->nextFreeRun(run.start + run.count))
            counted += std::min<std::uint64_t>(std::uint64_t(run.start) + run.count, mTotalBlocks) - run.start;
        if (counted != mHeaders.header->freeBlocks.get()) {
            mOut.Line("FATALDISKERROR: The volume header's free block count (%d) is not what its bitmap holds (%d); "
                      "repair the volume first.", Signed(mHeaders.header->freeBlocks.get()),
                      Signed(static_cast<std::uint32_t>(counted)));
            return -1;
        }
    }

    if (BeginChange() != 0)
        return -1;
    return CommitResize(newTotal, wrapper);
}

// The primary volume header is the one write that takes the volume from the
// old size to the new: before it, only blocks that are free under the old
// size are written (the alternate header at the new end, the bitmap's bits
// of blocks past the old end), so a run cut short there leaves the old
// volume; after it, only what the new size frees (the old alternate header,
// and the bitmap's bits of the blocks that held it or the released part of
// the allocation file), so a run cut short there leaves the new volume with
// at most those blocks still marked used, which the bitmap rebuild frees.
int HFSPlus::CommitResize(std::uint64_t newTotal, const WrapperPlan& wrapper)
{
    const hfsplus::HFSPlusVolumeHeader saved = *mHeaders.header;
    // The old bitmap, kept whole for a run that stops before its commit.
    const bool hadBitmap = mBitmap.has_value();
    hfsplus::AllocationBitmap savedBitmap;
    if (hadBitmap)
        savedBitmap = std::move(*mBitmap);
    mBitmap.reset();
    HFSExtentArray savedExtents;
    for (const HFSPlusArrayItem& item : mExtents)
        savedExtents.Add(item);
    auto restore = [&] {
        mHeaders.header = saved;
        if (hadBitmap)
            mBitmap = std::move(savedBitmap);
        else
            mBitmap.reset();
        ZoomToBitmap();
        mExtents.RemoveAll();
        for (const HFSPlusArrayItem& item : savedExtents)
            mExtents.Add(item);
    };
    // A copy of the old bitmap keeps ResizeBitmap's buffer apart from it.
    if (!NewBitmap(hadBitmap ? savedBitmap.bytes().size() : 0, mBitmap)) {
        restore();
        return -1;
    }
    if (hadBitmap)
        *mBitmap = savedBitmap;

    std::uint32_t oldTotal = mTotalBlocks;
    std::uint32_t tail = ReservedTailBlocks();
    const hfsplus::AlternateHeaderPlaces oldPlaces = mHeaders.Places(oldTotal);
    std::int64_t change = static_cast<std::int64_t>(newTotal) - static_cast<std::int64_t>(oldTotal);
    hfsplus::HFSPlusVolumeHeader& h = *mHeaders.header;
    if (change < 0)
        h.nextAllocation = 0;
    h.totalBlocks = static_cast<std::uint32_t>(newTotal);
    h.freeBlocks = static_cast<std::uint32_t>(h.freeBlocks.get() + change);
    if (ResizeBitmap() != 0) {
        restore();
        return -1;
    }
    const hfsplus::AlternateHeaderPlaces newPlaces = mHeaders.Places(static_cast<std::uint32_t>(newTotal));
    const bool samePlace = newPlaces.diskEnd == oldPlaces.diskEnd;
    bool grow = newTotal > oldTotal;
    auto failed = [&](const char* what) {
        mOut.Line("FATALDISKERROR: The resize stopped before the new size was written: %s; the volume keeps its "
                  "old size.", what);
        restore();
        return -1;
    };

    // 1. What the new size needs. A grow's bitmap keeps the old alternate
    // header's blocks marked for now: the old volume reads the same bits.
    if (grow) {
        MarkBlocks(oldTotal - tail, oldTotal, true);
        if (TransferBitmap(true) != 0)
            return failed("the bitmap could not be written");
        MarkBlocks(oldTotal - tail, oldTotal, false);
    }
    if (!samePlace && !mHeaders.WriteAlternate())
        return failed("the alternate volume header could not be written");
    // A larger embedded extent takes wrapper blocks after the old one, which
    // nothing else uses: it goes before the volume's commit.
    if (wrapper.grow && WriteWrapperPlan(wrapper) != 0)
        return failed("the HFS wrapper could not be written");
    if (!mDevice->flush())
        return failed("the device could not be flushed");

    // 2. The commit.
    if (VolumeHeaders::WriteFault fault = mHeaders.WritePrimary(); fault != VolumeHeaders::WriteFault::None) {
        if (fault != VolumeHeaders::WriteFault::Flush)
            return failed("the volume header could not be written");
        mOut.Line("FATALDISKERROR: WriteVolumeHeaders First Write Failed");
        return -1;
    }

    // 3. What only the new size frees. No copy of the old header stays
    // behind to be taken for the volume's.
    int result = 0;
    if (samePlace && !mHeaders.WriteAlternate()) {
        mOut.Line("FATALDISKERROR: WriteVolumeHeaders Second Write Failed");
        result = -1;
    }
    for (std::uint64_t old : {oldPlaces.diskEnd, oldPlaces.blockEnd}) {
        bool current = old == newPlaces.diskEnd || old == newPlaces.blockEnd;
        if (!current && mHeaders.HoldsHeader(old) && !mHeaders.EraseCopy(old)) {
            mOut.Line("FATALDISKERROR: The old alternate volume header (sector %lld) could not be erased.",
                      static_cast<long long>(old / kBlockBytes));
            result = -1;
        }
    }
    if ((grow ? WriteBitmapBlocks(oldTotal - tail, tail) : TransferBitmap(true)) != 0)
        result = -1;
    // A smaller embedded extent gives the wrapper back blocks the old
    // volume held: only after the volume's commit.
    if (!wrapper.grow && WriteWrapperPlan(wrapper) != 0)
        result = -1;
    if (!mDevice->flush())
        result = -1;
    return result;
}

int HFSPlus::ResizeBitmap()
{
    std::uint64_t total = TotalBlocks();
    std::uint64_t blockSize = BlockSize();
    std::uint64_t needed = (total + 8 * blockSize - 1) / (8 * blockSize);
    hfsplus::HFSPlusVolumeHeader& header = *mHeaders.header;
    hfsplus::HFSPlusForkData& allocation = header.allocationFile;
    auto& descriptors = allocation.extents.extents;
    std::uint32_t current = allocation.totalBlocks;
    // An allocation file whose last extents are in the extents overflow
    // tree keeps its blocks: a bitmap longer than the volume needs is a
    // valid one, its bits past the last block clear. (Resize refuses to grow
    // such a file.)
    bool keep = !mAllocationOverflow.empty() && needed <= current;
    std::uint64_t length = (keep ? current : needed) * blockSize;
    std::optional<hfsplus::AllocationBitmap> bitmap;
    if (!NewBitmap(length, bitmap))
        return -1;
    auto setSizes = [&](std::uint32_t blocks) {
        allocation.totalBlocks = blocks;
        allocation.logicalSize = blocks * blockSize;
        allocation.clumpSize = static_cast<std::uint32_t>(blocks * blockSize);
    };
    auto findEntry = [&](std::uint32_t start) -> long {
        for (long i = 0; i + 1 < mExtents.GetSize(); ++i) {
            if (mExtents[i].where == kWhereAllocationFile && mExtents[i].startBlock == start)
                return i;
        }
        return -1;
    };
    // The sentinel stays at the volume's end.
    if (mExtents.GetSize() > 0)
        mExtents[mExtents.GetSize() - 1].startBlock = static_cast<std::uint32_t>(total);

    if (keep) {
        setSizes(current);
    } else if (needed > current) {
        // The larger part goes into the first empty descriptor (Resize has
        // made sure one of the first seven is), just past the old end.
        std::uint32_t more = static_cast<std::uint32_t>(needed - current);
        for (unsigned k = 0; k + 1 < fork::kExtentCount; ++k) {
            if (descriptors[k].startBlock.get() != 0)
                continue;
            std::uint32_t start = mTotalBlocks + 1;
            descriptors[k].startBlock = start;
            descriptors[k].blockCount = more;
            setSizes(current + more);
            header.freeBlocks = header.freeBlocks.get() - more;
            HFSPlusArrayItem item;
            SetExtent(item, kAllocationFileID, start, more, kDataFork, k, 0, 0, kWhereAllocationFile, 0);
            mExtents.InsertAt(mExtents.GetSize() - 1, item);
            break;
        }
    } else {
        // What the smaller bitmap does not need comes off the last extents.
        std::uint32_t release = static_cast<std::uint32_t>(current - needed);
        setSizes(static_cast<std::uint32_t>(needed));
        header.freeBlocks = header.freeBlocks.get() + release;
        for (int k = fork::kExtentCount - 1; k >= 0 && release > 0; --k) {
            hfsplus::HFSPlusExtentDescriptor& d = descriptors[static_cast<unsigned>(k)];
            std::uint32_t start = d.startBlock;
            std::uint32_t count = d.blockCount;
            if (count == 0)
                continue;
            std::uint32_t take = std::min(count, release);
            release -= take;
            long entry = findEntry(start);
            if (take < count) {
                d.blockCount = count - take;
                if (entry >= 0)
                    mExtents[entry].blockCount = count - take;
            } else {
                d.startBlock = 0;
                d.blockCount = 0;
                if (entry >= 0)
                    mExtents.RemoveAt(entry);
            }
        }
    }

    // The new bitmap, rebuilt in memory from the extent table (the header
    // blocks at both ends and every extent; it tells the first free and last
    // used block), and the header shown. Resize writes them in its order.
    mBitmap = std::move(bitmap);
    ZoomToBitmap();
    if (RebuildBitmapInMemory() != 0)
        return -1;
    PrintVDB();
    return 0;
}

} // namespace korvane::extentor
