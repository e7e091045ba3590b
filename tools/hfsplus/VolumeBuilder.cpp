#include "VolumeBuilder.h"

#include "AttributesFormat.h"
#include "BTreeFormat.h"
#include "CatalogFormat.h"
#include "KeyOrder.h"
#include "UnicodeName.h"
#include "VolumeFormat.h"
#include "VolumeJournal.h"
#include "VolumeWriter.h"
#include "WrapperBuilder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace korvane::hfsplus {

namespace {

bool powerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::uint64_t roundUp(std::uint64_t v, std::uint64_t unit) { return (v + unit - 1) / unit * unit; }

std::uint64_t clampBytes(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) { return std::min(std::max(v, lo), hi); }

void appendRun(std::vector<BlockRun>& runs, BlockRun run)
{
    if (!runs.empty() && runs.back().start + runs.back().count == run.start)
        runs.back().count += run.count;
    else
        runs.push_back(run);
}

// 1 January 2010, 00:00:00 UTC, in seconds since 1904.
constexpr std::uint32_t kBaseDate = 3345148800u;

} // namespace

Status VolumeBuilder::storedName(const std::string& utf8, std::u16string* out)
{
    std::u16string name;
    if (Status s = utf8ToUtf16(utf8, &name, 1024); !s)
        return s;
    name = hfsDecompose(name);
    if (name.size() > kHFSMaxFileNameChars)
        return Status::failure("name \"" + utf8 + "\" is longer than 255 UTF-16 characters");
    *out = std::move(name);
    return Status::success();
}

bool VolumeBuilder::NameOrder::operator()(const NameKey& a, const NameKey& b) const
{
    return KeyOrder::compareCatalog(a.parent, a.name, b.parent, b.name, caseSensitive) < 0;
}

VolumeBuilder::VolumeBuilder(const VolumeOptions& options)
    : options_(options)
    , names_(NameOrder {options.caseSensitive})
{
    valid_ = layOut();
}

Status VolumeBuilder::layOut()
{
    const VolumeOptions& o = options_;
    if (!powerOfTwo(o.blockSize) || o.blockSize < 512 || o.blockSize > 65536)
        return Status::failure("block size " + std::to_string(o.blockSize) + " is not a power of two from 512 to 65536");
    for (std::uint32_t n : {o.catalogNodeSize, o.extentsNodeSize, o.attributesNodeSize})
        if (!powerOfTwo(n) || n < kBTMinNodeSize || n > kBTMaxNodeSize)
            return Status::failure("B-tree node size " + std::to_string(n) + " is not a power of two from 512 to 32768");
    if (o.catalogNodeSize < 4096)
        return Status::failure("the catalog's node size must be at least 4096 bytes");
    if (o.leafFillPercent < 50 || o.leafFillPercent > 100)
        return Status::failure("leaf fill must be from 50 to 100 percent");
    if (Status s = storedName(o.name, &volumeName_); !s)
        return s;
    if (volumeName_.empty())
        return Status::failure("the volume needs a name");

    geometry_.deviceBytes = o.size;
    geometry_.blockSize = o.blockSize;
    if (o.wrapper) {
        WrapperGeometry w;
        if (Status s = WrapperBuilder::plan(o.size, o.blockSize, &w); !s)
            return s;
        geometry_.volumeOffset = w.embeddedOffset();
        geometry_.volumeBytes = w.embeddedBytes();
    } else {
        geometry_.volumeOffset = 0;
        geometry_.volumeBytes = o.size / o.blockSize * o.blockSize;
    }
    const std::uint64_t blocks = geometry_.volumeBytes / o.blockSize;
    if (blocks > 0xFFFFFFFFull)
        return Status::failure("too many blocks for a volume of " + std::to_string(o.size) + " bytes; choose larger blocks");
    if (blocks < 16)
        return Status::failure("a volume of " + std::to_string(o.size) + " bytes is too small");
    geometry_.totalBlocks = static_cast<std::uint32_t>(blocks);
    const std::uint64_t V = geometry_.volumeBytes;
    const std::uint32_t bs = o.blockSize;

    // The allocation file covers every block, in whole blocks.
    const std::uint64_t bitmapBytes = roundUp((blocks + 7) / 8, bs);
    bitmap_ = AllocationBitmap(geometry_.totalBlocks, static_cast<std::size_t>(bitmapBytes));

    // Boot blocks and volume header; alternate header and the last sector.
    bitmap_.set(0, static_cast<std::uint32_t>((1536 + bs - 1) / bs));
    const std::uint32_t tail = static_cast<std::uint32_t>((1024 + bs - 1) / bs);
    bitmap_.set(geometry_.totalBlocks - tail, tail);
    cursor_ = static_cast<std::uint32_t>((1536 + bs - 1) / bs);

    auto take = [&](std::uint64_t bytes, std::vector<BlockRun>* runs) -> Status {
        const std::uint32_t count = static_cast<std::uint32_t>(roundUp(bytes, bs) / bs);
        BlockRun run = bitmap_.findFree(cursor_, count, false);
        if (run.count == 0)
            return Status::failure("a volume of " + std::to_string(o.size) + " bytes is too small for its own files");
        bitmap_.set(run.start, run.count);
        cursor_ = run.start + run.count;
        runs->push_back(run);
        return Status::success();
    };

    const std::uint32_t bitmapBlocks = static_cast<std::uint32_t>(bitmapBytes / bs);
    if (o.allocationFragments == 0 || o.allocationFragments > bitmapBlocks)
        return Status::failure("an allocation file of " + std::to_string(bitmapBlocks) + " blocks cannot be in " +
                               std::to_string(o.allocationFragments) + " extents");
    for (std::uint32_t i = 0; i < o.allocationFragments; ++i) {
        const std::uint32_t blocks = bitmapBlocks / o.allocationFragments + (i < bitmapBlocks % o.allocationFragments ? 1 : 0);
        if (Status s = take(std::uint64_t(blocks) * bs, &allocationFile_.extents); !s)
            return s;
        if (o.allocationFragments > 1)
            ++cursor_; // the gap that keeps the next extent apart
    }
    allocationFile_.clumpBytes = static_cast<std::uint32_t>(bitmapBytes);

    if (o.journaled) {
        std::vector<BlockRun> jib, journal;
        if (Status s = take(bs, &jib); !s)
            return s;
        journalInfoBlock_ = jib[0].start;
        const std::uint64_t bytes = o.journalBytes ? roundUp(o.journalBytes, std::max<std::uint32_t>(bs, 4096))
                                                   : defaultJournalBytes(V, bs);
        if (bytes > V / 2)
            return Status::failure("a journal of " + std::to_string(bytes) + " bytes does not fit this volume");
        if (Status s = take(bytes, &journal); !s)
            return s;
        journal_ = journal[0];
    }

    const std::uint64_t extents = o.extentsBytes ? o.extentsBytes : clampBytes(V / 512, 4ull * o.extentsNodeSize, 8 << 20);
    const std::uint64_t attributes =
        o.attributesBytes ? o.attributesBytes : clampBytes(V / 512, 4ull * o.attributesNodeSize, 8 << 20);
    const std::uint64_t catalog = o.catalogBytes ? o.catalogBytes : clampBytes(V / 128, 4ull * o.catalogNodeSize, 32 << 20);
    if (Status s = reserveSpecial(extentsFile_, extents, o.extentsNodeSize); !s)
        return s;
    if (Status s = reserveSpecial(attributesFile_, attributes, o.attributesNodeSize); !s)
        return s;
    if (Status s = reserveSpecial(catalogFile_, catalog, o.catalogNodeSize); !s)
        return s;
    if (bitmap_.freeBlocks() < geometry_.totalBlocks / 8)
        return Status::failure("a volume of " + std::to_string(o.size) + " bytes is too small for its own files");

    createDate_ = kBaseDate + static_cast<std::uint32_t>(Content::mix(o.seed) % (5u * 365 * 86400));

    PlannedItem root;
    root.cnid = kHFSRootFolderID;
    root.parent = kHFSRootParentID;
    root.name = volumeName_;
    root.path = "/";
    root.folder = true;
    root.mode = kHFSModeFolder | 01775;
    root.owner = 0;
    root.group = 80;
    root.date = createDate_;
    items_.push_back(std::move(root));
    byCnid_[kHFSRootFolderID] = 0;
    addSystemItems();
    return Status::success();
}

Status VolumeBuilder::reserveSpecial(PlannedSpecialFile& file, std::uint64_t bytes, std::uint32_t nodeSize)
{
    const std::uint32_t unit = std::max(options_.blockSize, nodeSize);
    bytes = roundUp(std::max<std::uint64_t>(bytes, unit), unit);
    if (bytes > 0xFFFFFFFFull)
        return Status::failure("B-tree file too large");
    file.nodeSize = nodeSize;
    file.clumpBytes = static_cast<std::uint32_t>(bytes);
    const std::uint32_t count = static_cast<std::uint32_t>(bytes / options_.blockSize);
    BlockRun run = bitmap_.findFree(cursor_, count, false);
    if (run.count == 0)
        return Status::failure("a volume of " + std::to_string(options_.size) + " bytes is too small for its own files");
    bitmap_.set(run.start, run.count);
    cursor_ = run.start + run.count;
    file.extents.push_back(run);
    return Status::success();
}

void VolumeBuilder::addSystemItems()
{
    auto add = [&](PlannedItem item) {
        item.system = true;
        item.parent = kHFSRootFolderID;
        item.owner = 0;
        item.group = 0;
        item.date = createDate_;
        item.path = "/" + utf16ToUtf8(item.name);
        std::uint32_t cnid = 0;
        (void)addItem(std::move(item), &cnid);
    };
    if (options_.journaled) {
        PlannedItem info;
        info.name = u".journal_info_block";
        info.mode = kHFSModeRegular | 0400;
        info.fileType = kHFSJournalFileType;
        info.creator = kHFSPlusCreator;
        info.finderFlags = kIsInvisible | kNameLocked;
        info.ownerFlags = 0x01; // no dump
        info.adminFlags = 0x02; // immutable
        info.data.content = Content::pattern(options_.blockSize, 0); // stands for the block; written specially
        info.data.extents.push_back({journalInfoBlock_, 1});
        PlannedItem journal = info;
        journal.name = u".journal";
        journal.data.content = Content::pattern(std::uint64_t(journal_.count) * options_.blockSize, 0);
        journal.data.extents = {journal_};
        add(std::move(info));
        add(std::move(journal));
    }
    if (options_.privateFolders) {
        PlannedItem files;
        files.folder = true;
        files.name = std::u16string(4, u'\0') + u"HFS+ Private Data";
        files.mode = kHFSModeFolder;
        files.finderFlags = kIsInvisible | kNameLocked;
        files.locationV = 22460;
        files.locationH = 22460;
        PlannedItem folders = files;
        folders.name = u".HFS+ Private Directory Data\r";
        folders.mode = kHFSModeFolder | 01555;
        folders.finderFlags = kIsInvisible;
        add(std::move(files));
        add(std::move(folders));
    }
}

std::uint32_t VolumeBuilder::nextDate() { return createDate_ + 61 * ++dateCounter_; }

Status VolumeBuilder::addItem(PlannedItem item, std::uint32_t* cnid)
{
    if (nextCnid_ == 0xFFFFFFFFu)
        return Status::failure("no catalog node IDs left");
    if (!names_.emplace(NameKey {item.parent, item.name}, nextCnid_).second)
        return Status::failure("\"" + item.path + "\" already exists");
    item.cnid = nextCnid_++;
    const std::size_t index = items_.size();
    byCnid_[item.cnid] = index;
    PlannedItem& parent = items_[byCnid_.at(item.parent)];
    parent.valence++;
    if (item.folder)
        parent.folderCount++;
    if (cnid)
        *cnid = item.cnid;
    items_.push_back(std::move(item));
    return Status::success();
}

Status VolumeBuilder::makeParents(const std::string& path, std::uint32_t* parent, std::u16string* leaf)
{
    if (path.size() < 2 || path[0] != '/')
        return Status::failure("path \"" + path + "\" is not absolute");
    std::vector<std::string> parts;
    std::size_t at = 1;
    while (at <= path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part.empty() || part == "." || part == "..")
            return Status::failure("path \"" + path + "\" has an empty or relative component");
        parts.push_back(part);
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    std::uint32_t current = kHFSRootFolderID;
    std::string walked;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::u16string name;
        if (Status s = storedName(parts[i], &name); !s)
            return s;
        walked += "/" + utf16ToUtf8(name);
        if (i + 1 == parts.size()) {
            *parent = current;
            *leaf = std::move(name);
            return Status::success();
        }
        // Find the folder among the current folder's children.
        std::uint32_t found = 0;
        auto it = names_.find(NameKey {current, name});
        if (it != names_.end()) {
            const PlannedItem& item = items_[byCnid_.at(it->second)];
            if (!item.folder)
                return Status::failure("\"" + walked + "\" is a file, not a folder");
            found = item.cnid;
        } else {
            PlannedItem folder;
            folder.folder = true;
            folder.parent = current;
            folder.name = name;
            folder.path = walked;
            folder.mode = kHFSModeFolder | 0755;
            folder.owner = 501;
            folder.group = 20;
            folder.date = nextDate();
            if (Status s = addItem(std::move(folder), &found); !s)
                return s;
        }
        current = found;
    }
    return Status::failure("path \"" + path + "\" names no item");
}

Status VolumeBuilder::allocate(const ForkSpec& spec, std::uint64_t bytes, std::vector<BlockRun>* extents)
{
    const std::uint32_t bs = options_.blockSize;
    const std::uint64_t blocks64 = (bytes + bs - 1) / bs;
    if (blocks64 > 0xFFFFFFFFull)
        return Status::failure("fork of " + std::to_string(bytes) + " bytes is too large");
    const std::uint32_t blocks = static_cast<std::uint32_t>(blocks64);
    std::vector<BlockRun> runs;
    auto undo = [&](const std::string& why) {
        for (const BlockRun& r : runs)
            bitmap_.set(r.start, r.count, false);
        return Status::failure(why + " (" + std::to_string(bitmap_.freeBlocks()) + " blocks free)");
    };
    auto place = [&](BlockRun run) {
        bitmap_.set(run.start, run.count);
        runs.push_back(run);
    };
    const std::uint32_t total = geometry_.totalBlocks;
    if (blocks == 0) {
        extents->clear();
        return Status::success();
    }
    switch (spec.placement) {
    case Placement::Contiguous: {
        BlockRun run = bitmap_.findFree(cursor_ < total ? cursor_ : 0, blocks);
        if (run.count == 0)
            return undo("no run of " + std::to_string(blocks) + " free blocks");
        place(run);
        cursor_ = run.start + run.count;
        break;
    }
    case Placement::Fragmented: {
        const std::uint32_t pieces = std::clamp<std::uint32_t>(spec.fragments, 1, blocks);
        for (std::uint32_t i = 0; i < pieces; ++i) {
            const std::uint32_t size = blocks / pieces + (i < blocks % pieces ? 1 : 0);
            BlockRun run = bitmap_.findFree(cursor_ < total ? cursor_ : 0, size);
            if (run.count == 0)
                return undo("no run of " + std::to_string(size) + " free blocks for a fragment");
            place(run);
            cursor_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(run.start) + size + spec.gapBlocks, total));
        }
        break;
    }
    case Placement::FillGaps: {
        std::uint32_t from = 0, remaining = blocks;
        while (remaining > 0) {
            BlockRun run = bitmap_.nextFreeRun(from);
            if (run.count == 0)
                return undo("not enough free blocks");
            run.count = std::min(run.count, remaining);
            place(run);
            remaining -= run.count;
            from = run.start + run.count;
        }
        break;
    }
    case Placement::At:
        if (!bitmap_.free(spec.startBlock, blocks))
            return undo("blocks " + std::to_string(spec.startBlock) + " to " +
                        std::to_string(std::uint64_t(spec.startBlock) + blocks - 1) + " are not free");
        place({spec.startBlock, blocks});
        break;
    }
    extents->clear();
    for (const BlockRun& r : runs)
        appendRun(*extents, r);
    return Status::success();
}

void VolumeBuilder::release(const PlannedItem& item)
{
    auto free = [&](const std::vector<BlockRun>& runs) {
        for (const BlockRun& r : runs)
            bitmap_.set(r.start, r.count, false);
    };
    free(item.data.extents);
    free(item.resource.extents);
    for (const PlannedAttribute& a : item.attributes)
        free(a.fork.extents);
}

Status VolumeBuilder::addAttributes(const std::vector<ExtendedAttribute>& attributes, std::vector<PlannedAttribute>* out)
{
    const std::uint32_t inlineLimit = maxInlineAttrSize(options_.attributesNodeSize);
    for (const ExtendedAttribute& a : attributes) {
        PlannedAttribute p;
        if (Status s = utf8ToUtf16(a.name, &p.name, kHFSMaxAttrNameChars); !s)
            return s;
        if (p.name.empty())
            return Status::failure("an extended attribute needs a name");
        for (const PlannedAttribute& other : *out)
            if (other.name == p.name)
                return Status::failure("extended attribute \"" + a.name + "\" given twice");
        p.value = a.value;
        p.inlineValue = a.value.size() <= inlineLimit;
        if (!p.inlineValue) {
            ForkSpec spec;
            if (Status s = allocate(spec, a.value.size(), &p.fork.extents); !s)
                return s;
            p.fork.content = a.value;
        }
        out->push_back(std::move(p));
    }
    return Status::success();
}

Status VolumeBuilder::startItem(const std::string& path, PlannedItem* item)
{
    if (!valid_)
        return valid_;
    if (Status s = makeParents(path, &item->parent, &item->name); !s)
        return s;
    if (names_.count(NameKey {item->parent, item->name}))
        return Status::failure("\"" + path + "\" already exists");
    // The path as the volume holds it (names decomposed).
    const std::string& parentPath = items_[byCnid_.at(item->parent)].path;
    item->path = (parentPath == "/" ? "" : parentPath) + "/" + utf16ToUtf8(item->name);
    item->date = nextDate();
    return Status::success();
}

Status VolumeBuilder::addFolder(const std::string& path, const FolderOptions& options, std::uint32_t* cnid)
{
    PlannedItem item;
    if (Status s = startItem(path, &item); !s)
        return s;
    item.folder = true;
    item.mode = static_cast<std::uint16_t>(kHFSModeFolder | (options.mode & 07777));
    item.owner = options.owner;
    item.group = options.group;
    item.finderFlags = options.finderFlags;
    const std::uint32_t cursor = cursor_;
    if (Status s = addAttributes(options.attributes, &item.attributes); !s) {
        release(item);
        cursor_ = cursor;
        return s;
    }
    return addItem(std::move(item), cnid);
}

Status VolumeBuilder::addFile(const std::string& path, const Content& data, const FileOptions& options,
                              std::uint32_t* cnid)
{
    PlannedItem item;
    if (Status s = startItem(path, &item); !s)
        return s;
    item.mode = static_cast<std::uint16_t>(kHFSModeRegular | (options.mode & 07777));
    item.owner = options.owner;
    item.group = options.group;
    item.fileType = options.fileType;
    item.creator = options.creator;
    item.finderFlags = options.finderFlags;

    // Allocation either completes for every fork or leaves the bitmap and
    // the roving pointer as they were.
    const std::uint32_t cursor = cursor_;
    auto fail = [&](Status s) {
        release(item);
        cursor_ = cursor;
        return s;
    };
    item.data.content = data;
    if (Status s = allocate(options.data, data.size(), &item.data.extents); !s)
        return fail(Status::failure("\"" + path + "\": " + s.message()));
    item.resource.content = options.resource.content;
    if (Status s = allocate(options.resource, options.resource.content.size(), &item.resource.extents); !s)
        return fail(Status::failure("\"" + path + "\" resource fork: " + s.message()));
    if (Status s = addAttributes(options.attributes, &item.attributes); !s)
        return fail(Status::failure("\"" + path + "\": " + s.message()));
    if (Status s = addItem(std::move(item), cnid); !s)
        return fail(s);
    return Status::success();
}

Status VolumeBuilder::leaveFree(std::uint32_t count)
{
    if (!valid_)
        return valid_;
    const std::uint64_t to = std::uint64_t(cursor_) + count;
    if (to >= geometry_.totalBlocks)
        return Status::failure("the allocation pointer would pass the end of the volume");
    cursor_ = static_cast<std::uint32_t>(to);
    return Status::success();
}

Status VolumeBuilder::moveAllocationTo(std::uint32_t block)
{
    if (!valid_)
        return valid_;
    if (block >= geometry_.totalBlocks)
        return Status::failure("block " + std::to_string(block) + " lies past the end of the volume");
    cursor_ = block;
    return Status::success();
}

Status VolumeBuilder::write(device::Device& device)
{
    if (!valid_)
        return valid_;
    if (!device.writable())
        return Status::failure(device.name() + " is not open for writing");
    if (device.size() < options_.size)
        return Status::failure(device.name() + " holds " + std::to_string(device.size()) + " bytes, fewer than the " +
                               std::to_string(options_.size) + " of the volume");
    VolumeWriter writer(*this);
    if (Status s = writer.build(); !s)
        return s;
    std::shared_ptr<device::Device> whole(&device, [](device::Device*) {});
    if (options_.wrapper) {
        WrapperGeometry w;
        if (Status s = WrapperBuilder::plan(options_.size, options_.blockSize, &w); !s)
            return s;
        if (Status s = WrapperBuilder::write(device, w, options_.name, createDate_); !s)
            return s;
    }
    device::RangeDevice volume(whole, geometry_.volumeOffset, geometry_.volumeBytes, device.name());
    if (Status s = writer.write(volume); !s)
        return s;
    writtenFree_ = writer.freeBlocks();
    return device.flush();
}

Status VolumeBuilder::writeImage(const std::string& path)
{
    if (!valid_)
        return valid_;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return Status::failure("cannot create " + path + ": " + std::strerror(errno));
    const bool sized = ::ftruncate(fd, static_cast<off_t>(options_.size)) == 0;
    const int err = errno;
    ::close(fd);
    if (!sized)
        return Status::failure("cannot size " + path + ": " + std::strerror(err));
    Status status;
    auto dev = device::FileDevice::open(path, device::Access::ReadWrite, &status);
    if (!dev)
        return status;
    return write(*dev);
}

std::vector<BuiltItem> VolumeBuilder::items() const
{
    std::vector<BuiltItem> out;
    out.reserve(items_.size());
    for (const PlannedItem& p : items_) {
        BuiltItem b;
        b.cnid = p.cnid;
        b.parent = p.parent;
        b.path = p.path;
        b.folder = p.folder;
        b.system = p.system;
        b.dataSize = p.data.content.size();
        b.resourceSize = p.resource.content.size();
        b.dataExtents = p.data.extents;
        b.resourceExtents = p.resource.extents;
        b.data = p.data.content;
        b.resource = p.resource.content;
        out.push_back(std::move(b));
    }
    return out;
}

} // namespace korvane::hfsplus
