#include "VolumeIcon.h"

#include "BTreeFile.h"
#include "BTreeNode.h"
#include "CatalogFormat.h"
#include "CatalogLookup.h"
#include "ExtentsFormat.h"
#include "RecordDecoder.h"
#include "RecordEncoder.h"
#include "VolumeReader.h"
#include "VolumeCommit.h"
#include "VolumeRename.h"

#include <ctime>
#include <vector>

namespace korvane::hfsplus {

namespace {

using Bytes = std::vector<std::byte>;

constexpr std::u16string_view kIconName = u".VolumeIcon.icns";
std::uint32_t now() { return static_cast<std::uint32_t>(std::time(nullptr)) + kHFSEpochDelta; }

// The record of key in the catalog, split; found false when there is none.
Status findRecord(BTreeFile& catalog, std::span<const std::byte> key, Bytes* record, CatalogRecordView* view,
                  bool* found)
{
    if (Status s = catalog.find(key, record, found); !s || !*found)
        return s;
    KeyedRecord split;
    if (Status s = splitRecord(*record, true, &split); !s)
        return s;
    return RecordDecoder::catalogRecord(split.data, view);
}

} // namespace

Status VolumeIcon::set(device::Device& device, std::span<const std::byte> icon)
{
    if (icon.size() > kMaximumBytes)
        return Status::failure("the icon file is larger than " + std::to_string(kMaximumBytes) + " bytes");
    if (!device.writable())
        return Status::failure("the device is open for reading only");
    VolumeReader volume;
    if (Status s = VolumeReader::open(device, &volume); !s)
        return s;
    if (Status s = VolumeRename::readyForChange(device, volume); !s)
        return s;
    HFSPlusVolumeHeader header = volume.header();
    const std::uint32_t blockSize = header.blockSize.get();
    const std::uint32_t attributes = header.attributes.get();

    ForkMap catalogFork;
    if (Status s = volume.fork(header.catalogFile, kHFSCatalogFileID, kHFSDataForkType, &catalogFork); !s)
        return s;
    BTreeFile catalog;
    if (Status s = BTreeFile::open(device, catalogFork, BTreeFile::catalogOrder(volume.caseSensitive()), &catalog); !s)
        return s;
    if (!catalog.bigKeys())
        return Status::failure("the catalog's keys are not of the HFS Plus kind");

    // The root folder, by its thread.
    Bytes record, rootKey;
    CatalogRecordView root;
    bool found = false;
    if (Status s = catalogRecordOf(catalog, kHFSRootFolderID, &rootKey, &root); !s)
        return s;
    if (root.type != kHFSPlusFolderRecord)
        return Status::failure("the root folder's catalog record is not a folder record");
    HFSPlusCatalogFolder folder = root.folder;
    const std::uint32_t date = now();
    folder.userInfo.finderFlags = static_cast<std::uint16_t>(folder.userInfo.finderFlags.get() | kHasCustomIcon);
    folder.attributeModDate = date;

    AllocationBitmap bitmap;
    ForkMap bitmapFork;
    BlockRun run;
    std::uint32_t fileID = 0;
    if (!icon.empty()) {
        const Bytes iconKey = RecordEncoder::catalogKey(kHFSRootFolderID, kIconName);
        CatalogRecordView existing;
        if (Status s = findRecord(catalog, iconKey, &record, &existing, &found); !s)
            return s;
        if (found)
            return Status::failure("the root folder already holds a .VolumeIcon.icns; nothing was changed");
        fileID = header.nextCatalogID.get();
        if (fileID < kHFSFirstUserCatalogNodeID || fileID == 0xFFFFFFFFu)
            return Status::failure("the volume has no catalog node ID left for a new file");
        CatalogRecordView taken;
        if (Status s = findRecord(catalog, RecordEncoder::catalogKey(fileID, u""), &record, &taken, &found); !s)
            return s;
        if (found)
            return Status::failure("the volume's next catalog node ID is in use; repair the volume first");

        if (Status s = volume.bitmap(&bitmap); !s)
            return s;
        if (Status s = volume.fork(header.allocationFile, kHFSAllocationFileID, kHFSDataForkType, &bitmapFork); !s)
            return s;
        const std::uint32_t blocks = static_cast<std::uint32_t>((icon.size() + blockSize - 1) / blockSize);
        run = bitmap.findFree(header.nextAllocation.get() % std::max<std::uint32_t>(1, header.totalBlocks.get()), blocks);
        if (run.count < blocks || header.freeBlocks.get() < blocks)
            return Status::failure("the volume has no free run of " + std::to_string(blocks) + " blocks for the icon");
        run.count = blocks;

        HFSPlusCatalogFile file {};
        file.recordType = kHFSPlusFileRecord;
        file.flags = kHFSThreadExistsMask;
        file.fileID = fileID;
        file.createDate = date;
        file.contentModDate = date;
        file.attributeModDate = date;
        file.accessDate = date;
        file.permissions = folder.permissions;
        file.permissions.fileMode = kHFSModeRegular | 0644;
        file.permissions.adminFlags = 0;
        file.permissions.ownerFlags = 0;
        file.permissions.special = 0;
        file.textEncoding = folder.textEncoding.get();
        file.dataFork.logicalSize = icon.size();
        file.dataFork.totalBlocks = blocks;
        file.dataFork.extents.extents[0].startBlock = run.start;
        file.dataFork.extents.extents[0].blockCount = blocks;
        if (Status s = catalog.insert(RecordEncoder::record(iconKey, file)); !s)
            return Status::failure("the catalog has no room for the icon file: " + s.message());
        if (Status s = catalog.insert(RecordEncoder::record(RecordEncoder::catalogKey(fileID, u""),
                                                            RecordEncoder::thread(kHFSPlusFileThreadRecord,
                                                                                  kHFSRootFolderID, kIconName)));
            !s) {
            catalog.discard();
            return Status::failure("the catalog has no room for the icon file: " + s.message());
        }
        folder.valence = folder.valence.get() + 1;
        folder.contentModDate = date;
    }
    if (Status s = catalog.replace(RecordEncoder::record(rootKey, folder)); !s) {
        catalog.discard();
        return s;
    }

    // Everything is staged: now the writes, the volume marked in change first.
    if (Status s = markVolumeDirty(device, volume.volumeOffset(), header); !s)
        return s;
    if (!icon.empty()) {
        Bytes blocks(std::size_t(run.count) * blockSize, std::byte{0});
        std::copy(icon.begin(), icon.end(), blocks.begin());
        if (Status s = device.write(volume.volumeOffset() + std::uint64_t(run.start) * blockSize, blocks); !s)
            return s;
        bitmap.set(run.start, run.count, true);
        const AllocationBitmap::ByteRange bits = bitmap.bytesOf(run.start, run.count);
        if (Status s = bitmapFork.write(device, bits.offset,
                                        std::span<const std::byte>(bitmap.bytes()).subspan(bits.offset, bits.length));
            !s)
            return s;
    }
    if (Status s = catalog.commit(); !s)
        return s;

    // The header: the new file counted, clean again. Its write is the commit.
    if (!icon.empty()) {
        header.fileCount = header.fileCount.get() + 1;
        header.nextCatalogID = fileID + 1;
        header.freeBlocks = header.freeBlocks.get() - run.count;
        header.nextAllocation = run.start + run.count;
    }
    header.writeCount = header.writeCount.get() + 1;
    header.modifyDate = now();
    header.attributes = attributes;
    return commitVolumeHeader(device, volume.site(), header);
}

} // namespace korvane::hfsplus
