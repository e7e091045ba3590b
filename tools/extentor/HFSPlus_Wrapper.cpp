// The HFS wrapper around an embedded volume, kept in step with a resize: the
// embedded extent and the wrapper's block count in its master directory
// block (and the copy at the device's end), the wrapper bitmap's bits of the
// blocks gained or given up, and the bad block record of its extents tree
// that keeps the embedded volume's blocks from the wrapper's own files.
#include "HFSPlus.h"

#include "VolumeLayout.h"
#include "hfsplus/AllocationBitmap.h"
#include "hfsplus/BTreeFormat.h"
#include "hfsplus/VolumeCommit.h"
#include "hfsplus/WrapperFormat.h"

#include <span>

#include <algorithm>
#include <cstring>

namespace korvane::extentor {

using namespace layout;

namespace {

constexpr std::uint32_t kBadBlockFileID = hfsplus::kHFSBadBlockFileID;
constexpr std::uint32_t kNodeBytes = hfsplus::kHFSWrapperNodeSize;

} // namespace

int HFSPlus::PlanWrapperResize(std::uint64_t newTotal, WrapperPlan& plan)
{
    plan = WrapperPlan();
    if (!mHeaders.wrapper)
        return 0;
    const hfsplus::HFSMasterDirectoryBlock& m = mHeaders.wrapper->mdb;
    const std::uint64_t wrapperBlock = m.drAlBlkSiz;
    const std::uint32_t embedStart = m.drEmbedExtent.startBlock;
    const std::uint32_t oldCount = m.drEmbedExtent.blockCount;
    const std::uint32_t oldBlocks = m.drNmAlBlks;
    const std::uint64_t bytes = newTotal * BlockSize();
    auto refuse = [&](const char* why) {
        mOut.Line("FATALDISKERROR: The HFS wrapper around the volume cannot follow the new size: %s.", why);
        return -1;
    };
    if (wrapperBlock == 0 || bytes % wrapperBlock != 0)
        return refuse("the size is not a whole number of the wrapper's blocks");
    if (embedStart + oldCount != oldBlocks)
        return refuse("the wrapper holds blocks after the embedded volume");
    const std::uint64_t newCount = bytes / wrapperBlock;
    if (embedStart + newCount > 0xFFFF)
        return refuse("the wrapper would need more than 65535 blocks");
    const std::uint64_t bitmapSector = m.drVBMSt;
    const std::uint64_t firstBlockSector = m.drAlBlSt;
    if (bitmapSector * kBlockBytes + (embedStart + newCount + 7) / 8 > firstBlockSector * kBlockBytes)
        return refuse("the wrapper's bitmap has no bits for the larger volume");
    // The wrapper's blocks, then its alternate master directory block and
    // the last sector.
    const std::uint64_t deviceEnd = mDevice->size() / kBlockBytes * kBlockBytes;
    if (firstBlockSector * kBlockBytes + (embedStart + newCount) * wrapperBlock + 2 * kBlockBytes > deviceEnd)
        return refuse("the device ends before the wrapper would");

    plan.active = true;
    plan.grow = newCount > oldCount;
    // The master directory block and its copy at the device's end.
    plan.mdb = *mHeaders.wrapper;
    plan.mdb.mdb.drEmbedExtent.blockCount = static_cast<std::uint16_t>(newCount);
    plan.mdb.mdb.drNmAlBlks = static_cast<std::uint16_t>(embedStart + newCount);
    WrapperSector copy {};
    const std::uint64_t alternate = hfsplus::alternateWrapperOffset(mDevice->size());
    const bool copyAtEnd = ReadAt(alternate, &copy, sizeof(copy)) == static_cast<long long>(sizeof(copy)) &&
                           copy.mdb.drSigWord.get() == hfsplus::kHFSSigWord;
    // Growing into blocks the wrapper never had is only sound where its copy
    // of the master directory block stands at the device's end, after them;
    // elsewhere the copy would end up inside the volume.
    if (plan.grow && !copyAtEnd)
        return refuse("its copy of the master directory block is not at the device's end");
    // A shrunk wrapper ends sooner than the device: its partition is cut
    // to the new size next, and the copy must stand at that end too (in
    // blocks the shrink has freed).
    const std::uint64_t newEnd = firstBlockSector * kBlockBytes + (embedStart + newCount) * wrapperBlock + 2 * kBlockBytes;
    if (!plan.grow && newCount < oldCount && hfsplus::alternateWrapperOffset(newEnd) != alternate)
        plan.endCopyOffset = hfsplus::alternateWrapperOffset(newEnd);

    // The bitmap's bits of the blocks gained (set) or given up (cleared).
    const std::uint64_t from = embedStart + std::min<std::uint64_t>(oldCount, newCount);
    const std::uint64_t to = embedStart + std::max<std::uint64_t>(oldCount, newCount);
    if (from < to) {
        // The wrapper's bitmap up to the sector with the last of those bits
        // (at most 8 KiB: the wrapper has at most 65535 blocks); the whole
        // sectors that hold the changed bits are written back.
        const std::uint64_t length = ((to - 1) / 8 / kBlockBytes + 1) * kBlockBytes;
        hfsplus::AllocationBitmap bitmap(static_cast<std::uint32_t>(to), length);
        const std::span<std::byte> bytes = bitmap.writableBytes();
        if (ReadAt(bitmapSector * kBlockBytes, bytes.data(), bytes.size()) != static_cast<long long>(bytes.size()))
            return refuse("its bitmap cannot be read");
        bitmap.set(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - from), plan.grow);
        const hfsplus::AllocationBitmap::ByteRange changed =
            bitmap.bytesOf(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - from), kBlockBytes);
        plan.bitmapOffset = bitmapSector * kBlockBytes + changed.offset;
        plan.bitmap.resize(changed.length);
        std::memcpy(plan.bitmap.data(), bytes.data() + changed.offset, changed.length);
    }

    // The bad block record that holds the embedded extent, in the leaves of
    // the wrapper's extents tree (512-byte nodes in its first extent).
    const std::uint64_t treeStart =
        firstBlockSector * kBlockBytes + std::uint64_t(m.drXTExtRec.extents[0].startBlock.get()) * wrapperBlock;
    const std::uint64_t treeBytes = std::uint64_t(m.drXTExtRec.extents[0].blockCount.get()) * wrapperBlock;
    std::byte node[kNodeBytes];
    const std::span<std::byte> nodeBytes(node);
    if (treeBytes < kNodeBytes || ReadAt(treeStart, node, kNodeBytes) != static_cast<long long>(kNodeBytes))
        return refuse("its extents tree cannot be read");
    std::uint32_t leaf = hfsplus::load32(nodeBytes, btree::firstLeafNode);
    for (unsigned visited = 0; leaf != 0 && visited < treeBytes / kNodeBytes; ++visited) {
        const std::uint64_t at = treeStart + std::uint64_t(leaf) * kNodeBytes;
        if (std::uint64_t(leaf) * kNodeBytes >= treeBytes || ReadAt(at, node, kNodeBytes) != static_cast<long long>(kNodeBytes))
            return refuse("its extents tree cannot be read");
        const std::uint16_t records = hfsplus::load16(nodeBytes, btree::numRecords);
        for (unsigned r = 0; r < records && 2 * (r + 1) <= kNodeBytes; ++r) {
            const std::uint16_t offset = hfsplus::load16(nodeBytes, kNodeBytes - 2 * (r + 1));
            constexpr std::size_t kKey = sizeof(hfsplus::HFSExtentKey);
            if (std::uint32_t(offset) + kKey + sizeof(hfsplus::HFSExtentRecord) > kNodeBytes)
                continue;
            const auto key = hfsplus::loadStruct<hfsplus::HFSExtentKey>(nodeBytes, offset);
            if (key.keyLength != hfsplus::kHFSExtentKeyMaximumLength || key.fileID.get() != kBadBlockFileID)
                continue;
            auto record = hfsplus::loadStruct<hfsplus::HFSExtentRecord>(nodeBytes, offset + kKey);
            for (hfsplus::HFSExtentDescriptor& d : record.extents) {
                if (d.startBlock.get() == embedStart && d.blockCount.get() == oldCount) {
                    d.blockCount = static_cast<std::uint16_t>(newCount);
                    hfsplus::storeStruct(nodeBytes, offset + kKey, record);
                    std::memcpy(plan.node, node, kNodeBytes);
                    plan.nodeOffset = at;
                    plan.writeNode = true;
                    return 0;
                }
            }
        }
        leaf = hfsplus::load32(nodeBytes, btree::fLink);
    }
    return 0; // no bad block record of the embedded volume: nothing to keep in step
}

int HFSPlus::WriteWrapperPlan(const WrapperPlan& plan)
{
    if (!plan.active)
        return 0;
    bool written = plan.bitmap.empty() || WriteAt(plan.bitmapOffset, plan.bitmap.data(), plan.bitmap.size()) >= 0;
    written = written && (!plan.writeNode || WriteAt(plan.nodeOffset, plan.node, kNodeBytes) >= 0);
    // The master directory block and its copy at the device's end, as every
    // tool here writes them.
    written = written && static_cast<bool>(hfsplus::writeWrapperBlocks(*mDevice, plan.mdb.mdb));
    written = written && (plan.endCopyOffset == 0 || WriteAt(plan.endCopyOffset, &plan.mdb, sizeof(plan.mdb)) >= 0);
    if (!written) {
        mOut.Line("FATALDISKERROR: The HFS wrapper around the volume could not be written.");
        return -1;
    }
    mHeaders.wrapper = plan.mdb;
    return 0;
}

} // namespace korvane::extentor
