#include "GptTable.h"

#include "Crc32.h"
#include "TextRules.h"

#include <algorithm>

namespace korvane::partmap {

namespace {

constexpr std::uint64_t kMaxArrayBytes = 4u << 20; // far above any real table; bounds a damaged header
constexpr std::size_t kMbrTable = 446;
constexpr std::size_t kMbrSignature = 510;
constexpr std::size_t kBootCodeBytes = 440;

bool blockSizeSupported(std::uint32_t size)
{
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

std::uint64_t blocksFor(std::uint64_t bytes, std::uint32_t blockSize)
{
    return (bytes + blockSize - 1) / blockSize;
}

bool sensibleEntries(std::uint32_t count, std::uint32_t size)
{
    return size >= GptEntry::kSize && size % 8 == 0 && count != 0 && std::uint64_t(count) * size <= kMaxArrayBytes;
}

// A header read at lba that is sound and whose array reads back with the
// right CRC; nothing otherwise.
struct Copy {
    GptHeader header;
    std::vector<std::byte> array;
};

std::optional<Copy> readCopy(device::Device& device, std::uint64_t lba, bool primary, std::string* problem = nullptr)
{
    auto no = [&](std::string why) -> std::optional<Copy> {
        if (problem)
            *problem = std::move(why);
        return std::nullopt;
    };
    const std::uint32_t bs = device.blockSize();
    const std::uint64_t deviceBlocks = device.size() / bs;
    if (lba >= deviceBlocks)
        return no("");
    std::vector<std::byte> block(bs);
    if (!device.read(lba * bs, block))
        return no("its header cannot be read");
    if (getLE<std::uint64_t>(block, GptHeader::kSignature) != GptHeader::kSignatureValue)
        return no("");
    const std::uint32_t headerSize = getLE<std::uint32_t>(block, GptHeader::kHeaderSize);
    if (headerSize < GptHeader::kSize || headerSize > bs)
        return no("its header gives its own size as " + std::to_string(headerSize) + " bytes");
    if (!GptHeader::valid(block))
        return no("its header's CRC is wrong");
    GptHeader h = GptHeader::decode(block);
    if (h.myLba != lba)
        return no("its header says it stands at block " + std::to_string(h.myLba));
    if (!sensibleEntries(h.entryCount, h.entrySize))
        return no("its header gives " + std::to_string(h.entryCount) + " entries of " + std::to_string(h.entrySize) +
                  " bytes");
    // Block numbers past the device's reach are damage, and would overflow below.
    const std::uint64_t reach = UINT64_MAX / bs / 2;
    if (h.alternateLba >= reach || h.lastUsableLba >= reach || h.firstUsableLba >= reach || h.entryLba >= deviceBlocks)
        return no("its header points past the end of the device");
    const std::uint64_t arrayBytes = std::uint64_t(h.entryCount) * h.entrySize;
    const std::uint64_t arrayBlocks = blocksFor(arrayBytes, bs);
    if (h.firstUsableLba > h.lastUsableLba + 1 || h.firstUsableLba < 2)
        return no("its usable blocks are given as " + std::to_string(h.firstUsableLba) + " to " +
                  std::to_string(h.lastUsableLba));
    bool placed = true;
    if (primary)
        placed = h.entryLba >= 2 && h.entryLba + arrayBlocks <= h.firstUsableLba && h.alternateLba > h.lastUsableLba;
    else
        placed = h.entryLba > h.lastUsableLba && h.entryLba + arrayBlocks <= lba;
    if (!placed || h.entryLba + arrayBlocks > deviceBlocks)
        return no("its entry array at block " + std::to_string(h.entryLba) + " lies where no entry array can be");
    Copy copy {h, std::vector<std::byte>(arrayBlocks * bs)};
    if (!device.read(h.entryLba * bs, copy.array))
        return no("its entry array cannot be read");
    if (crc32(std::span(copy.array).first(arrayBytes)) != h.entryArrayCrc)
        return no("its entry array's CRC is wrong");
    return copy;
}

bool hasSignature(device::Device& device, std::uint64_t lba)
{
    const std::uint32_t bs = device.blockSize();
    std::vector<std::byte> block(bs);
    return lba < device.size() / bs && device.read(lba * bs, block) &&
           getLE<std::uint64_t>(block, GptHeader::kSignature) == GptHeader::kSignatureValue;
}

// Block 0 holds a protective MBR: a partition of type 0xEE.
bool protectiveMbr(device::Device& device)
{
    std::vector<std::byte> mbr(device.blockSize());
    if (!device.read(0, mbr) || mbr[kMbrSignature] != std::byte {0x55} || mbr[kMbrSignature + 1] != std::byte {0xAA})
        return false;
    for (int i = 0; i < 4; ++i)
        if (mbr[kMbrTable + 16 * i + 4] == std::byte {0xEE})
            return true;
    return false;
}

} // namespace

std::uint64_t GptTable::arrayBlocks() const
{
    return blocksFor(std::uint64_t(entryCount_) * entrySize_, blockSize_);
}

std::uint64_t GptTable::lastUsable() const
{
    const std::uint64_t reserved = 2 + arrayBlocks();
    return totalBlocks_ > reserved ? totalBlocks_ - reserved : 0;
}

std::unique_ptr<GptTable> GptTable::empty(std::uint32_t blockSize, std::uint64_t totalBlocks, Status* why)
{
    if (!blockSizeSupported(blockSize)) {
        if (why)
            *why = Status::failure("a GUID partition table cannot use blocks of " + std::to_string(blockSize) + " bytes");
        return nullptr;
    }
    std::unique_ptr<GptTable> t(new GptTable());
    t->blockSize_ = blockSize;
    t->totalBlocks_ = totalBlocks;
    t->firstUsable_ = 2 + t->arrayBlocks();
    t->diskGuid_ = Guid::random();
    if (t->lastUsable() < t->firstUsable_) {
        if (why)
            *why = Status::failure("the device is too small for a GUID partition table");
        return nullptr;
    }
    if (why)
        *why = Status::success();
    return t;
}

std::unique_ptr<GptTable> GptTable::read(device::Device& device, Status* why, bool* unusable)
{
    if (unusable)
        *unusable = false;
    auto fail = [&](const std::string& message) -> std::unique_ptr<GptTable> {
        if (why)
            *why = Status::failure(message);
        return nullptr;
    };
    const std::uint32_t bs = device.blockSize();
    if (!blockSizeSupported(bs))
        return fail("unsupported block size " + std::to_string(bs));
    const std::uint64_t deviceBlocks = device.size() / bs;
    if (deviceBlocks < 3)
        return fail("the device is too small for a GUID partition table");

    bool fromBackup = false;
    std::string primaryProblem;
    std::string backupProblem;
    std::optional<Copy> copy = readCopy(device, 1, true, &primaryProblem);
    if (!copy) {
        // The primary header may be sound while its array is not: its
        // alternate LBA then says where the backup is.
        std::vector<std::byte> block(bs);
        std::uint64_t alternate = deviceBlocks - 1;
        if (device.read(bs, block) && GptHeader::valid(block))
            alternate = GptHeader::decode(block).alternateLba;
        copy = readCopy(device, alternate, false, &backupProblem);
        if (!copy && alternate != deviceBlocks - 1) {
            std::string atEnd;
            copy = readCopy(device, deviceBlocks - 1, false, &atEnd);
            if (backupProblem.empty())
                backupProblem = atEnd;
        }
        if (!copy) {
            // A primary header one block in for blocks of another size.
            for (std::uint32_t other : {512u, 1024u, 2048u, 4096u}) {
                std::vector<std::byte> theirs(other);
                if (other != bs && device.read(other, theirs) && GptHeader::valid(theirs) &&
                    GptHeader::decode(theirs).myLba == 1) {
                    if (unusable)
                        *unusable = true;
                    return fail("the GUID partition table uses blocks of " + std::to_string(other) +
                                " bytes, the device blocks of " + std::to_string(bs));
                }
            }
            // A table is there, but neither copy is sound: it is read as far
            // as it can be. A backup header alone counts only behind a
            // protective MBR (another map's disk may hold an old one).
            const bool primaryThere = hasSignature(device, 1);
            const bool backupThere = hasSignature(device, alternate) || hasSignature(device, deviceBlocks - 1);
            if (primaryThere || (backupThere && protectiveMbr(device))) {
                std::vector<std::string> damage;
                damage.push_back(primaryThere ? "in its primary copy " + primaryProblem
                                              : std::string("its primary copy is missing"));
                damage.push_back(backupThere ? "in its backup copy " + backupProblem
                                             : std::string("its backup copy is missing"));
                if (why)
                    *why = Status::success();
                return readDamaged(device, alternate, std::move(damage));
            }
            return fail("no GUID partition table");
        }
        fromBackup = true;
    }

    const GptHeader& h = copy->header;
    std::unique_ptr<GptTable> t(new GptTable());
    t->blockSize_ = bs;
    t->fromBackup_ = fromBackup;
    t->totalBlocks_ = fromBackup ? h.myLba + 1 : h.alternateLba + 1;
    t->diskGuid_ = h.diskGuid;
    t->firstUsable_ = h.firstUsableLba;
    t->entryCount_ = h.entryCount;
    t->entrySize_ = h.entrySize;
    t->primaryArrayLba_ = fromBackup ? 2 : h.entryLba;
    if (fromBackup && t->primaryArrayLba_ + t->arrayBlocks() > t->firstUsable_)
        return fail("the backup GUID partition table leaves no room for its primary copy");

    for (std::uint32_t slot = 0; slot < h.entryCount; ++slot) {
        auto bytes = std::span<const std::byte>(copy->array).subspan(std::size_t(slot) * h.entrySize, h.entrySize);
        GptEntry e = GptEntry::decode(bytes, slot);
        if (e.used())
            t->entries_.push_back(std::move(e));
    }

    std::vector<std::byte> mbr(bs);
    if (device.read(0, mbr) && mbr[kMbrSignature] == std::byte {0x55} && mbr[kMbrSignature + 1] == std::byte {0xAA}) {
        std::array<std::byte, kBootCodeBytes> code {};
        std::copy_n(mbr.begin(), kBootCodeBytes, code.begin());
        t->bootCode_ = code;
    }
    if (why)
        *why = Status::success();
    return t;
}

std::unique_ptr<GptTable> GptTable::readDamaged(device::Device& device, std::uint64_t alternate,
                                                std::vector<std::string> damage)
{
    const std::uint32_t bs = device.blockSize();
    const std::uint64_t deviceBlocks = device.size() / bs;
    std::unique_ptr<GptTable> t(new GptTable());
    t->blockSize_ = bs;
    t->totalBlocks_ = deviceBlocks;
    t->damage_ = std::move(damage);
    // The entries from the first header whose entry array can be found
    // (its CRCs not looked at), else from where a table keeps them.
    std::uint64_t entryLba = 2;
    for (std::uint64_t lba : {std::uint64_t(1), alternate, deviceBlocks - 1}) {
        std::vector<std::byte> block(bs);
        if (lba >= deviceBlocks || !device.read(lba * bs, block) ||
            getLE<std::uint64_t>(block, GptHeader::kSignature) != GptHeader::kSignatureValue)
            continue;
        const GptHeader h = GptHeader::decode(block);
        if (!sensibleEntries(h.entryCount, h.entrySize) || h.entryLba < 2 || h.entryLba >= deviceBlocks ||
            h.entryLba + blocksFor(std::uint64_t(h.entryCount) * h.entrySize, bs) > deviceBlocks)
            continue;
        t->diskGuid_ = h.diskGuid;
        t->entryCount_ = h.entryCount;
        t->entrySize_ = h.entrySize;
        entryLba = h.entryLba;
        if (lba == 1 && h.firstUsableLba >= 2 && h.firstUsableLba < deviceBlocks)
            t->firstUsable_ = h.firstUsableLba;
        break;
    }
    t->primaryArrayLba_ = 2;
    if (t->firstUsable_ == 0)
        t->firstUsable_ = std::min(deviceBlocks, 2 + t->arrayBlocks());
    std::vector<std::byte> array(t->arrayBlocks() * bs);
    if (device.read(entryLba * bs, array)) {
        for (std::uint32_t slot = 0; slot < t->entryCount_; ++slot) {
            GptEntry e = GptEntry::decode(std::span<const std::byte>(array).subspan(std::size_t(slot) * t->entrySize_,
                                                                                  t->entrySize_),
                                          slot);
            if (e.used())
                t->entries_.push_back(std::move(e));
        }
    } else {
        t->damage_.push_back("its entries cannot be read");
    }
    return t;
}

std::vector<std::string> GptTable::damage(std::uint64_t deviceBlocks) const
{
    std::vector<std::string> out = damage_;
    auto blocks = [](const GptEntry& e) {
        return "blocks " + std::to_string(e.firstLba) + " to " + std::to_string(e.lastLba);
    };
    const std::uint64_t last = lastUsable();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const GptEntry& e = entries_[i];
        const std::string name = "partition " + std::to_string(e.slot + 1);
        if (e.lastLba < e.firstLba) {
            out.push_back(name + " ends (block " + std::to_string(e.lastLba) + ") before it begins (block " +
                          std::to_string(e.firstLba) + ")");
            continue;
        }
        if (e.lastLba >= deviceBlocks)
            out.push_back(name + " (" + blocks(e) + ") reaches past the end of the disk (" + std::to_string(deviceBlocks) +
                          " blocks)");
        else if (e.firstLba < firstUsable_ || e.lastLba > last)
            out.push_back(name + " (" + blocks(e) + ") lies outside the usable blocks " + std::to_string(firstUsable_) +
                          " to " + std::to_string(last));
        for (std::size_t j = i + 1; j < entries_.size(); ++j) {
            const GptEntry& o = entries_[j];
            if (o.lastLba >= o.firstLba && e.firstLba <= o.lastLba && o.firstLba <= e.lastLba)
                out.push_back(name + " (" + blocks(e) + ") and partition " + std::to_string(o.slot + 1) + " (" + blocks(o) +
                              ") overlap");
        }
    }
    return out;
}

std::vector<MapRow> GptTable::rows() const
{
    std::vector<const GptEntry*> sorted;
    std::vector<const GptEntry*> inverted;
    for (const auto& e : entries_)
        (e.lastLba >= e.firstLba ? sorted : inverted).push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const GptEntry* a, const GptEntry* b) { return a->firstLba < b->firstLba; });

    std::vector<MapRow> out;
    const std::uint64_t last = lastUsable();
    std::uint64_t cursor = firstUsable_;
    auto freeUpTo = [&](std::uint64_t end) { // free run [cursor, end)
        end = std::min(end, last + 1);
        if (end > cursor)
            out.push_back(MapRow {0, "", "", cursor, end - cursor, true});
    };
    for (const GptEntry* e : sorted) {
        freeUpTo(e->firstLba);
        out.push_back(MapRow {e->slot + 1, "GPT_Part-" + e->type.toString(), utf16ToUtf8(e->name), e->firstLba,
                              e->length(), false});
        cursor = std::max(cursor, e->lastLba == UINT64_MAX ? e->lastLba : e->lastLba + 1);
    }
    freeUpTo(last + 1);
    // An entry that ends before it begins covers no blocks: listed at its
    // start with no length, the free space around it left as it is.
    for (const GptEntry* e : inverted) {
        MapRow row {e->slot + 1, "GPT_Part-" + e->type.toString(), utf16ToUtf8(e->name), e->firstLba, 0, false};
        auto at = std::find_if(out.begin(), out.end(), [&](const MapRow& r) { return r.start > row.start; });
        out.insert(at, std::move(row));
    }
    return out;
}

std::optional<Guid> GptTable::typeForWord(std::string_view word)
{
    if (equalsIgnoringCase(word, "hfs"))
        return Guid::parse(kTypeHfs);
    if (equalsIgnoringCase(word, "windows"))
        return Guid::parse(kTypeWindows);
    if (equalsIgnoringCase(word, "ufs"))
        return Guid::parse(kTypeUfs);
    if (equalsIgnoringCase(word, "hide"))
        return Guid::parse(kTypeHidden);
    return std::nullopt;
}

Status GptTable::remove(std::uint32_t number)
{
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const GptEntry& e) { return e.slot + 1 == number; });
    if (number == 0 || it == entries_.end())
        return Status::failure("no partition " + std::to_string(number));
    removed_.push_back(Removed {std::move(*it), true});
    entries_.erase(it);
    return Status::success();
}

Status GptTable::create(std::uint64_t start, std::uint64_t length, std::string_view name, std::string_view typeArgument)
{
    if (length == 0)
        return Status::failure("a partition needs at least one block");
    if (start > UINT64_MAX - length)
        return Status::failure("the partition ends past the largest block number");
    const std::uint64_t last = start + length - 1;
    if (start < firstUsable_ || last > lastUsable())
        return Status::failure("blocks " + std::to_string(start) + " to " + std::to_string(last) +
                               " lie outside the usable area, blocks " + std::to_string(firstUsable_) + " to " +
                               std::to_string(lastUsable()));
    for (const auto& e : entries_) {
        if (e.firstLba <= last && start <= e.lastLba)
            return Status::failure("blocks " + std::to_string(start) + " to " + std::to_string(last) +
                                   " overlap partition " + std::to_string(e.slot + 1));
    }
    std::u16string name16 = utf8ToUtf16(name);
    if (name16.size() > GptEntry::kNameUnits)
        return Status::failure("a partition name holds at most 36 characters");
    std::optional<Guid> type;
    if (!typeArgument.empty()) {
        type = typeForWord(typeArgument);
        if (!type)
            return Status::failure("unknown type " + std::string(typeArgument) + " (hfs, windows, ufs or hide)");
    }

    // The entry that this create replaces: one removed at the same start, or
    // else (a partition moved by a delete and a create) the last one deleted
    // with the same length.
    auto match = std::find_if(removed_.rbegin(), removed_.rend(),
                              [&](const Removed& r) { return r.entry.firstLba == start; });
    if (match == removed_.rend())
        match = std::find_if(removed_.rbegin(), removed_.rend(),
                             [&](const Removed& r) { return r.byDelete && r.entry.length() == length; });
    const GptEntry* replaced = match == removed_.rend() ? nullptr : &match->entry;
    if (!type && !replaced)
        return Status::failure("a create without a type needs a partition deleted at the same start");

    std::vector<bool> taken(entryCount_, false);
    for (const auto& e : entries_)
        if (e.slot < entryCount_)
            taken[e.slot] = true;
    std::optional<std::uint32_t> slot;
    if (replaced && replaced->slot < entryCount_ && !taken[replaced->slot])
        slot = replaced->slot;
    for (std::uint32_t s = 0; !slot && s < entryCount_; ++s)
        if (!taken[s])
            slot = s;
    if (!slot)
        return Status::failure("the table has no free entry");

    GptEntry e;
    if (replaced)
        e = *replaced;
    else
        e.unique = Guid::random();
    e.slot = *slot;
    if (type)
        e.type = *type;
    e.firstLba = start;
    e.lastLba = last;
    e.name = std::move(name16);
    e.tail.resize(entrySize_ - GptEntry::kSize);
    if (replaced)
        removed_.erase(std::next(match).base());
    auto pos = std::find_if(entries_.begin(), entries_.end(), [&](const GptEntry& x) { return x.slot > e.slot; });
    entries_.insert(pos, std::move(e));
    return Status::success();
}

Status GptTable::initialise()
{
    const std::uint64_t minimum = 2 * (2 + blocksFor(std::uint64_t(kDefaultEntryCount) * GptEntry::kSize, blockSize_)) + 1;
    if (totalBlocks_ < minimum)
        return Status::failure("the map is too small for a GUID partition table");
    for (auto& e : entries_)
        removed_.push_back(Removed {std::move(e), false});
    entries_.clear();
    entryCount_ = kDefaultEntryCount;
    entrySize_ = GptEntry::kSize;
    primaryArrayLba_ = 2;
    firstUsable_ = 2 + arrayBlocks();
    bootCode_.reset();
    damage_.clear();
    if (diskGuid_.isZero())
        diskGuid_ = Guid::random();
    return Status::success();
}

Status GptTable::setSize(std::uint64_t blocks)
{
    const std::uint64_t reserved = 2 + arrayBlocks();
    if (blocks <= reserved || blocks - reserved < firstUsable_)
        return Status::failure("a GUID partition table needs more than " + std::to_string(firstUsable_ + reserved) +
                               " blocks");
    const std::uint64_t newLast = blocks - reserved;
    for (const auto& e : entries_) {
        if (e.lastLba > newLast)
            return Status::failure("a map of " + std::to_string(blocks) + " blocks ends before partition " +
                                   std::to_string(e.slot + 1) + " does");
    }
    totalBlocks_ = blocks;
    return Status::success();
}

std::vector<std::byte> GptTable::encodeArray() const
{
    std::vector<std::byte> array(arrayBlocks() * blockSize_);
    for (const auto& e : entries_) {
        if (e.slot < entryCount_)
            e.encode(std::span(array).subspan(std::size_t(e.slot) * entrySize_, entrySize_));
    }
    return array;
}

Status GptTable::checkLayout() const
{
    if (lastUsable() < firstUsable_)
        return Status::failure("the map is too small for a GUID partition table");
    for (const auto& e : entries_) {
        if (e.firstLba < firstUsable_ || e.lastLba > lastUsable() || e.lastLba < e.firstLba)
            return Status::failure("partition " + std::to_string(e.slot + 1) + " lies outside the usable area");
    }
    return Status::success();
}

Status GptTable::write(device::Device& device) const
{
    if (device.blockSize() != blockSize_)
        return Status::failure("the device's block size differs from the map's");
    if (totalBlocks_ > device.size() / blockSize_)
        return Status::failure("the map is larger than the device");
    if (Status s = checkLayout(); !s)
        return s;

    const std::vector<std::byte> array = encodeArray();
    const std::uint32_t arrayCrc = crc32(std::span(array).first(std::size_t(entryCount_) * entrySize_));

    GptHeader h;
    h.firstUsableLba = firstUsable_;
    h.lastUsableLba = lastUsable();
    h.diskGuid = diskGuid_;
    h.entryCount = entryCount_;
    h.entrySize = entrySize_;
    h.entryArrayCrc = arrayCrc;

    std::vector<std::byte> backup(blockSize_);
    h.myLba = totalBlocks_ - 1;
    h.alternateLba = 1;
    h.entryLba = backupArrayLba();
    h.encode(backup);

    std::vector<std::byte> primary(blockSize_);
    h.myLba = 1;
    h.alternateLba = totalBlocks_ - 1;
    h.entryLba = primaryArrayLba_;
    h.encode(primary);

    std::vector<std::byte> mbr(blockSize_);
    if (bootCode_)
        std::copy(bootCode_->begin(), bootCode_->end(), mbr.begin());
    // One protective entry over the whole device, CHS fields saturated.
    std::byte* p = mbr.data() + kMbrTable;
    const std::uint8_t entry[8] = {0x00, 0x00, 0x02, 0x00, 0xEE, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::byte>(entry[i]);
    putLE<std::uint32_t>(mbr, kMbrTable + 8, 1);
    putLE<std::uint32_t>(mbr, kMbrTable + 12,
                         static_cast<std::uint32_t>(std::min<std::uint64_t>(totalBlocks_ - 1, 0xFFFFFFFFu)));
    mbr[kMbrSignature] = std::byte {0x55};
    mbr[kMbrSignature + 1] = std::byte {0xAA};

    // The backup first, so that a write cut short leaves one sound copy.
    const std::uint64_t bs = blockSize_;
    if (Status s = device.write(backupArrayLba() * bs, array); !s)
        return s;
    if (Status s = device.write((totalBlocks_ - 1) * bs, backup); !s)
        return s;
    if (Status s = device.flush(); !s)
        return s;
    if (Status s = device.write(primaryArrayLba_ * bs, array); !s)
        return s;
    if (Status s = device.write(bs, primary); !s)
        return s;
    if (Status s = device.write(0, mbr); !s)
        return s;
    return device.flush();
}

std::vector<BlockRange> GptTable::structureBlocks() const
{
    std::vector<BlockRange> out {BlockRange {0, firstUsable_}};
    const std::uint64_t afterUsable = lastUsable() + 1;
    if (totalBlocks_ > afterUsable)
        out.push_back(BlockRange {afterUsable, totalBlocks_ - afterUsable});
    return out;
}

std::vector<BlockRange> GptTable::dataRanges() const
{
    std::vector<BlockRange> out;
    for (const auto& e : entries_)
        out.push_back(BlockRange {e.firstLba, e.length()});
    return out;
}

std::vector<KernelPartition> GptTable::kernelPartitions() const
{
    std::vector<KernelPartition> out;
    for (const auto& e : entries_)
        out.push_back(KernelPartition {e.slot + 1, e.firstLba, e.length()});
    return out;
}

} // namespace korvane::partmap
