// Sliding an extent down into the free run right below it when that run is
// smaller than the extent and no free run holds the extent whole.
//
// A copy onto the extent's own blocks, cut short, would leave the record
// pointing at blocks already written over. The slide never writes a block
// that the record on the disk still counts: with a gap of g blocks below an
// extent of n, each step copies the next g blocks (or what is left) of the
// part still in the old place into the free blocks right below it, flushes,
// and commits the record with the extent as two pieces: the part already in
// its new place and the part still in its old one, in two neighbouring
// descriptors (the fork's later descriptors one further on). That commit is
// flushed before the next step writes into the blocks it has just freed.
// The last step puts the extent back in one descriptor at its new place.
//
// The bitmap marks the gap used before the first copy and frees the blocks
// the extent left only after the last commit: a cut in between leaves at
// worst blocks marked used that no file owns, which the bitmap rebuild frees.
#include "HFSPlus.h"

#include "VolumeLayout.h"
#include "hfsplus/BigEndian.h"
#include "hfsplus/VolumeFormat.h"

#include <algorithm>
#include <memory>
#include <new>

namespace korvane::extentor {

using namespace layout;

namespace {

int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

constexpr std::uint64_t kSlideBufferBytes = 16u << 20;

// The offset of the fork's first descriptor in the owner's record, 0 when
// the record cannot hold it.
std::size_t ForkDescriptors(const HFSPlusArrayItem& item, std::span<const std::byte> record)
{
    HFSPlusArrayItem first = item;
    first.extentIndex = 0;
    std::size_t at = HFSPlus::DescriptorOffset(first, record);
    return at != 0 && at + fork::kRecordBytes <= record.size() ? at : 0;
}

} // namespace

bool HFSPlus::CanSlide(const HFSPlusArrayItem& item)
{
    if (!StageableOwner(item) || item.blockCount < 2 || item.extentIndex + 1 >= fork::kExtentCount || item.record < 1)
        return false;
    Tree* tree = OwnerTree(item);
    hfsplus::BTreeNode node;
    if (tree == nullptr || !tree->nodes.inspect(item.node, &node) || !node.sound(item.record - 1))
        return false;
    std::span<const std::byte> record = node.record(item.record - 1);
    std::size_t at = ForkDescriptors(item, record);
    if (at == 0)
        return false;
    auto own = hfsplus::loadStruct<hfsplus::HFSPlusExtentDescriptor>(record, at + fork::kDescriptorBytes * item.extentIndex);
    auto last = hfsplus::loadStruct<hfsplus::HFSPlusExtentDescriptor>(
        record, at + fork::kDescriptorBytes * (fork::kExtentCount - 1));
    return own.startBlock.get() == item.startBlock && own.blockCount.get() == item.blockCount &&
           last.blockCount.get() == 0;
}

int HFSPlus::SlideExtent(std::uint32_t index, std::uint32_t destination)
{
    if (!mHeaders.header || index >= static_cast<std::uint64_t>(mExtents.GetSize())) {
        mOut.Line("FATALDISKERROR: UpdateExtent has no extent %d", Signed(index));
        return -1;
    }
    const HFSPlusArrayItem item = mExtents[index];
    const std::uint32_t start = item.startBlock, count = item.blockCount;
    if (destination >= start || std::uint64_t(destination) + count <= start || !CanSlide(item)) {
        mOut.Line("FATALDISKERROR: Defragmentation stopped: extent %d (%d blocks at block %d) cannot slide to block "
                  "%d.", Signed(index), Signed(count), Signed(start), Signed(destination));
        return -1;
    }
    if ((mHeaders.header->attributes.get() & hfsplus::kHFSVolumeJournaledMask) != 0 && !mJournalChecked &&
        CheckJournal() != 0)
        return -1;
    const std::uint32_t gap = start - destination;
    Tree& tree = *OwnerTree(item);
    hfsplus::BTreeNode node;
    if (!tree.nodes.inspect(item.node, &node))
        return -1;
    const auto original =
        hfsplus::loadStruct<hfsplus::HFSPlusExtentRecord>(node.record(item.record - 1),
                                                          ForkDescriptors(item, node.record(item.record - 1)));

    // The record with the first `placed` blocks at the new place and the
    // rest still at the old one (one descriptor when nothing or everything
    // has moved).
    auto commit = [&](std::uint32_t placed) {
        hfsplus::HFSPlusExtentRecord next = original;
        hfsplus::HFSPlusExtentDescriptor* d = next.extents;
        if (placed == count) {
            d[item.extentIndex].startBlock = destination;
        } else {
            for (unsigned k = fork::kExtentCount - 1; k > item.extentIndex + 1; --k)
                d[k] = original.extents[k - 1];
            d[item.extentIndex].startBlock = destination;
            d[item.extentIndex].blockCount = placed;
            d[item.extentIndex + 1].startBlock = start + placed;
            d[item.extentIndex + 1].blockCount = count - placed;
        }
        Status changed = tree.nodes.editRecord(item.node, item.record - 1, [&](std::span<std::byte> record) {
            std::size_t at = ForkDescriptors(item, record);
            if (at == 0)
                return Status::failure("the record no longer holds the extent");
            hfsplus::storeStruct(record, at, next);
            return Status::success();
        });
        if (!changed || !tree.nodes.write()) {
            tree.nodes.discard();
            mOut.Line("FATALDISKERROR: The record of extent %d could not be written; its file stays as the last "
                      "completed step of its slide left it.", Signed(index));
            return -1;
        }
        return 0;
    };
    auto flush = [&] {
        if (mDevice->flush())
            return 0;
        mOut.Line("FATALDISKERROR: MoveExtentData Write Failed");
        return -1;
    };

    // The gap is used on the disk before anything is copied into it.
    MarkBlocks(destination, start, true);
    if (WriteBitmapBlocks(destination, gap) != 0) {
        MarkBlocks(destination, start, false);
        (void)WriteBitmapBlocks(destination, gap);
        return -1;
    }
    std::uint64_t blockSize = BlockSize();
    std::uint64_t bufferBlocks = std::min<std::uint64_t>(gap, kSlideBufferBytes / blockSize);
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[bufferBlocks * blockSize]);
    if (!buffer) {
        mOut.Line("FATALDISKERROR: MoveExtentData Read Failed");
        return -1;
    }
    for (std::uint32_t placed = 0; placed < count;) {
        std::uint32_t step = std::min(gap, count - placed);
        std::uint32_t from = start + placed, to = destination + placed;
        int copied = CopyInPieces(from, to, step, [&](std::uint32_t at, std::uint32_t blocks) {
            for (std::uint32_t done = 0; done < blocks;) {
                std::uint64_t part = std::min<std::uint64_t>(bufferBlocks, blocks - done);
                std::uint64_t bytes = part * blockSize;
                if (ReadAt(BlockOffset(from + at + done), buffer.get(), bytes) != static_cast<long long>(bytes)) {
                    mOut.Line("FATALDISKERROR: MoveExtentData Read Failed");
                    return -1;
                }
                if (WriteAt(BlockOffset(to + at + done), buffer.get(), bytes) < 0) {
                    mOut.Line("FATALDISKERROR: MoveExtentData Write Failed");
                    return -1;
                }
                done += static_cast<std::uint32_t>(part);
            }
            return 0;
        });
        // The blocks the next step writes into are free only once this
        // step's record is on the disk.
        if (copied != 0 || flush() != 0 || commit(placed + step) != 0 || flush() != 0)
            return -1;
        placed += step;
    }
    mOut.Line("Progress,UpdateExtent,%d,%d,%d,%d,%d", Signed(index), Signed(destination), Signed(count), Signed(start),
              Signed(count));
    if (item.where == kWhereCatalog && item.fork == kDataFork)
        mOut.Line("datafork\n");
    // The record on the disk no longer reaches the blocks the extent left.
    MarkBlocks(std::uint64_t(destination) + count, std::uint64_t(start) + count, false);
    (void)WriteBitmapBlocks(destination + count, gap);
    RepositionExtent(static_cast<long>(index), destination, count);
    return 0;
}

} // namespace korvane::extentor
