#include "VolumeReader.h"

#include "ExtentsFormat.h"
#include "RecordDecoder.h"

#include <string>

namespace korvane::hfsplus {

namespace {

std::vector<BlockRun> runsOf(const HFSPlusExtentRecord& rec, std::uint32_t* blocks, bool* ended)
{
    std::vector<BlockRun> runs;
    for (const auto& e : rec.extents) {
        if (e.blockCount.get() == 0) {
            *ended = true;
            break;
        }
        runs.push_back({e.startBlock, e.blockCount});
        *blocks += e.blockCount;
    }
    return runs;
}

} // namespace

Status VolumeReader::checkWrapper(const HFSMasterDirectoryBlock& m, std::uint64_t deviceBytes, std::uint64_t* offset)
{
    if (m.drSigWord.get() != kHFSSigWord)
        return Status::failure("no HFS wrapper");
    if (m.drEmbedSigWord.get() != kHFSPlusSigWord)
        return Status::failure("an HFS volume without an embedded HFS Plus volume");
    const std::uint32_t blockSize = m.drAlBlkSiz;
    if (blockSize == 0 || blockSize % 512 != 0)
        return Status::failure("HFS wrapper block size " + std::to_string(blockSize) + " is not a multiple of 512");
    const std::uint32_t start = m.drEmbedExtent.startBlock, count = m.drEmbedExtent.blockCount;
    if (count == 0 || std::uint64_t(start) + count > m.drNmAlBlks.get())
        return Status::failure("HFS wrapper's embedded volume lies outside its blocks");
    const std::uint64_t at = std::uint64_t(m.drAlBlSt.get()) * 512 + std::uint64_t(start) * blockSize;
    if (at + std::uint64_t(count) * blockSize > deviceBytes)
        return Status::failure("HFS wrapper's embedded volume runs past the end of the device");
    *offset = at;
    return Status::success();
}

Status VolumeReader::checkHeader(const HFSPlusVolumeHeader& h, std::uint64_t volumeBytes)
{
    const std::uint16_t sig = h.signature;
    if (sig != kHFSPlusSigWord && sig != kHFSXSigWord)
        return Status::failure("no HFS Plus volume header (signature " + std::to_string(sig) + ")");
    const std::uint16_t version = h.version;
    if (version != kHFSPlusVersion && version != kHFSXVersion)
        return Status::failure("HFS Plus volume header version " + std::to_string(version) + " is unknown");
    const std::uint32_t bs = h.blockSize;
    if (bs < 512 || (bs & (bs - 1)) != 0)
        return Status::failure("HFS Plus block size " + std::to_string(bs) + " is not a power of two of at least 512");
    const std::uint32_t total = h.totalBlocks;
    if (total == 0 || std::uint64_t(total) * bs > volumeBytes)
        return Status::failure("HFS Plus volume of " + std::to_string(total) + " blocks does not fit its device");
    if (h.freeBlocks.get() > total)
        return Status::failure("HFS Plus volume claims more free blocks than blocks");
    const HFSPlusForkData* forks[] = {&h.allocationFile, &h.extentsFile, &h.catalogFile, &h.attributesFile,
                                      &h.startupFile};
    for (const HFSPlusForkData* f : forks)
        for (const auto& e : f->extents.extents)
            if (std::uint64_t(e.startBlock.get()) + e.blockCount.get() > total)
                return Status::failure("a volume file's extent lies past the end of the volume");
    if (h.allocationFile.logicalSize.get() * 8 < total)
        return Status::failure("the allocation file is too small for the volume's blocks");
    return Status::success();
}

Status VolumeReader::open(device::Device& device, VolumeReader* out) { return openAt(device, false, out); }

Status VolumeReader::openAlternate(device::Device& device, VolumeReader* out) { return openAt(device, true, out); }

Status VolumeReader::openAt(device::Device& device, bool alternate, VolumeReader* out)
{
    VolumeReader r;
    r.device_ = &device;
    std::vector<std::byte> sector(512);
    if (Status s = device.read(kVolumeHeaderOffset, sector); !s)
        return Status::failure("cannot read the volume header: " + s.message());
    if (load16(sector, 0) == kHFSSigWord) {
        HFSMasterDirectoryBlock mdb = loadStruct<HFSMasterDirectoryBlock>(sector);
        if (Status s = checkWrapper(mdb, device.size(), &r.offset_); !s)
            return s;
        r.wrapper_ = mdb;
    }
    r.diskEnd_ = volumeDiskEnd(r.wrapper_ ? &*r.wrapper_ : nullptr, device.size());
    if (alternate) {
        if (r.diskEnd_ < r.offset_ + kVolumeHeaderOffset + kAlternateHeaderFromEnd)
            return Status::failure("the device is too small for an alternate volume header");
        if (Status s = device.read(r.diskEnd_ - kAlternateHeaderFromEnd, sector); !s)
            return Status::failure("cannot read the alternate volume header: " + s.message());
    } else if (r.wrapper_) {
        if (Status s = device.read(r.offset_ + kVolumeHeaderOffset, sector); !s)
            return Status::failure("cannot read the embedded volume header: " + s.message());
    }
    r.header_ = loadStruct<HFSPlusVolumeHeader>(sector);
    if (Status s = checkHeader(r.header_, device.size() - r.offset_); !s)
        return s;
    *out = std::move(r);
    return Status::success();
}

VolumeReader VolumeReader::over(device::Device& device, const HFSPlusVolumeHeader& header, std::uint64_t volumeOffset)
{
    VolumeReader r;
    r.device_ = &device;
    r.header_ = header;
    r.offset_ = volumeOffset;
    return r;
}

Status VolumeReader::fork(const HFSPlusForkData& data, std::uint32_t fileID, std::uint8_t forkType, ForkMap* out) const
{
    std::uint32_t blocks = 0;
    bool ended = false;
    std::vector<BlockRun> runs = runsOf(data.extents, &blocks, &ended);
    const std::uint32_t total = data.totalBlocks;
    if (blocks < total && !ended && fileID != kHFSExtentsFileID) {
        // The rest lies in the extents overflow tree, keyed by file block.
        BTreeReader tree;
        if (Status s = extentsTree(&tree); !s)
            return s;
        Status inner;
        Status walk = tree.forEachLeafRecord([&](const KeyedRecord& rec, std::uint32_t, std::uint16_t) {
            ExtentKeyView key;
            if (!(inner = RecordDecoder::extentKey(rec.key, &key)))
                return false;
            if (key.fileID != fileID || key.forkType != forkType)
                return true;
            if (key.startBlock != blocks) {
                inner = Status::failure("extents overflow record for file " + std::to_string(fileID) + " starts at block " +
                                        std::to_string(key.startBlock) + ", expected " + std::to_string(blocks));
                return false;
            }
            HFSPlusExtentRecord ext;
            if (!(inner = RecordDecoder::extentRecord(rec.data, &ext)))
                return false;
            bool done = false;
            for (const BlockRun& r : runsOf(ext, &blocks, &done))
                runs.push_back(r);
            return blocks < total && !done;
        });
        if (!walk)
            return walk;
        if (!inner)
            return inner;
    }
    if (blocks != total)
        return Status::failure("file " + std::to_string(fileID) + " has " + std::to_string(blocks) +
                               " blocks in its extents, its fork says " + std::to_string(total));
    for (const BlockRun& r : runs)
        if (std::uint64_t(r.start) + r.count > header_.totalBlocks.get())
            return Status::failure("file " + std::to_string(fileID) + " has an extent past the end of the volume");
    *out = ForkMap(offset_, header_.blockSize, std::move(runs), data.logicalSize);
    return Status::success();
}

Status VolumeReader::tree(const HFSPlusForkData& data, std::uint32_t fileID, BTreeReader* out) const
{
    ForkMap map;
    if (Status s = fork(data, fileID, kHFSDataForkType, &map); !s)
        return s;
    return BTreeReader::open(*device_, std::move(map), out);
}

Status VolumeReader::extentsTree(BTreeReader* out) const { return tree(header_.extentsFile, kHFSExtentsFileID, out); }

Status VolumeReader::catalogTree(BTreeReader* out) const { return tree(header_.catalogFile, kHFSCatalogFileID, out); }

Status VolumeReader::attributesTree(BTreeReader* out) const
{
    if (header_.attributesFile.logicalSize.get() == 0)
        return Status::failure("the volume has no attributes file");
    return tree(header_.attributesFile, kHFSAttributesFileID, out);
}

Status VolumeReader::bitmap(AllocationBitmap* out) const
{
    ForkMap map;
    if (Status s = fork(header_.allocationFile, kHFSAllocationFileID, kHFSDataForkType, &map); !s)
        return s;
    const std::uint64_t bytes = (std::uint64_t(header_.totalBlocks.get()) + 7) / 8;
    std::vector<std::byte> data(static_cast<std::size_t>(bytes));
    if (Status s = map.read(*device_, 0, data); !s)
        return Status::failure("allocation file: " + s.message());
    *out = AllocationBitmap(header_.totalBlocks, std::span<const std::byte>(data));
    return Status::success();
}

} // namespace korvane::hfsplus
