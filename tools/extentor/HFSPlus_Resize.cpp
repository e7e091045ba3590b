// Changing the volume's block count in place: the header's counts, the
// allocation file sized to the new count, the bitmap rebuilt from the extent
// table, the alternate header at the new end. No file data moves, so a size
// that would cut off a used block is refused before anything is written.
#include "HFSPlus.h"

#include "BigEndian.h"
#include "VolumeLayout.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace korvane::extentor {

using namespace layout;

namespace {

constexpr unsigned kAllocationFork = vh::allocationFile;

int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

} // namespace

int HFSPlus::Resize(std::uint64_t* newSize)
{
    if (!mVolumeHeader || newSize == nullptr || mSectorsPerBlock == 0)
        return -1;
    std::uint64_t perBlock = mSectorsPerBlock;
    *newSize -= *newSize % perBlock;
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
    if (mEmbeddedStart + sectors > deviceSectors) {
        mOut.Line("FATALDISKERROR: The new size (%llu sectors) does not fit on the device (%llu sectors from the "
                  "volume's start).", sectors, static_cast<unsigned long long>(deviceSectors - mEmbeddedStart));
        return -1;
    }
    // Inside an HFS wrapper the volume lies in the wrapper's embedded
    // extent, which is left as it is: the volume cannot grow past it.
    if (mMDB) {
        const std::uint8_t* m = mMDB.get();
        std::uint64_t perWrapperBlock = GetU32(m + mdb::drAlBlkSiz) / kBlockBytes;
        std::uint64_t embedEnd = GetU16(m + mdb::drAlBlSt) +
                                 (std::uint64_t(GetU16(m + mdb::drEmbedStartBlock)) + GetU16(m + mdb::drEmbedBlockCount)) *
                                     perWrapperBlock;
        if (mEmbeddedStart + sectors > embedEnd) {
            mOut.Line("FATALDISKERROR: The new size (%llu sectors) is larger than the HFS wrapper around the volume "
                      "holds (%llu sectors).", sectors, static_cast<unsigned long long>(embedEnd - mEmbeddedStart));
            return -1;
        }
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
    std::uint64_t needed = (newTotal + 8 * blockSize - 1) / (8 * blockSize);
    std::uint32_t current = Header32(kAllocationFork + fork::totalBlocks);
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

    if (BeginChange() != 0)
        return -1;
    std::uint8_t saved[kBlockBytes];
    std::memcpy(saved, mVolumeHeader.get(), kBlockBytes);
    std::int64_t change = static_cast<std::int64_t>(newTotal) - static_cast<std::int64_t>(mTotalBlocks);
    if (change < 0)
        PutU32(mVolumeHeader.get() + vh::nextAllocation, 0);
    PutU32(mVolumeHeader.get() + vh::totalBlocks, static_cast<std::uint32_t>(newTotal));
    PutU32(mVolumeHeader.get() + vh::freeBlocks, static_cast<std::uint32_t>(Header32(vh::freeBlocks) + change));
    if (ResizeBitmap() != 0) {
        std::memcpy(mVolumeHeader.get(), saved, kBlockBytes);
        return -1;
    }
    WriteVolumeHeaders();
    return 0;
}

int HFSPlus::ResizeBitmap()
{
    std::uint64_t total = TotalBlocks();
    std::uint64_t blockSize = BlockSize();
    std::uint64_t needed = (total + 8 * blockSize - 1) / (8 * blockSize);
    std::uint64_t length = needed * blockSize;
    std::unique_ptr<std::uint8_t[]> bitmap(new (std::nothrow) std::uint8_t[length ? length : 1]());
    if (!bitmap)
        return -1;
    std::uint8_t* h = mVolumeHeader.get();
    std::uint32_t current = Header32(kAllocationFork + fork::totalBlocks);
    auto setSizes = [&](std::uint32_t blocks) {
        PutU32(h + kAllocationFork + fork::totalBlocks, blocks);
        PutU32(h + kAllocationFork + fork::logicalSize, 0);
        PutU32(h + kAllocationFork + fork::logicalSize + 4, static_cast<std::uint32_t>(blocks * blockSize));
        PutU32(h + kAllocationFork + fork::clumpSize, static_cast<std::uint32_t>(blocks * blockSize));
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

    if (needed > current) {
        std::uint32_t more = static_cast<std::uint32_t>(needed - current);
        for (unsigned k = 0; k + 1 < fork::kExtentCount; ++k) {
            if (ForkStart(kWhereAllocationFile, k) != 0)
                continue;
            std::uint32_t start = mTotalBlocks + 1;
            PutU32(h + kAllocationFork + fork::StartBlock(k), start);
            PutU32(h + kAllocationFork + fork::BlockCount(k), more);
            setSizes(current + more);
            PutU32(h + vh::freeBlocks, Header32(vh::freeBlocks) - more);
            HFSPlusArrayItem item;
            SetExtent(item, kAllocationFileID, start, more, kDataFork, k, 0, 0, kWhereAllocationFile, 0);
            mExtents.InsertAt(mExtents.GetSize() - 1, item);
            break;
        }
    } else {
        std::uint32_t release = static_cast<std::uint32_t>(current - needed);
        setSizes(static_cast<std::uint32_t>(needed));
        PutU32(h + vh::freeBlocks, Header32(vh::freeBlocks) + release);
        for (int k = fork::kExtentCount - 1; k >= 0 && release > 0; --k) {
            std::uint32_t start = ForkStart(kWhereAllocationFile, static_cast<unsigned>(k));
            std::uint32_t count = ForkCount(kWhereAllocationFile, static_cast<unsigned>(k));
            if (count == 0)
                continue;
            std::uint32_t take = std::min(count, release);
            release -= take;
            long entry = findEntry(start);
            if (take < count) {
                PutU32(h + kAllocationFork + fork::BlockCount(static_cast<unsigned>(k)), count - take);
                if (entry >= 0)
                    mExtents[entry].blockCount = count - take;
            } else {
                PutU32(h + kAllocationFork + fork::StartBlock(static_cast<unsigned>(k)), 0);
                PutU32(h + kAllocationFork + fork::BlockCount(static_cast<unsigned>(k)), 0);
                if (entry >= 0)
                    mExtents.RemoveAt(entry);
            }
        }
    }

    // The new bitmap, rebuilt from the extent table (the header blocks at
    // both ends and every extent; it tells the first free and last used
    // block), the header shown, and the bitmap written once more.
    mBitmap = std::move(bitmap);
    mBitmapLength = length;
    mZoomBitmap = mBitmap.get();
    mZoomLength = mBitmapLength;
    ReconstructBitmap();
    PrintVDB();
    WriteVolBitmap();
    return 0;
}

} // namespace korvane::extentor
