// The allocation bitmap: reading and writing it, comparing it with the
// extent table, the free runs between extents and the zoomed bitmap.
#include "HFSPlus.h"

#include "VolumeLayout.h"
#include "hfsplus/VolumeReader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace korvane::extentor {

using namespace layout;

namespace {

int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

// The first block in [from, to) whose bit is `used`; `to` when none is.
// Blocks past the bitmap are not looked at.
std::uint64_t FirstWithState(const hfsplus::AllocationBitmap& bitmap, bool used, std::uint64_t from, std::uint64_t to)
{
    std::uint64_t limit = std::min<std::uint64_t>(to, bitmap.totalBlocks());
    if (from >= limit)
        return to;
    std::uint32_t end = static_cast<std::uint32_t>(limit);
    std::uint32_t b = bitmap.firstWithState(used, static_cast<std::uint32_t>(from), end);
    return b < end ? b : to;
}

} // namespace

bool HFSPlus::NewBitmap(std::uint64_t length, std::optional<hfsplus::AllocationBitmap>& out)
{
    // A bit for every bit of the bytes; no block number reaches 2^32 - 1.
    std::uint32_t bits = static_cast<std::uint32_t>(std::min<std::uint64_t>(length * 8, 0xFFFFFFFFu));
    try {
        out.emplace(bits, static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        out.reset();
        return false;
    }
    return true;
}

const hfsplus::AllocationBitmap* HFSPlus::Zoomed() const
{
    if (mZoomIsBitmap)
        return mBitmap ? &*mBitmap : nullptr;
    return mZoomOwned ? &*mZoomOwned : nullptr;
}

hfsplus::AllocationBitmap* HFSPlus::Zoomed()
{
    return const_cast<hfsplus::AllocationBitmap*>(std::as_const(*this).Zoomed());
}

int HFSPlus::GetBitMap()
{
    mBitmap.reset();
    mZoomOwned.reset();
    mZoomIsBitmap = false;
    std::uint64_t length = mHeaders.header->allocationFile.logicalSize.get();
    // A bitmap longer than the device cannot be real; do not try to hold it.
    if (length > mDevice->size()) {
        mOut.Line("FATALDISKERROR: Invalid allocation file size found in the volume header (%lld).",
                  static_cast<long long>(length));
        return -1;
    }
    if (!NewBitmap(length, mBitmap)) {
        mOut.Line("FATALDISKERROR: Unable to get the volume bitmap.");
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
    std::uint32_t limit = static_cast<std::uint32_t>(std::min(scanEnd, BitmapBits()));
    mLastUsed = mBitmap->usedEnd(limit);
    std::uint32_t firstFree = mBitmap->firstWithState(false, 0, limit);
    if (firstFree < limit)
        mFirstUnused = firstFree;
    else
        mFirstUnused = limit < scanEnd ? limit : 0;

    ZoomToBitmap();
    mOut.Line("Extentor,GetBitMap,firstunusedblock,%d", Signed(mFirstUnused));
    mOut.Line("Extentor,GetBitMap,lastusedblock,%d", Signed(mLastUsed));
    return 0;
}

// The header's extents up to the first empty descriptor; when all eight
// are taken and they hold less than the fork's total, the rest are in the
// extents overflow tree. A tree that cannot tell leaves the header's
// extents, as a volume without overflow records has (the bits past them
// then read as free, and the bitmap analysis says so).
std::vector<hfsplus::BlockRun> HFSPlus::AllocationRuns(device::Device& device, const hfsplus::HFSPlusVolumeHeader& header,
                                                       std::uint64_t volumeOffset)
{
    const hfsplus::HFSPlusForkData& allocation = header.allocationFile;
    std::vector<hfsplus::BlockRun> runs;
    std::uint64_t held = 0;
    bool full = true;
    for (const hfsplus::HFSPlusExtentDescriptor& e : allocation.extents.extents) {
        if (e.startBlock.get() == 0) {
            full = false;
            break;
        }
        runs.push_back({e.startBlock, e.blockCount});
        full = full && e.blockCount.get() != 0;
        held += e.blockCount.get();
    }
    if (!full || held >= allocation.totalBlocks.get())
        return runs;
    hfsplus::ForkMap whole;
    hfsplus::VolumeReader reader = hfsplus::VolumeReader::over(device, header, volumeOffset);
    if (!reader.fork(allocation, kAllocationFileID, hfsplus::kHFSDataForkType, &whole))
        return runs;
    return whole.extents();
}

void HFSPlus::FindAllocationOverflow()
{
    mAllocationOverflow.clear();
    std::vector<hfsplus::BlockRun> runs = AllocationRuns(*mDevice, *mHeaders.header, mHeaders.embeddedStart * kBlockBytes);
    if (runs.size() > fork::kExtentCount)
        mAllocationOverflow.assign(runs.begin() + fork::kExtentCount, runs.end());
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
    return hfsplus::ForkMap(mHeaders.embeddedStart * kBlockBytes, BlockSize(), std::move(runs), BitmapLength());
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
    if (!mBitmap)
        return 0;
    hfsplus::ForkMap map = AllocationFork();
    to = std::min({to, BitmapLength(), map.allocatedBytes()});
    std::vector<hfsplus::ForkMap::Piece> pieces;
    if (from >= to || !map.pieces(from, static_cast<std::size_t>(to - from), &pieces))
        return 0;
    std::span<std::byte> bytes = mBitmap->writableBytes();
    for (const hfsplus::ForkMap::Piece& piece : pieces) {
        std::byte* at = bytes.data() + piece.fileOffset;
        long long done = write ? WriteAt(piece.deviceOffset, at, piece.length) : ReadAt(piece.deviceOffset, at, piece.length);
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
    return TransferBitmapBytes(write, 0, BitmapLength());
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
    // that lies inside an earlier one does not pull the end back. The runs
    // are counted first, so that the table is allocated once.
    auto walk = [&](auto&& run) {
        std::uint64_t end = ReservedHeadBlocks();
        for (const HFSPlusArrayItem& item : mExtents) {
            std::uint64_t start = std::min<std::uint64_t>(item.startBlock, totalBlocks);
            if (end < start)
                run(end, start);
            end = std::max(end, std::uint64_t(item.startBlock) + item.blockCount);
        }
    };
    long runs = 0;
    walk([&](std::uint64_t, std::uint64_t) { ++runs; });
    (void)mBlankSpaces.Reserve(runs); // short of memory, Add grows it as it can
    walk([&](std::uint64_t from, std::uint64_t to) {
        HFSPlusArrayItem run;
        SetExtent(run, 0, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - from), 0, 0, 0, 0, 0, 0);
        mBlankSpaces.Add(run);
    });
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
        std::uint64_t block = FirstWithState(*mBitmap, false, item.startBlock, end);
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
        std::uint64_t block = FirstWithState(*mBitmap, true, run.startBlock, end);
        if (block < end) {
            mOut.Line("FATALDISKERROR: Volume bitmap shows block %d to be used but the catalog shows it to be free. "
                      "(%d,%d,%d)", Signed(static_cast<std::uint32_t>(block)), Signed(run.fileID),
                      Signed(run.startBlock), Signed(run.blockCount));
            mismatch = true;
        }
    }

    std::uint32_t freeBlocks = mHeaders.header->freeBlocks;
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
    mZoomIsBitmap = false;
    if (factor < 1) {
        mOut.Line("FATALDISKERROR: Invalid zoom factor (%lld); it must be 1 or more.", factor);
        return;
    }
    std::uint64_t f = static_cast<std::uint64_t>(factor);
    std::uint64_t bytes = BitmapLength();
    if (!NewBitmap(bytes / f + (bytes % f != 0 ? 1 : 0), mZoomOwned)) {
        mOut.Line("ERROR,ZoomBitmap");
        return;
    }
    // Each run of used blocks sets the bits of the zoomed blocks it touches.
    std::uint32_t bits = static_cast<std::uint32_t>(BitmapBits());
    for (std::uint32_t b = 0; mBitmap && b < bits;) {
        std::uint32_t start = mBitmap->firstWithState(true, b, bits);
        if (start >= bits)
            break;
        std::uint32_t end = mBitmap->firstWithState(false, start, bits);
        std::uint64_t first = start / f, last = (std::uint64_t(end) - 1) / f;
        mZoomOwned->set(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last - first + 1));
        b = end;
    }
}

// States as the front ends read them: 0 used, 1 free (a block past the
// bitmap among them).
int HFSPlus::GetBitmapState(unsigned long block) const
{
    if (block >= BitmapBits())
        return 1;
    return mBitmap->used(static_cast<std::uint32_t>(block)) ? 0 : 1;
}

int HFSPlus::GetBitmapStateSmall(unsigned long bit) const
{
    const hfsplus::AllocationBitmap* zoomed = Zoomed();
    if (zoomed == nullptr || bit >= zoomed->totalBlocks())
        return 1;
    return zoomed->used(static_cast<std::uint32_t>(bit)) ? 0 : 1;
}

int HFSPlus::SetBitmapState(unsigned long block, char value)
{
    if (block < BitmapBits())
        mBitmap->set(static_cast<std::uint32_t>(block), 1, value != 0);
    return 0;
}

void HFSPlus::MarkBlocks(std::uint64_t from, std::uint64_t to, bool used)
{
    to = std::min(to, BitmapBits());
    if (from < to)
        mBitmap->set(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - from), used);
}

int HFSPlus::SetBitmapStateSmall(unsigned long bit, char value)
{
    hfsplus::AllocationBitmap* zoomed = Zoomed();
    if (zoomed != nullptr && bit < zoomed->totalBlocks())
        zoomed->set(static_cast<std::uint32_t>(bit), 1, value != 0);
    return 0;
}

} // namespace korvane::extentor
