/*
 * Turns the volume planned in the builder b_ into its on-disk form in two steps, and build() must
 * succeed before write() is called. build() encodes the plan's items as sorted records and lays
 * out the attributes, catalog and extents overflow trees as byte images in memory, taking more
 * blocks from the builder's bitmap where a tree needs them. It then fills header_ from the final
 * sizes, extents and free count. write() copies the bitmap, the trees, an empty journal if there
 * is one and the file contents to the device, and puts the headers on last.
 */
#include "VolumeWriter.h"

#include "VolumeJournal.h"

#include "BTreeWriter.h"

#include "KeyOrder.h"
#include "RecordEncoder.h"
#include "VolumeBuilder.h"

#include <algorithm>
#include <cstring>

namespace korvane::hfsplus {

namespace {

// Stores at most the first eight runs and drops the rest without an error; forEachOverflowGroup
// hands those on for overflow records. Slots past the last run are left untouched, so rec must
// come in zeroed for the unused ones to read as empty extents.
void setExtents(HFSPlusExtentRecord& rec, const std::vector<BlockRun>& runs)
{
    for (std::size_t i = 0; i < runs.size() && i < kHFSPlusExtentDensity; ++i) {
        rec.extents[i].startBlock = runs[i].start;
        rec.extents[i].blockCount = runs[i].count;
    }
}

// Counts every run, including those past the eighth, so the total matches the fork's real
// allocation and not just the part held in its own record.
std::uint32_t sumBlocks(const std::vector<BlockRun>& runs)
{
    std::uint32_t n = 0;
    for (const auto& r : runs)
        n += r.count;
    return n;
}

// With more than eight runs, totalBlocks exceeds the sum of the stored extents. That difference
// tells a reader to look for the rest in overflow records, so both must come from the same run
// list.
void setFork(HFSPlusForkData& fork, std::uint64_t logicalSize, std::uint32_t clump, const std::vector<BlockRun>& runs)
{
    fork.logicalSize = logicalSize;
    fork.clumpSize = clump;
    fork.totalBlocks = sumBlocks(runs);
    setExtents(fork.extents, runs);
}

// Calls f(fileBlock, runs) for each group of eight extents past the first
// eight, with the first file block that group maps.
template <typename F>
void forEachOverflowGroup(const std::vector<BlockRun>& runs, F f)
{
    // Holds the number of file blocks mapped by the runs before index i. With 20 runs of 2 blocks,
    // f is called at i = 8 with file block 16 and runs 8 to 15, then at i = 16 with file block 32
    // and the last four runs. With eight runs or fewer f is not called.
    std::uint32_t fileBlock = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i >= kHFSPlusExtentDensity && i % kHFSPlusExtentDensity == 0) {
            const auto first = runs.begin() + static_cast<long>(i);
            const auto last = runs.begin() + static_cast<long>(std::min(i + kHFSPlusExtentDensity, runs.size()));
            f(fileBlock, std::vector<BlockRun>(first, last));
        }
        fileBlock += runs[i].count;
    }
}

// The records' bytes, in the order less gives their entries.
template <typename Entry, typename Less>
std::vector<std::vector<std::byte>> inOrder(std::vector<Entry>& all, Less less)
{
    // The sort is not stable, so two entries with equal keys would come out in no fixed order; the
    // callers rely on keys being unique. The byte vectors are then moved out, which leaves the
    // entries in all without their records.
    std::sort(all.begin(), all.end(), less);
    std::vector<std::vector<std::byte>> out;
    out.reserve(all.size());
    for (auto& e : all)
        out.push_back(std::move(e.bytes));
    return out;
}

// A catalog record and the key it sorts by.
struct Sortable {
    // For a file or folder record this is the parent's ID, but for a thread record it is the
    // item's own ID, paired with an empty name.
    std::uint32_t parent;
    std::u16string name;
    std::vector<std::byte> bytes;
};

} // namespace

VolumeWriter::Records VolumeWriter::catalogRecords() const
{
    std::vector<Sortable> all;
    // Two records per item: the file or folder record and its thread.
    all.reserve(b_.items_.size() * 2);
    for (const PlannedItem& item : b_.items_) {
        std::vector<std::byte> key = RecordEncoder::catalogKey(item.parent, item.name);
        HFSPlusBSDInfo perms {};
        perms.ownerID = item.owner;
        perms.groupID = item.group;
        perms.ownerFlags = item.ownerFlags;
        perms.adminFlags = item.adminFlags;
        perms.fileMode = item.mode;
        std::uint16_t flags = kHFSThreadExistsMask;
        if (!item.attributes.empty())
            flags |= kHFSHasAttributesMask;
        if (item.folder) {
            HFSPlusCatalogFolder f {};
            f.recordType = kHFSPlusFolderRecord;
            // The thread flag is meant for file records, so it is masked off here, although a
            // folder gets a thread record below just the same. The attributes flag stays.
            f.flags = static_cast<std::uint16_t>(flags & ~kHFSThreadExistsMask);
            f.valence = item.valence;
            // HFSX volumes count each folder's child folders, as the
            // system's own formatter does; checkers hold them to it.
            if (b_.options_.caseSensitive) {
                f.flags = static_cast<std::uint16_t>(f.flags.get() | kHFSHasFolderCountMask);
                f.folderCount = item.folderCount;
            }
            f.folderID = item.cnid;
            f.createDate = item.date;
            f.contentModDate = item.date;
            f.attributeModDate = item.date;
            f.accessDate = item.date;
            f.permissions = perms;
            f.userInfo.finderFlags = item.finderFlags;
            // The cast keeps the bit pattern of a negative coordinate: -1 is stored as 0xFFFF.
            f.userInfo.location.v = static_cast<std::uint16_t>(item.locationV);
            f.userInfo.location.h = static_cast<std::uint16_t>(item.locationH);
            all.push_back({item.parent, item.name, RecordEncoder::record(std::move(key), f)});
        } else {
            HFSPlusCatalogFile f {};
            f.recordType = kHFSPlusFileRecord;
            f.flags = flags;
            f.fileID = item.cnid;
            f.createDate = item.date;
            f.contentModDate = item.date;
            f.attributeModDate = item.date;
            f.accessDate = item.date;
            f.permissions = perms;
            f.userInfo.fileType = item.fileType;
            f.userInfo.fileCreator = item.creator;
            f.userInfo.finderFlags = item.finderFlags;
            // The logical size comes from the content and the block count from the extents, so the
            // plan must already have given the fork enough blocks. An empty fork with no extents
            // comes out as all zeros.
            setFork(f.dataFork, item.data.content.size(), 0, item.data.extents);
            setFork(f.resourceFork, item.resource.content.size(), 0, item.resource.extents);
            all.push_back({item.parent, item.name, RecordEncoder::record(std::move(key), f)});
        }
        const std::int16_t threadType = item.folder ? kHFSPlusFolderThreadRecord : kHFSPlusFileThreadRecord;
        // The thread is keyed by the item's own ID and holds its parent and name, which lets a
        // reader go from an ID to the catalog record. The empty name sorts before any other, so a
        // folder's thread comes just ahead of its children.
        all.push_back({item.cnid, {},
                       RecordEncoder::record(RecordEncoder::catalogKey(item.cnid, {}),
                                             RecordEncoder::thread(threadType, item.parent, item.name))});
    }
    // This order has to agree with the key compare type build() gives the catalog tree, or
    // searches in the finished tree would miss records.
    const bool cs = b_.options_.caseSensitive;
    return inOrder(all, [cs](const Sortable& a, const Sortable& b) {
        return KeyOrder::compareCatalog(a.parent, a.name, b.parent, b.name, cs) < 0;
    });
}

VolumeWriter::Records VolumeWriter::attributeRecords() const
{
    // start is part of the key: 0 for the record that describes the attribute, and a file block
    // for its overflow extents, so those sort right after it.
    struct Entry {
        std::uint32_t file;
        std::u16string name;
        std::uint32_t start;
        std::vector<std::byte> bytes;
    };
    std::vector<Entry> all;
    for (const PlannedItem& item : b_.items_) {
        for (const PlannedAttribute& a : item.attributes) {
            // An inline value lies whole in its leaf record and owns no blocks, so it needs
            // neither a fork record nor extents; write() skips it for the same reason.
            if (a.inlineValue) {
                std::vector<std::byte> value(static_cast<std::size_t>(a.value.size()));
                a.value.read(0, value);
                all.push_back({item.cnid, a.name, 0,
                               RecordEncoder::record(RecordEncoder::attributeKey(item.cnid, a.name),
                                                     RecordEncoder::inlineAttribute(value))});
                continue;
            }
            HFSPlusAttrForkData fork {};
            fork.recordType = kHFSPlusAttrForkData;
            setFork(fork.theFork, a.value.size(), 0, a.fork.extents);
            all.push_back({item.cnid, a.name, 0,
                           RecordEncoder::record(RecordEncoder::attributeKey(item.cnid, a.name), fork)});
            // Extents past the first eight, eight to a record, keyed by the
            // first file block each record maps.
            forEachOverflowGroup(a.fork.extents, [&](std::uint32_t fileBlock, const std::vector<BlockRun>& part) {
                // Overflow extents of an attribute live in the attributes tree itself, not in the
                // extents overflow tree, so extentRecords() does not deal with them.
                HFSPlusAttrExtents ext {};
                ext.recordType = kHFSPlusAttrExtents;
                setExtents(ext.extents, part);
                all.push_back({item.cnid, a.name, fileBlock,
                               RecordEncoder::record(RecordEncoder::attributeKey(item.cnid, a.name, fileBlock), ext)});
            });
        }
    }
    return inOrder(all, [](const Entry& a, const Entry& b) {
        return KeyOrder::compareAttributes(a.file, a.name, a.start, b.file, b.name, b.start) < 0;
    });
}

VolumeWriter::Records VolumeWriter::extentRecords() const
{
    struct Entry {
        std::uint32_t file;
        std::uint8_t fork;
        std::uint32_t start;
        std::vector<std::byte> bytes;
    };
    std::vector<Entry> all;
    // Forks of eight runs or fewer add no record. The fork type is in the key, which keeps the
    // data and resource forks of one file apart.
    auto add = [&](std::uint32_t file, std::uint8_t fork, const std::vector<BlockRun>& runs) {
        forEachOverflowGroup(runs, [&](std::uint32_t fileBlock, const std::vector<BlockRun>& part) {
            HFSPlusExtentRecord rec {};
            setExtents(rec, part);
            all.push_back({file, fork, fileBlock, RecordEncoder::record(RecordEncoder::extentKey(file, fork, fileBlock), rec)});
        });
    };
    for (const PlannedItem& item : b_.items_) {
        add(item.cnid, kHFSDataForkType, item.data.extents);
        add(item.cnid, kHFSResourceForkType, item.resource.extents);
    }
    // The special files are listed after the attributes and catalog trees have taken their final
    // extents. The extents overflow file has no entry here, because its own extents must be known
    // before it can be read; grow() holds it to the eight in the volume header.
    add(kHFSAllocationFileID, kHFSDataForkType, b_.allocationFile_.extents);
    add(kHFSCatalogFileID, kHFSDataForkType, b_.catalogFile_.extents);
    add(kHFSAttributesFileID, kHFSDataForkType, b_.attributesFile_.extents);
    return inOrder(all, [](const Entry& a, const Entry& b) {
        return KeyOrder::compareExtents(a.file, a.fork, a.start, b.file, b.fork, b.start) < 0;
    });
}

// Makes the file long enough for totalNodes nodes and leaves a file that is long enough alone; it
// does not shrink one. file.extents changes only on success.
Status VolumeWriter::grow(PlannedSpecialFile& file, std::uint32_t totalNodes, bool overflowAllowed)
{
    const std::uint32_t bs = b_.options_.blockSize;
    const std::uint64_t have = std::uint64_t(file.totalBlocks()) * bs;
    const std::uint64_t want = std::uint64_t(totalNodes) * file.nodeSize;
    if (want <= have)
        return Status::success();
    // Rounds the shortfall up to whole blocks. With 4096-byte blocks and 8192-byte nodes, a file
    // of 10 blocks that needs 6 nodes lacks 49152 - 40960 = 8192 bytes, so 2 blocks are asked for.
    std::uint64_t blocks = (want - have + bs - 1) / bs;
    if (blocks > 0xFFFFFFFFull)
        return Status::failure("B-tree file too large");
    // One contiguous run at the roving pointer if there is one, else
    // whatever runs are free, as a volume in use would grow it; or the free
    // runs from the start of the volume when asked for.
    ForkSpec spec;
    // A file that may not overflow tries for a single run first whatever the option says, since
    // each separate run uses up one of its eight extents.
    spec.placement = b_.options_.treeGrowth == Placement::FillGaps && overflowAllowed ? Placement::FillGaps
                                                                                     : Placement::Contiguous;
    std::vector<BlockRun> runs;
    Status s = b_.allocate(spec, blocks * bs, &runs);
    if (!s) {
        spec.placement = Placement::FillGaps;
        if (Status t = b_.allocate(spec, blocks * bs, &runs); !t)
            return Status::failure("no room to grow a B-tree: " + t.message());
    }
    // Works on a copy so a failure below leaves the file as it was. A new run that starts where
    // the last one ends is joined to it, which saves an extent: 4 blocks at 100 followed by 2 at
    // 104 become 6 at 100.
    std::vector<BlockRun> merged = file.extents;
    for (const BlockRun& r : runs) {
        if (!merged.empty() && merged.back().start + merged.back().count == r.start)
            merged.back().count += r.count;
        else
            merged.push_back(r);
    }
    if (!overflowAllowed && merged.size() > kHFSPlusExtentDensity) {
        // Gives back the blocks just allocated. It walks runs and not merged, because merged also
        // holds blocks the file owned before the call.
        for (const BlockRun& r : runs)
            b_.bitmap_.set(r.start, r.count, false);
        return Status::failure("the extents overflow file would need more than eight extents");
    }
    file.extents = std::move(merged);
    return Status::success();
}

// Sizes the tree for its records, grows the file to that size, then writes the whole tree into
// *bytes. The records must already be in key order. Growing takes blocks from the shared bitmap,
// so the order in which trees are built affects where they land.
Status VolumeWriter::buildTree(PlannedSpecialFile& file, const Records& records, std::uint16_t maxKeyLength,
                               std::uint8_t keyCompareType, bool variableIndexKeys, bool overflowAllowed,
                               std::vector<std::byte>* bytes)
{
    BTreeSpec spec;
    spec.nodeSize = file.nodeSize;
    spec.maxKeyLength = maxKeyLength;
    spec.variableIndexKeys = variableIndexKeys;
    spec.keyCompareType = keyCompareType;
    spec.clumpSize = file.clumpBytes;
    // The catalog is recognised by its address, so file must be the builder's own object and not a
    // copy. With 8192-byte nodes and 75 percent, leaves are filled to 6144 bytes.
    if (&file == &b_.catalogFile_)
        spec.leafFillBytes = file.nodeSize * b_.options_.leafFillPercent / 100;
    BTreeWriter writer(spec);
    const std::uint32_t bs = b_.options_.blockSize;
    // Counts whole nodes; a remainder smaller than a node is ignored.
    const std::uint32_t have = static_cast<std::uint32_t>(std::uint64_t(file.totalBlocks()) * bs / file.nodeSize);
    const std::uint32_t clumpNodes = std::max<std::uint32_t>(1, file.clumpBytes / file.nodeSize);
    std::uint32_t total = 0;
    if (Status s = writer.totalNodesFor(records, have, clumpNodes, &total); !s)
        return s;
    if (Status s = grow(file, total, overflowAllowed); !s)
        return s;
    // The file is as long as its blocks; every node of it is in the tree.
    total = static_cast<std::uint32_t>(std::uint64_t(file.totalBlocks()) * bs / file.nodeSize);
    // The node count was taken again from the blocks because growth rounds up. With 16384-byte
    // blocks and 4096-byte nodes, a one-block file that needs 5 nodes gets a second block and so
    // has 8 nodes, and the tree's own count must say 8 to match the file's length.
    bytes->assign(std::size_t(total) * file.nodeSize, std::byte(0));
    return writer.write(records, total, *bytes, nullptr);
}

Status VolumeWriter::build()
{
    const VolumeOptions& o = b_.options_;
    const Records attributes = attributeRecords();
    if (Status s = buildTree(b_.attributesFile_, attributes, kHFSPlusAttrKeyMaximumLength, 0, true, true, &attributes_); !s)
        return s;
    const Records catalog = catalogRecords();
    const std::uint8_t compare = o.caseSensitive ? kHFSBinaryCompare : kHFSCaseFolding;
    if (Status s = buildTree(b_.catalogFile_, catalog, kHFSPlusCatalogKeyMaximumLength, compare, true, true, &catalog_); !s)
        return s;
    // The extents overflow tree last: it records the other trees' extents.
    const Records extents = extentRecords();
    // Growing this tree cannot call for further records in it: overflow is not allowed, so its
    // extents stay within the header's eight. That is what keeps the step from depending on its
    // own result.
    if (Status s = buildTree(b_.extentsFile_, extents, kHFSPlusExtentKeyMaximumLength, 0, false, false, &extents_); !s)
        return s;
    // Must follow all three trees, as it reads the lengths of their images, their extents, the
    // free block count and the allocation cursor, which building them changes.
    fillHeader();
    return Status::success();
}

void VolumeWriter::fillHeader()
{
    const VolumeOptions& o = b_.options_;
    HFSPlusVolumeHeader& h = header_;
    h = HFSPlusVolumeHeader {};
    h.signature = o.caseSensitive ? kHFSXSigWord : kHFSPlusSigWord;
    h.version = o.caseSensitive ? kHFSXVersion : kHFSPlusVersion;
    std::uint32_t attributes = kHFSVolumeUnmountedMask;
    if (o.journaled)
        attributes |= kHFSVolumeJournaledMask;
    h.attributes = attributes;
    h.lastMountedVersion = o.journaled ? kHFSJMountVersion : kHFSPlusMountVersion;
    h.journalInfoBlock = o.journaled ? b_.journalInfoBlock_ : 0;
    h.createDate = b_.createDate_;
    h.modifyDate = b_.createDate_ + 61 * (b_.dateCounter_ + 1);
    h.backupDate = 0;
    h.checkedDate = b_.createDate_;
    std::uint32_t files = 0, folders = 0;
    for (const PlannedItem& item : b_.items_) {
        // The root folder is left out of the count, as the format expects: a root with two folders
        // and three files gives folderCount 2 and fileCount 3.
        if (item.cnid == kHFSRootFolderID)
            continue;
        (item.folder ? folders : files)++;
    }
    h.fileCount = files;
    h.folderCount = folders;
    h.blockSize = o.blockSize;
    h.totalBlocks = b_.geometry_.totalBlocks;
    h.freeBlocks = b_.bitmap_.freeBlocks();
    // The cursor may stand at the end of the volume; the header then points back to block 0 so the
    // value stays a valid block number.
    h.nextAllocation = b_.cursor_ < b_.geometry_.totalBlocks ? b_.cursor_ : 0;
    const std::uint32_t clump = std::max<std::uint32_t>(o.blockSize, 65536);
    h.rsrcClumpSize = clump;
    h.dataClumpSize = clump;
    h.nextCatalogID = b_.nextCnid_;
    h.writeCount = static_cast<std::uint32_t>(b_.items_.size());
    h.encodingsBitmap = 1; // Mac Roman
    // The volume's identifier takes the seed as its only varying input. Setting the lowest bit
    // keeps it from being zero, and the two header words hold its high and low halves.
    const std::uint64_t id = Content::mix(o.seed ^ 0x566f6c756d65ull) | 1;
    h.finderInfo[6] = static_cast<std::uint32_t>(id >> 32);
    h.finderInfo[7] = static_cast<std::uint32_t>(id);
    // The logical size is the full length of the file's blocks, which can be more than the bitmap
    // needs; writeRuns pads the rest with zeros.
    setFork(h.allocationFile, std::uint64_t(sumBlocks(b_.allocationFile_.extents)) * o.blockSize,
            b_.allocationFile_.clumpBytes, b_.allocationFile_.extents);
    setFork(h.extentsFile, extents_.size(), b_.extentsFile_.clumpBytes, b_.extentsFile_.extents);
    setFork(h.catalogFile, catalog_.size(), b_.catalogFile_.clumpBytes, b_.catalogFile_.extents);
    setFork(h.attributesFile, attributes_.size(), b_.attributesFile_.clumpBytes, b_.attributesFile_.extents);
}

// Fills the runs in order with the content, where offset runs on through the file while at jumps
// to each run's place on the volume. Whole blocks are written, so a 5000-byte file in two
// 4096-byte blocks asks the content for 8192 bytes, past its own size.
Status VolumeWriter::writeRuns(device::Device& volume, const std::vector<BlockRun>& runs, const Content& content)
{
    const std::uint32_t bs = b_.options_.blockSize;
    std::vector<std::byte> buffer;
    std::uint64_t offset = 0;
    for (const BlockRun& r : runs) {
        std::uint64_t left = std::uint64_t(r.count) * bs;
        std::uint64_t at = std::uint64_t(r.start) * bs;
        while (left > 0) {
            // Works in pieces of at most 1 MiB, so a large file does not have to fit in memory.
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20));
            buffer.resize(chunk);
            content.read(offset, buffer);
            if (Status s = volume.write(at, buffer); !s)
                return s;
            offset += chunk;
            at += chunk;
            left -= chunk;
        }
    }
    return Status::success();
}

// Like the overload above but for bytes already in memory, with zeros after their end: 5000 bytes
// in two 4096-byte blocks leave 3192 zero bytes. Bytes that do not fit in the runs are not
// written.
Status VolumeWriter::writeRuns(device::Device& volume, const std::vector<BlockRun>& runs,
                               const std::vector<std::byte>& bytes)
{
    const std::uint32_t bs = b_.options_.blockSize;
    std::size_t offset = 0;
    for (const BlockRun& r : runs) {
        const std::size_t length = std::size_t(r.count) * bs;
        std::vector<std::byte> piece(length, std::byte(0));
        // Without this test, bytes.size() - offset would wrap around to a huge value once a run
        // starts past the end of the data.
        if (offset < bytes.size())
            std::memcpy(piece.data(), bytes.data() + offset, std::min(length, bytes.size() - offset));
        if (Status s = volume.write(std::uint64_t(r.start) * bs, piece); !s)
            return s;
        offset += length;
    }
    return Status::success();
}

// Stops at the first failed write and undoes nothing. A failure before the header step leaves the
// old header area on the device as it was, so no new header describes a half-written volume.
Status VolumeWriter::write(device::Device& volume)
{
    const VolumeOptions& o = b_.options_;
    const std::uint32_t bs = o.blockSize;
    const std::uint64_t V = b_.geometry_.volumeBytes;

    // Metadata: bitmap, B-trees, journal.
    if (Status s = writeRuns(volume, b_.allocationFile_.extents, b_.bitmap_.bytes()); !s)
        return s;
    if (Status s = writeRuns(volume, b_.extentsFile_.extents, extents_); !s)
        return s;
    if (Status s = writeRuns(volume, b_.attributesFile_.extents, attributes_); !s)
        return s;
    if (Status s = writeRuns(volume, b_.catalogFile_.extents, catalog_); !s)
        return s;
    if (o.journaled) {
        std::vector<std::byte> jib(bs, std::byte(0));
        JournalInfoBlock info {};
        info.flags = kJIJournalInFSMask;
        // The journal's place and size are given in bytes from the start of the volume, not in
        // blocks: a journal at block 10 with 4096-byte blocks has offset 40960.
        info.offset = std::uint64_t(b_.journal_.start) * bs;
        info.size = std::uint64_t(b_.journal_.count) * bs;
        storeStruct(std::span<std::byte>(jib), 0, info);
        if (Status s = volume.write(std::uint64_t(b_.journalInfoBlock_) * bs, jib); !s)
            return s;
        // An empty journal: the header in its first sector, start = end.
        std::vector<std::byte> journal(std::size_t(b_.journal_.count) * bs, std::byte(0));
        // The header is made for the full journal length, then laid over a buffer of zeros, so old
        // bytes in those blocks cannot be taken for transactions.
        const std::vector<std::byte> header = emptyJournalHeader(journal.size());
        std::copy(header.begin(), header.end(), journal.begin());
        if (Status s = volume.write(std::uint64_t(b_.journal_.start) * bs, journal); !s)
            return s;
    }

    // File contents.
    for (const PlannedItem& item : b_.items_) {
        // Just the contents of system items are skipped; their catalog and extent records are made
        // like those of other items.
        if (item.system)
            continue;
        if (Status s = writeRuns(volume, item.data.extents, item.data.content); !s)
            return s;
        if (Status s = writeRuns(volume, item.resource.extents, item.resource.content); !s)
            return s;
        for (const PlannedAttribute& a : item.attributes)
            if (!a.inlineValue)
                if (Status s = writeRuns(volume, a.fork.extents, a.value); !s)
                    return s;
    }

    // The headers last: boot blocks and primary header, then the alternate
    // header 1024 bytes before the end and the zeroed last sector.
    std::vector<std::byte> head(std::max<std::size_t>(bs, 1536) / bs * bs + ((1536 % bs) && bs < 1536 ? bs : 0),
                                std::byte(0));
    // The buffer must reach byte 1536, where the 512-byte header at offset 1024 ends, and covers
    // whole blocks: 1536 bytes for 512-byte blocks, 2048 for 1024 and 4096 for 4096. All of it
    // except the header is written as zeros, so no file may own these blocks.
    head.resize(std::max<std::size_t>(head.size(), 1536));
    storeStruct(std::span<std::byte>(head), kVolumeHeaderOffset, header_);
    if (Status s = volume.write(0, head); !s)
        return s;
    std::vector<std::byte> tail(1024, std::byte(0));
    // The alternate is the same header_ as the primary, so the two copies agree. It takes the
    // first 512 of these 1024 bytes, and the rest is the zeroed last sector.
    storeStruct(std::span<std::byte>(tail), 0, header_);
    if (Status s = volume.write(V - kAlternateHeaderFromEnd, tail); !s)
        return s;
    // The flush result is the result of the whole write, so data a device still held back and
    // could not store is reported as a failure.
    return volume.flush();
}

} // namespace korvane::hfsplus
