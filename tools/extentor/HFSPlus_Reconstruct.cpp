// Rebuilding the volume's own bookkeeping from what its B-trees say: the
// volume header's state fields, extents that overlap or reach the end of the
// volume, and the allocation bitmap with the free block count.
//
// Nothing here trusts a partial picture: a rebuild needs the extent table of
// a walk that reached the end of every tree, since a block that the table
// lacks would be handed out as free. An extent that must go elsewhere takes
// its data with it, or stays where it is.
#include "HFSPlus.h"

#include "VolumeLayout.h"
#include "hfsplus/VolumeFormat.h"

#include <algorithm>
#include <cstring>

namespace korvane::extentor {

using namespace layout;

namespace {

int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

bool IsSentinel(const HFSPlusArrayItem& item, std::uint32_t totalBlocks)
{
    return item.fileID == 0 && item.where == 0 && item.node == 0 && item.record == 0 &&
           item.startBlock == totalBlocks && item.blockCount == 0;
}

bool RefuseIncomplete(HFSPlus& volume, const char* what)
{
    if (volume.mExtentsComplete)
        return false;
    volume.mOut.Line("FATALDISKERROR: The volume's B-trees could not be read to their end, so %s is not rebuilt; "
                     "nothing was changed.", what);
    return true;
}

// The first block past the blocks that files may use: the alternate volume
// header (and with small blocks the reserved block after it) lies beyond.
std::uint32_t UsableEnd(const HFSPlus& volume)
{
    std::uint32_t total = volume.TotalBlocks();
    std::uint32_t tail = volume.ReservedTailBlocks();
    return total > tail ? total - tail : 0;
}

// The free blocks as the verify step counts them: the runs between extents,
// without the reserved blocks at the end.
std::uint32_t CountFree(HFSPlus& volume)
{
    volume.GetBlankSpaces();
    std::uint64_t usable = UsableEnd(volume);
    std::uint64_t free = 0;
    for (const HFSPlusArrayItem& run : volume.mBlankSpaces) {
        std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(run.startBlock) + run.blockCount, usable);
        if (end > run.startBlock)
            free += end - run.startBlock;
    }
    return static_cast<std::uint32_t>(free);
}

} // namespace

int HFSPlus::ReconstructVolumeHeader()
{
    if (!mHeaders.header)
        return 0;
    MendHeaderFields();
    WriteVolumeHeaders();
    return 0;
}

void HFSPlus::MendHeaderFields()
{
    if (!mHeaders.header)
        return;
    hfsplus::HFSPlusVolumeHeader& h = *mHeaders.header;
    h.nextAllocation = 0;
    std::uint32_t attributes = h.attributes.get() | hfsplus::kHFSVolumeUnmountedMask;
    attributes &= 0xFFFFu & ~static_cast<std::uint32_t>(hfsplus::kHFSBootVolumeInconsistentMask);
    h.attributes = attributes;
    // The version that goes with the signature: 4 for HFS+, 5 for HFSX
    // (checkers know no other).
    h.version = h.signature.get() == hfsplus::kHFSXSigWord ? hfsplus::kHFSXVersion : hfsplus::kHFSPlusVersion;
    if (h.modifyDate.get() < h.createDate.get())
        h.modifyDate = h.createDate.get();
}

std::uint32_t HFSPlus::GetEmptySlot(std::uint32_t count) const
{
    // Runs are taken as far as files may use them: the reserved blocks at
    // the end of the last run are not part of it.
    std::uint64_t usable = UsableEnd(*this);
    std::uint32_t best = 0;
    std::uint64_t bestSize = 0;
    for (const HFSPlusArrayItem& run : mBlankSpaces) {
        std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(run.startBlock) + run.blockCount, usable);
        std::uint64_t size = end > run.startBlock ? end - run.startBlock : 0;
        if (size > count && (bestSize == 0 || size < bestSize)) {
            best = run.startBlock;
            bestSize = size;
        }
    }
    return best;
}

namespace {

// Gives extent index a place of its own in free space, its blocks copied
// there first; a trial (dry) only checks that it can and moves its table
// entry. False after a line that says why it stays where it is.
bool Relocate(HFSPlus& volume, long index, const char* why, bool dry)
{
    HFSPlusArrayItem item = volume.mExtents[index];
    std::uint32_t slot = volume.GetEmptySlot(item.blockCount);
    if (slot == 0) {
        volume.mOut.Line("FATALDISKERROR: No free space for the %d blocks at block %d of file %d, which %s; the "
                         "extents map repair stops here.", Signed(item.blockCount), Signed(item.startBlock),
                         Signed(item.fileID), why);
        return false;
    }
    if (dry) {
        if ((item.extentIndex >= fork::kExtentCount && item.where <= kWhereAttributes) || !volume.OwnerReadable(item)) {
            volume.mOut.Line("FATALDISKERROR: The record of the extent at block %d of file %d cannot be read, so it "
                             "cannot be moved; the extents map repair stops here.", Signed(item.startBlock),
                             Signed(item.fileID));
            return false;
        }
        volume.RepositionExtent(index, slot, item.blockCount);
        return true;
    }
    if (volume.MoveExtentData(static_cast<std::uint32_t>(index), slot) != 0) {
        volume.mOut.Line("FATALDISKERROR: The blocks at block %d of file %d could not be copied; the extents map "
                         "repair stops here.", Signed(item.startBlock), Signed(item.fileID));
        return false;
    }
    if (volume.UpdateExtent(static_cast<std::uint32_t>(index), slot, item.blockCount) != 0) {
        volume.mOut.Line("FATALDISKERROR: The record of the extent at block %d of file %d could not be rewritten; "
                         "the extents map repair stops here.", Signed(item.startBlock), Signed(item.fileID));
        return false;
    }
    return true;
}

} // namespace

int HFSPlus::ReconstructExtentsMap()
{
    if (!mHeaders.header || RefuseIncomplete(*this, "the extents map"))
        return -1;
    // The whole repair is tried on the tables first; a step that cannot be
    // made stops it before anything is written.
    if (TryExtentsMap(false) != 0)
        return -1;
    return MendExtentsMap(false);
}

int HFSPlus::CheckRebuild()
{
    if (!mHeaders.header || RefuseIncomplete(*this, "the volume"))
        return -1;
    if (BitmapLength() == 0) {
        mOut.Line("FATALDISKERROR: The allocation file could not be read, so the allocation bitmap is not rebuilt; "
                  "nothing was changed.");
        return -1;
    }
    if (TryExtentsMap(true) != 0) {
        mOut.Line("FATALDISKERROR: The volume is not repaired; nothing was changed.");
        return -1;
    }
    return 0;
}

int HFSPlus::TryExtentsMap(bool withTotals)
{
    HFSExtentArray extents;
    if (extents.Copy(mExtents) != 0) {
        mOut.Line("FATALDISKERROR: Out of memory for the extents map repair; nothing was changed.");
        return -1;
    }
    const std::vector<ForkClaim> claims = mForkClaims;
    int tried = MendExtentsMap(true);
    if (tried == 0 && withTotals && CheckForkTotals() != 0) {
        mOut.Line("FATALDISKERROR: The allocation bitmap is not rebuilt, since it would free blocks that a file may "
                  "still use; nothing was changed.");
        tried = -1;
    }
    mForkClaims = claims;
    if (mExtents.Copy(extents) != 0)
        return -1;
    GetBlankSpaces();
    return tried;
}

int HFSPlus::MendExtentsMap(bool dry)
{
    std::uint32_t total = TotalBlocks();
    std::uint32_t usable = UsableEnd(*this);
    std::uint32_t head = ReservedHeadBlocks();
    // Every pass mends one extent for good (moved into free space, shortened
    // or parked), so there are at most as many passes as extents.
    long passesLeft = 2 * mExtents.GetSize() + 2;
    bool changed = true;
    while (changed) {
        changed = false;
        if (passesLeft-- <= 0) {
            mOut.Line("FATALDISKERROR: The extents map repair does not settle; it stops here.");
            return -1;
        }
        GetBlankSpaces();
        std::uint64_t end = 0;
        long endIndex = -1;
        for (long i = 0; i < mExtents.GetSize() && !changed; ++i) {
            HFSPlusArrayItem& item = mExtents[i];
            if (IsSentinel(item, total))
                continue;
            // An extent of no blocks owns none: it overlaps nothing, and its
            // descriptor is left as it is.
            if (item.blockCount == 0)
                continue;
            std::uint64_t itemEnd = std::uint64_t(item.startBlock) + item.blockCount;
            if (item.startBlock < head && item.blockCount > 0) {
                // Over the boot blocks and the volume header, which every
                // header write rewrites: the file's blocks go elsewhere.
                if (!Relocate(*this, i, "lie over the volume header", dry))
                    return -1;
                changed = true;
            } else if (endIndex >= 0 && item.startBlock < end) {
                // The earlier extent moves; when there is no room for it, the
                // later one may fit.
                long move = GetEmptySlot(mExtents[endIndex].blockCount) == 0 && GetEmptySlot(item.blockCount) != 0
                                ? i
                                : endIndex;
                if (!Relocate(*this, move, "overlap another file's", dry))
                    return -1;
                changed = true;
            } else if (itemEnd > usable) {
                if (itemEnd <= total) {
                    // Inside the volume, over the alternate volume header:
                    // the data is still there, so it moves with the extent.
                    if (!Relocate(*this, i, "lie over the alternate volume header", dry))
                        return -1;
                } else {
                    // Past the end of the volume: the blocks beyond it do not
                    // exist, only the part before the end can be kept, and
                    // the fork's totals lose the rest with it.
                    std::uint32_t count = item.startBlock < usable ? usable - item.startBlock : 0;
                    std::uint32_t start = count > 0 ? item.startBlock : 0;
                    std::uint32_t fileID = item.fileID, oldCount = item.blockCount;
                    if (CutExtent(i, count, dry) != 0)
                        return -1;
                    if (!dry)
                        mOut.Line("Extentor,ReconstructExtentsMap,Shortened,%d,%d,%d,%d", Signed(fileID),
                                  Signed(start), Signed(oldCount), Signed(mExtents[i].blockCount));
                }
                changed = true;
            }
            if (itemEnd > end) {
                end = itemEnd;
                endIndex = i;
            }
        }
        if (changed)
            mExtents.sedgesort(mExtents.GetSize());
    }
    return 0;
}

int HFSPlus::ReconstructBitmap()
{
    if (RebuildBitmapInMemory() != 0)
        return -1;
    if (WriteVolBitmap() != 0)
        return -1;

    // The header's free count follows the rebuilt bitmap; the header goes
    // out with the rest of a repair's fields.
    mHeaders.header->freeBlocks = CountFree(*this);
    return WriteVolumeHeaders();
}

int HFSPlus::RebuildBitmapInMemory()
{
    if (!mHeaders.header || RefuseIncomplete(*this, "the allocation bitmap"))
        return -1;
    if (BitmapLength() == 0) {
        mOut.Line("FATALDISKERROR: The allocation file could not be read, so the allocation bitmap is not rebuilt.");
        return -1;
    }
    if (CheckForkTotals() != 0) {
        mOut.Line("FATALDISKERROR: The allocation bitmap is not rebuilt, since it would free blocks that a file may "
                  "still use; nothing was changed.");
        return -1;
    }
    std::uint32_t total = TotalBlocks();
    std::span<std::byte> bits = mBitmap->writableBytes();
    std::fill(bits.begin(), bits.end(), std::byte(0));
    // The boot blocks and primary volume header, the alternate volume header.
    MarkBlocks(0, std::min(total, ReservedHeadBlocks()), true);
    MarkBlocks(UsableEnd(*this), total, true);
    for (const HFSPlusArrayItem& item : mExtents) {
        if (IsSentinel(item, total) || item.startBlock >= total)
            continue;
        MarkBlocks(item.startBlock, std::min<std::uint64_t>(std::uint64_t(item.startBlock) + item.blockCount, total), true);
    }

    std::uint32_t scanEnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(UsableEnd(*this), BitmapBits()));
    mLastUsed = mBitmap->usedEnd(scanEnd);
    std::uint32_t firstFree = mBitmap->firstWithState(false, 0, scanEnd);
    if (firstFree < scanEnd)
        mFirstUnused = firstFree;
    mOut.Line("Extentor,GetBitMap,firstunusedblock,%d", Signed(mFirstUnused));
    mOut.Line("Extentor,GetBitMap,lastusedblock,%d", Signed(mLastUsed));
    return 0;
}

int HFSPlus::CutExtent(long index, std::uint32_t count, bool dry)
{
    const HFSPlusArrayItem item = mExtents[index];
    auto refuse = [&](const char* why) {
        mOut.Line("FATALDISKERROR: The extent at block %d of file %d reaches past the end of the volume and cannot be "
                  "cut, since %s; the extents map repair stops here.", Signed(item.startBlock), Signed(item.fileID),
                  why);
        return -1;
    };
    // The fork's totals are in the same record only for a catalog file
    // record's own descriptors.
    if (item.where != kWhereCatalog || item.extentIndex >= fork::kExtentCount)
        return refuse("the totals of its fork are not in the record that holds it");
    Tree* tree = OwnerTree(item);
    if (tree == nullptr || item.record < 1)
        return refuse("its record cannot be read");
    const std::uint64_t blockSize = BlockSize();
    auto overflow = mOverflowHeld.find(std::uint64_t(item.fileID) << 8 | item.fork);
    const std::uint64_t elsewhere = overflow != mOverflowHeld.end() ? overflow->second : 0;
    std::uint32_t kept = count;
    std::uint64_t lost = 0; // blocks the fork's total loses
    Status edited = tree->nodes.editRecord(item.node, item.record - 1, [&](std::span<std::byte> record) {
        std::size_t at = DescriptorOffset(item, record);
        if (at == 0)
            return Status::failure("its record no longer holds it");
        std::size_t forkAt = at - fork::kDescriptorBytes * item.extentIndex - fork::extents;
        auto data = hfsplus::loadStruct<hfsplus::HFSPlusForkData>(record, forkAt);
        // A count that its fork's total does not back is damage of its
        // own: the extent keeps what the total leaves it, when that fits.
        std::uint64_t others = elsewhere;
        for (unsigned k = 0; k < fork::kExtentCount; ++k)
            others += k != item.extentIndex ? data.extents.extents[k].blockCount.get() : 0;
        std::uint64_t total = data.totalBlocks.get();
        std::uint64_t backed = total > others ? total - others : 0;
        if (backed <= count)
            kept = static_cast<std::uint32_t>(backed);
        else
            lost = backed - count;
        // A descriptor taken out leaves no hole before later ones.
        if (kept == 0)
            for (unsigned k = item.extentIndex + 1; k < fork::kExtentCount; ++k)
                if (data.extents.extents[k].blockCount.get() != 0)
                    return Status::failure("a later descriptor of its record holds blocks");
        data.extents.extents[item.extentIndex].startBlock = kept > 0 ? item.startBlock : 0;
        data.extents.extents[item.extentIndex].blockCount = kept;
        data.totalBlocks = static_cast<std::uint32_t>(total - lost);
        data.logicalSize = std::min<std::uint64_t>(data.logicalSize.get(), std::uint64_t(data.totalBlocks.get()) * blockSize);
        hfsplus::storeStruct(record, forkAt, data);
        return Status::success();
    });
    if (!edited) {
        tree->nodes.discard();
        return refuse(edited.message().c_str());
    }
    if (dry) {
        tree->nodes.discard();
    } else if (!tree->nodes.write()) {
        tree->nodes.discard();
        mOut.Line("FATALDISKERROR: The record of the extent at block %d of file %d could not be rewritten; the "
                  "extents map repair stops here.", Signed(item.startBlock), Signed(item.fileID));
        return -1;
    }
    mExtents[index].startBlock = kept > 0 ? item.startBlock : 0;
    mExtents[index].blockCount = kept;
    ForgetClaimedBlocks(item, lost, item.blockCount - kept);
    return 0;
}

} // namespace korvane::extentor
