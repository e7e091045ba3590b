/*
 * Both switches plan in memory and write late. A Session checks the volume, then holds the header
 * as read, an open catalog and a working copy of the allocation bitmap, and edits to the catalog
 * and bitmap stay there until commit() and writeBitmap(). Enabling writes the journal and its info
 * block, then bitmap, catalog and finally the header that names them. Disabling runs the other
 * way: the header drops the journal first, then the catalog records go, and the bitmap frees the
 * blocks last. Any failed step returns at once, leaving the later ones undone.
 */
#include "JournalSwitch.h"

#include "BTreeFile.h"
#include "CatalogFormat.h"
#include "CatalogLookup.h"
#include "ExtentsFormat.h"
#include "RecordDecoder.h"
#include "RecordEncoder.h"
#include "UnicodeName.h"
#include "VolumeCheck.h"
#include "VolumeCommit.h"
#include "VolumeJournal.h"

#include <algorithm>
#include <ctime>

namespace korvane::hfsplus {

namespace {

using Bytes = std::vector<std::byte>;

const std::u16string kInfoName = u".journal_info_block";
const std::u16string kJournalName = u".journal";

// The volume, checked clean, with its catalog open for changes.
struct Session {
    device::Device& device;
    VolumeCheck check;
    // Kept as read from the volume: both switches edit a copy, so counts and IDs taken from here
    // are the ones before the change.
    HFSPlusVolumeHeader header {};
    std::uint64_t offset = 0;
    VolumeSite site;
    std::uint32_t blockSize = 0;
    BTreeFile catalog;
    // A copy of the on-disk bitmap. Blocks set or cleared here reach the volume only through
    // writeBitmap(), so a switch that fails before it drops them with the Session.
    AllocationBitmap bitmap;

    explicit Session(device::Device& d) : device(d), check(d) {}

    // Must succeed before any other member is used. The header, offset, block size, bitmap and
    // catalog fork all come from the finished check, so they are filled in only after the volume
    // has passed it.
    Status open()
    {
        if (!device.writable())
            return Status::failure("the device is open for reading only");
        if (Status s = check.run({}); !s)
            return s;
        if (Status s = check.refuseUnlessClean(); !s)
            return s;
        header = check.volume().header();
        offset = check.volume().volumeOffset();
        site = check.volume().site();
        blockSize = header.blockSize;
        bitmap = check.onDisk();
        const TreeCheckResult& tree = check.tree(CheckTree::Catalog);
        return BTreeFile::open(device, tree.fork, check.order(CheckTree::Catalog), &catalog);
    }

    // The root folder's record with its valence changed by delta.
    Status changeRootValence(int delta)
    {
        Bytes key;
        CatalogRecordView view;
        if (Status s = catalogRecordOf(catalog, kHFSRootFolderID, &key, &view); !s)
            return s;
        if (view.type != kHFSPlusFolderRecord)
            return Status::failure("the root folder's record is not a folder record");
        // The sum is done in 64 signed bits so that a negative delta works on the unsigned field:
        // valence 5 with delta -2 gives 3.
        view.folder.valence = static_cast<std::uint32_t>(std::int64_t(view.folder.valence.get()) + delta);
        return catalog.replace(RecordEncoder::record(key, view.folder));
    }

    // Writes the whole bitmap from its first byte, through the allocation file's own block runs,
    // then flushes so that it is on the device before the caller's next write.
    Status writeBitmap()
    {
        const std::vector<BlockRun> runs = check.runsOf(header.allocationFile, kHFSAllocationFileID, kHFSDataForkType);
        const ForkMap fork(offset, blockSize, runs, header.allocationFile.logicalSize);
        // One bit per block, rounded up to whole bytes: 1001 blocks take (1001 + 7) / 8 = 126
        // bytes. Bytes of the working bitmap beyond that are not written.
        const std::size_t length = (std::size_t(header.totalBlocks.get()) + 7) / 8;
        const Bytes bits(bitmap.bytes().begin(), bitmap.bytes().begin() + std::ptrdiff_t(length));
        if (Status s = fork.write(device, 0, bits); !s)
            return s;
        return device.flush();
    }
};

// Builds a complete catalog record, key included, for a root-level file whose data fork is the
// single run given. One extent describes the fork fully, which is why enable() insists on one
// unbroken run for the journal.
Bytes journalFile(std::uint32_t cnid, const std::u16string& name, BlockRun run, std::uint64_t bytes,
                  std::uint32_t blockSize)
{
    // HFS Plus dates count seconds from 1904, so Unix time is shifted before it is narrowed to 32
    // bits.
    const auto now = static_cast<std::uint32_t>(std::time(nullptr) + kHFSEpochDelta);
    HFSPlusCatalogFile f {};
    f.recordType = kHFSPlusFileRecord;
    // Promises a thread record for this file, so each record made here has to be inserted together
    // with its threadOf() partner.
    f.flags = kHFSThreadExistsMask;
    f.fileID = cnid;
    f.createDate = now;
    f.contentModDate = now;
    f.attributeModDate = now;
    f.accessDate = now;
    f.permissions.fileMode = kHFSModeRegular | 0400;
    f.permissions.ownerFlags = 0x01; // no dump
    f.permissions.adminFlags = 0x02; // immutable
    f.userInfo.fileType = kHFSJournalFileType;
    f.userInfo.fileCreator = kHFSPlusCreator;
    f.userInfo.finderFlags = kIsInvisible | kNameLocked;
    f.dataFork.logicalSize = bytes;
    f.dataFork.clumpSize = blockSize;
    f.dataFork.totalBlocks = run.count;
    f.dataFork.extents.extents[0].startBlock = run.start;
    f.dataFork.extents.extents[0].blockCount = run.count;
    return RecordEncoder::record(RecordEncoder::catalogKey(kHFSRootFolderID, name), f);
}

// The thread's key is the file's own ID with an empty name, and its data leads back to the root
// folder and the name. disable() rebuilds the same key to remove it.
Bytes threadOf(std::uint32_t cnid, const std::u16string& name)
{
    return RecordEncoder::record(RecordEncoder::catalogKey(cnid, u""),
                                 RecordEncoder::thread(kHFSPlusFileThreadRecord, kHFSRootFolderID, name));
}

} // namespace

Status JournalSwitch::enable(device::Device& device, std::uint64_t journalBytes, std::string* note)
{
    Session v(device);
    if (Status s = v.open(); !s)
        return s;
    if (v.header.attributes.get() & kHFSVolumeJournaledMask) {
        *note = "Journaling is already enabled";
        return Status::success();
    }
    // Both names are looked up before anything is allocated, since an existing entry would have
    // the same key as the record to be inserted.
    for (const std::u16string& name : {kInfoName, kJournalName}) {
        bool found = false;
        if (Status s = v.catalog.find(RecordEncoder::catalogKey(kHFSRootFolderID, name), nullptr, &found); !s)
            return s;
        if (found)
            return Status::failure("the volume already holds a file named " + utf16ToUtf8(name));
    }
    const std::uint32_t bs = v.blockSize;
    const std::uint64_t volumeBytes = std::uint64_t(v.header.totalBlocks.get()) * bs;
    // A size of 0 asks for the default. The result is rounded up to whole blocks: 10000 bytes with
    // 4096-byte blocks become 3 blocks, 12288 bytes.
    std::uint64_t bytes = journalBytes ? journalBytes : defaultJournalBytes(volumeBytes, bs);
    bytes = (bytes + bs - 1) / bs * bs;
    const auto blocks = static_cast<std::uint32_t>(bytes / bs);
    const BlockRun info = v.bitmap.findFree(0, 1, false);
    if (info.count == 0)
        return Status::failure("the volume has no free block for the journal info block");
    // Marked used before the journal is searched for, because that search starts at this very
    // block and could otherwise return it.
    v.bitmap.set(info.start, 1);
    const BlockRun journal = v.bitmap.findFree(info.start, blocks, true);
    if (journal.count < blocks)
        return Status::failure("the volume has no run of " + std::to_string(blocks) + " free blocks for the journal");
    v.bitmap.set(journal.start, blocks);

    // The two files take the next two catalog IDs, and the header later moves past both: with
    // nextCatalogID 100 they get 100 and 101, and 102 is stored.
    const std::uint32_t infoID = v.header.nextCatalogID, journalID = infoID + 1;
    for (const Bytes& r : {journalFile(infoID, kInfoName, {info.start, 1}, bs, bs), threadOf(infoID, kInfoName),
                           journalFile(journalID, kJournalName, {journal.start, blocks}, bytes, bs),
                           threadOf(journalID, kJournalName)})
        if (Status s = v.catalog.insert(r); !s)
            return s;
    // Two files join the root folder, but their threads do not count towards its valence.
    if (Status s = v.changeRootValence(2); !s)
        return s;

    // Nothing written before this point.
    if (Status s = markVolumeDirty(device, v.offset, v.header); !s)
        return s;
    // The journal is zeroed over its full length, so old contents of the free blocks cannot remain
    // behind the new header.
    Bytes journalBlocks(bytes, std::byte(0));
    const Bytes jh = emptyJournalHeader(bytes);
    std::copy(jh.begin(), jh.end(), journalBlocks.begin());
    if (Status s = device.write(v.offset + std::uint64_t(journal.start) * bs, journalBlocks); !s)
        return s;
    Bytes infoBlock(bs, std::byte(0));
    JournalInfoBlock jib {};
    jib.flags = kJIJournalInFSMask;
    // Relative to the start of the volume, unlike the device write below, which adds v.offset.
    // Journal block 100 with 4096-byte blocks is stored as 409600 wherever the volume lies on the
    // device.
    jib.offset = std::uint64_t(journal.start) * bs;
    jib.size = bytes;
    storeStruct(std::span<std::byte>(infoBlock), 0, jib);
    if (Status s = device.write(v.offset + std::uint64_t(info.start) * bs, infoBlock); !s)
        return s;
    // The bitmap goes before the catalog: if the work stops between them, blocks are marked used
    // without an owner, rather than files owning blocks marked free.
    if (Status s = v.writeBitmap(); !s)
        return s;
    if (Status s = v.catalog.commit(); !s)
        return s;
    HFSPlusVolumeHeader h = v.header;
    h.attributes = h.attributes.get() | kHFSVolumeJournaledMask;
    h.journalInfoBlock = info.start;
    h.lastMountedVersion = kHFSJMountVersion;
    h.fileCount = h.fileCount.get() + 2;
    h.nextCatalogID = journalID + 1;
    // Counted from the working bitmap, which already has the info block and the journal marked
    // used.
    h.freeBlocks = v.bitmap.freeBlocks();
    if (Status s = commitVolumeHeader(device, v.site, h); !s)
        return s;
    *note = "Journaling enabled";
    return Status::success();
}

Status JournalSwitch::disable(device::Device& device, std::string* note)
{
    Session v(device);
    if (Status s = v.open(); !s)
        return s;
    if (!(v.header.attributes.get() & kHFSVolumeJournaledMask)) {
        *note = "Journaling is already disabled";
        return Status::success();
    }
    // The two files, their threads and their blocks.
    std::uint32_t removed = 0;
    // A file that is not there is skipped, so removed can be 0, 1 or 2, and the valence and file
    // count below drop by that number.
    for (const std::u16string& name : {kInfoName, kJournalName}) {
        const Bytes key = RecordEncoder::catalogKey(kHFSRootFolderID, name);
        Bytes record;
        bool found = false;
        if (Status s = v.catalog.find(key, &record, &found); !s)
            return s;
        if (!found)
            continue;
        KeyedRecord parts;
        CatalogRecordView view;
        if (Status s = splitRecord(record, true, &parts); !s)
            return s;
        if (Status s = RecordDecoder::catalogRecord(parts.data, &view); !s || view.type != kHFSPlusFileRecord)
            return Status::failure(utf16ToUtf8(name) + " is not a file");
        // Taken from the record before it is removed, because the thread's key is built from this
        // ID.
        const std::uint32_t cnid = view.file.fileID;
        for (const BlockRun& r : v.check.runsOf(view.file.dataFork, cnid, kHFSDataForkType))
            v.bitmap.set(r.start, r.count, false);
        if (Status s = v.catalog.remove(key); !s)
            return s;
        if (Status s = v.catalog.remove(RecordEncoder::catalogKey(cnid, u"")); !s)
            return s;
        ++removed;
    }
    if (removed)
        if (Status s = v.changeRootValence(-int(removed)); !s)
            return s;

    // The commit: the header no longer names a journal.
    HFSPlusVolumeHeader h = v.header;
    // The unmounted bit is cleared along with the journaled one, so the header written next stops
    // naming the journal while its files and blocks are still in place.
    h.attributes = h.attributes.get() & ~kHFSVolumeJournaledMask & ~kHFSVolumeUnmountedMask;
    h.journalInfoBlock = 0;
    h.lastMountedVersion = kHFSPlusMountVersion;
    if (Status s = markVolumeDirty(device, v.offset, h); !s)
        return s;
    // Here the catalog goes before the bitmap, the reverse of enable(), so the blocks are not
    // marked free while records still point at them.
    if (Status s = v.catalog.commit(); !s)
        return s;
    if (Status s = v.writeBitmap(); !s)
        return s;
    // The counts wait for the final header write, when the catalog and bitmap they describe have
    // been written.
    h.fileCount = h.fileCount.get() - removed;
    h.freeBlocks = v.bitmap.freeBlocks();
    if (Status s = commitVolumeHeader(device, v.site, h); !s)
        return s;
    *note = "Journaling disabled";
    return Status::success();
}

} // namespace korvane::hfsplus
