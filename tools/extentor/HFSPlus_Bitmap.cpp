// The allocation bitmap: reading and writing it, comparing it with the
// extent table, the free runs between extents and the zoomed bitmap.
#include "HFSPlus.h"

#include "VolumeLayout.h"
#include "hfsplus/VolumeReader.h"

#include <algorithm>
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

bool HFSPlus::BlockUsed(std::uint64_t block) const
{
    return (mBitmap[block / 8] & (0x80u >> (block % 8))) != 0;
}

std::uint64_t HFSPlus::FirstWithState(bool used, std::uint64_t from, std::uint64_t to) const
{
    std::uint64_t limit = std::min(to, BitmapBits());
    std::uint8_t skip = used ? 0x00 : 0xFF; // a byte without the bit looked for
    std::uint64_t b = from;
    while (b < limit) {
        if (b % 8 == 0 && limit - b >= 8 && mBitmap[b / 8] == skip) {
            b += 8;
            continue;
        }
        if (BlockUsed(b) == used)
            return b;
        ++b;
    }
    return to;
}

int HFSPlus::GetBitMap()
{
    mBitmap.reset();
    mZoomOwned.reset();
    mZoomBitmap = nullptr;
    mZoomLength = 0;
    mBitmapLength = Header64(vh::allocationFile + fork::logicalSize);
    // A bitmap longer than the device cannot be real; do not try to hold it.
    if (mBitmapLength > mDevice->size()) {
        mOut.Line("FATALDISKERROR: Invalid allocation file size found in the volume header (%lld).",
                  static_cast<long long>(mBitmapLength));
        mBitmapLength = 0;
        return -1;
    }
    mBitmap.reset(new (std::nothrow) std::uint8_t[mBitmapLength ? mBitmapLength : 1]());
    if (!mBitmap) {
        mOut.Line("FATALDISKERROR: Unable to get the volume bitmap.");
        mBitmapLength = 0;
        return -1;
    }
    FindAllocationOverflow();
    if (TransferBitmap(false) != 0)
        return -1;

    // The last blocks hold the alternate volume header and are left out.
    std::uint64_t totalBlocks = TotalBlocks();
    std::uint32_t tail = ReservedTailBlocks();
    std::uint64_t scanEnd = totalBlocks > tail ? totalBlocks - tail : 0;
    // Blocks beyond the end of the bitmap have no bit and count as free.
    std::uint64_t limit = std::min(scanEnd, BitmapBits());
    mLastUsed = 0;
    for (std::uint64_t byte = (limit + 7) / 8; byte-- > 0;) {
        if (mBitmap[byte] == 0)
            continue;
        for (std::uint64_t b = std::min(limit, byte * 8 + 8); b-- > byte * 8;) {
            if (BlockUsed(b)) {
                mLastUsed = static_cast<std::uint32_t>(b + 1);
                break;
            }
        }
        if (mLastUsed != 0)
            break;
    }
    std::uint64_t firstFree = FirstWithState(false, 0, limit);
    if (firstFree < limit)
        mFirstUnused = static_cast<std::uint32_t>(firstFree);
    else
        mFirstUnused = limit < scanEnd ? static_cast<std::uint32_t>(limit) : 0;

    mZoomBitmap = mBitmap.get();
    mZoomLength = mBitmapLength;
    mOut.Line("Extentor,GetBitMap,firstunusedblock,%d", Signed(mFirstUnused));
    mOut.Line("Extentor,GetBitMap,lastusedblock,%d", Signed(mLastUsed));
    return 0;
}

// The header's extents up to the first empty descriptor; when all eight
// are taken and they hold less than the fork's total, the rest are in the
// extents overflow tree. A tree that cannot tell leaves the header's
// extents, as a volume without overflow records has (the bits past them
// then read as free, and the bitmap analysis says so).
void HFSPlus::FindAllocationOverflow()
{
    mAllocationOverflow.clear();
    const hfsplus::HFSPlusVolumeHeader& header = *mHeaders.header;
    const hfsplus::HFSPlusForkData& allocation = header.allocationFile;
    std::uint64_t held = 0;
    for (const hfsplus::HFSPlusExtentDescriptor& e : allocation.extents.extents) {
        if (e.startBlock.get() == 0 || e.blockCount.get() == 0)
            return;
        held += e.blockCount.get();
    }
    if (held >= allocation.totalBlocks.get())
        return;
    hfsplus::ForkMap whole;
    hfsplus::VolumeReader reader = hfsplus::VolumeReader::over(*mDevice, header, mHeaders.embeddedStart * kBlockBytes);
    if (!reader.fork(allocation, kAllocationFileID, hfsplus::kHFSDataForkType, &whole))
        return;
    mAllocationOverflow.assign(whole.extents().begin() + fork::kExtentCount, whole.extents().end());
}

hfsplus::ForkMap HFSPlus::AllocationFork() const
{
    std::vector<hfsplus::BlockRun> runs;
    for (unsigned k = 0; k < fork::kExtentCount; ++k) {
        std::uint32_t start = ForkStart(kWhereAllocationFile, k);
        if (start == 0)
            break;
        runs.push_back({start, ForkCount(kWhereAllocationFile, k)});
    }
    if (runs.size() == fork::kExtentCount)
        runs.insert(runs.end(), mAllocationOverflow.begin(), mAllocationOverflow.end());
    return hfsplus::ForkMap(mHeaders.embeddedStart * kBlockBytes, BlockSize(), std::move(runs), mBitmapLength);
}

void HFSPlus::UpdateAllocationFileExtent(std::uint32_t oldStart, std::uint32_t newStart, std::uint32_t newCount)
{
    for (hfsplus::BlockRun& run : mAllocationOverflow) {
        if (run.start == oldStart) {
            run = {newStart, newCount};
            return;
        }
    }
}

// The bitmap lies in the allocation file's extents in file order; bytes
// past them are neither read nor written.
int HFSPlus::TransferBitmapBytes(bool write, std::uint64_t from, std::uint64_t to)
{
    hfsplus::ForkMap map = AllocationFork();
    to = std::min({to, mBitmapLength, map.allocatedBytes()});
    std::vector<hfsplus::ForkMap::Piece> pieces;
    if (from >= to || !map.pieces(from, static_cast<std::size_t>(to - from), &pieces))
        return 0;
    for (const hfsplus::ForkMap::Piece& piece : pieces) {
        long long done = write ? WriteAt(piece.deviceOffset, mBitmap.get() + piece.fileOffset, piece.length)
                               : ReadAt(piece.deviceOffset, mBitmap.get() + piece.fileOffset, piece.length);
        if (done != static_cast<long long>(piece.length)) {
            mOut.Line(write ? "FATALDISKERROR: Get Bitmap Write Failed (%lld)" : "FATALDISKERROR: Get Bitmap Read Failed (%lld)",
                      static_cast<long long>(piece.length));
            return -1;
        }
    }
    return 0;
}

int HFSPlus::TransferBitmap(bool write)
{
    return TransferBitmapBytes(write, 0, mBitmapLength);
}

int HFSPlus::WriteVolBitmap()
{
    if (!mBitmap || !mHeaders.header)
        return 0;
    if (TransferBitmap(true) != 0)
        return -1;
    if (!mDevice->flush()) {
        mOut.Line("FATALDISKERROR: WriteVolBitmap Flush Failed");
        return -1;
    }
    return 0;
}

int HFSPlus::GetBlankSpaces()
{
    mBlankSpaces.RemoveAll();
    if (!mHeaders.header)
        return 0;
    std::uint64_t totalBlocks = TotalBlocks();
    // Runs begin after the boot blocks and the volume header, and an extent
    // that lies inside an earlier one does not pull the end back.
    std::uint64_t end = ReservedHeadBlocks();
    for (const HFSPlusArrayItem& item : mExtents) {
        std::uint64_t start = std::min<std::uint64_t>(item.startBlock, totalBlocks);
        if (end < start) {
            HFSPlusArrayItem run;
            SetExtent(run, 0, static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(start - end), 0, 0, 0, 0, 0, 0);
            mBlankSpaces.Add(run);
        }
        end = std::max(end, std::uint64_t(item.startBlock) + item.blockCount);
    }
    return 0;
}

int HFSPlus::AnalyseBitmap()
{
    if (!mHeaders.header)
        return -1;
    bool mismatch = false;
    std::uint32_t used = 0;
    for (const HFSPlusArrayItem& item : mExtents) {
        used += item.blockCount;
        if (mismatch || !mBitmap)
            continue;
        std::uint64_t end = std::uint64_t(item.startBlock) + item.blockCount;
        std::uint64_t block = FirstWithState(false, item.startBlock, end);
        if (block < end) {
            mOut.Line("FATALDISKERROR: Volume bitmap shows block %d to be free but the catalog shows it to be used. "
                      "(%d,%d,%d)", Signed(static_cast<std::uint32_t>(block)), Signed(item.fileID),
                      Signed(item.startBlock), Signed(item.blockCount));
            mismatch = true;
        }
    }

    GetBlankSpaces();
    std::uint64_t totalBlocks = TotalBlocks();
    std::uint32_t tail = ReservedTailBlocks();
    std::uint64_t usable = totalBlocks > tail ? totalBlocks - tail : 0;
    std::uint32_t freeCount = 0;
    for (const HFSPlusArrayItem& run : mBlankSpaces) {
        // The alternate volume header's blocks lie in the last run; they are
        // neither free nor tested.
        std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(run.startBlock) + run.blockCount, usable);
        if (end > run.startBlock)
            freeCount += static_cast<std::uint32_t>(end - run.startBlock);
        if (mismatch || !mBitmap || end <= run.startBlock)
            continue;
        std::uint64_t block = FirstWithState(true, run.startBlock, end);
        if (block < end) {
            mOut.Line("FATALDISKERROR: Volume bitmap shows block %d to be used but the catalog shows it to be free. "
                      "(%d,%d,%d)", Signed(static_cast<std::uint32_t>(block)), Signed(run.fileID),
                      Signed(run.startBlock), Signed(run.blockCount));
            mismatch = true;
        }
    }

    std::uint32_t freeBlocks = Header32(vh::freeBlocks);
    if (freeCount != freeBlocks) {
        mOut.Line("FATALDISKERROR: Free block count does not agree with the catalog (%d/%d).", Signed(freeBlocks),
                  Signed(freeCount));
        mismatch = true;
    }
    mOut.Line("DATA,AnalyseBitmap,USEDBLOCKS,%d,FREEBLOCKS,%d,TOTALBLOCKS,%d", Signed(used), Signed(freeCount),
              Signed(static_cast<std::uint32_t>(totalBlocks)));
    return mismatch ? -1 : 0;
}

void HFSPlus::ZoomBitmap(long long factor)
{
    mZoomOwned.reset();
    mZoomBitmap = nullptr;
    mZoomLength = 0;
    if (factor < 1) {
        mOut.Line("FATALDISKERROR: Invalid zoom factor (%lld); it must be 1 or more.", factor);
        return;
    }
    std::uint64_t f = static_cast<std::uint64_t>(factor);
    std::uint64_t length = mBitmapLength / f + (mBitmapLength % f != 0 ? 1 : 0);
    mZoomOwned.reset(new (std::nothrow) std::uint8_t[length ? length : 1]());
    if (!mZoomOwned) {
        mOut.Line("ERROR,ZoomBitmap");
        return;
    }
    for (std::uint64_t byte = 0; byte < mBitmapLength; ++byte) {
        std::uint8_t value = mBitmap[byte];
        if (value == 0)
            continue;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((value & (0x80u >> bit)) == 0)
                continue;
            std::uint64_t zoomed = (byte * 8 + bit) / f;
            mZoomOwned[zoomed / 8] |= static_cast<std::uint8_t>(0x80u >> (zoomed % 8));
        }
    }
    mZoomBitmap = mZoomOwned.get();
    mZoomLength = length;
}

int HFSPlus::GetBitmapState(unsigned long block) const
{
    if (!mBitmap || block >= BitmapBits())
        return 1;
    return BlockUsed(block) ? 0 : 1;
}

int HFSPlus::GetBitmapStateSmall(unsigned long bit) const
{
    if (mZoomBitmap == nullptr || bit >= mZoomLength * 8)
        return 1;
    return (mZoomBitmap[bit / 8] & (0x80u >> (bit % 8))) != 0 ? 0 : 1;
}

int HFSPlus::SetBitmapState(unsigned long block, char value)
{
    if (!mBitmap || block >= BitmapBits())
        return 0;
    std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (block % 8));
    if (value != 0)
        mBitmap[block / 8] |= mask;
    else
        mBitmap[block / 8] &= static_cast<std::uint8_t>(~mask);
    return 0;
}

void HFSPlus::MarkBlocks(std::uint64_t from, std::uint64_t to, bool used)
{
    to = std::min(to, BitmapBits());
    if (!mBitmap || from >= to)
        return;
    std::uint8_t* bits = mBitmap.get();
    auto one = [&](std::uint64_t b) {
        std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (b % 8));
        bits[b / 8] = used ? static_cast<std::uint8_t>(bits[b / 8] | mask) : static_cast<std::uint8_t>(bits[b / 8] & ~mask);
    };
    std::uint64_t b = from;
    for (; b < to && b % 8 != 0; ++b)
        one(b);
    if (to - b >= 8) {
        std::uint64_t bytes = (to - b) / 8;
        std::memset(bits + b / 8, used ? 0xFF : 0x00, bytes);
        b += bytes * 8;
    }
    for (; b < to; ++b)
        one(b);
}

int HFSPlus::SetBitmapStateSmall(unsigned long bit, char value)
{
    if (mZoomBitmap == nullptr || bit >= mZoomLength * 8)
        return 0;
    std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
    if (value != 0)
        mZoomBitmap[bit / 8] |= mask;
    else
        mZoomBitmap[bit / 8] &= static_cast<std::uint8_t>(~mask);
    return 0;
}

} // namespace korvane::extentor
