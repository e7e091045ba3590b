#include "AppleMap.h"

#include "TextRules.h"

#include <algorithm>
#include <set>

namespace korvane::partmap {

namespace {

constexpr std::uint32_t kMaxEntries = 2048;
constexpr std::uint64_t kMaxBlocks = 0xFFFFFFFFull; // block numbers are 32-bit
constexpr std::uint32_t kStatusMap = 0x00000003;    // valid, allocated
constexpr std::uint32_t kStatusData = 0x40000033;   // valid, allocated, readable, writable, mounts
constexpr std::uint32_t kStatusHidden = 0x00000033;

bool isFree(const AppleEntry& e)
{
    return equalsIgnoringCase(e.type, AppleMap::kFreeType);
}

bool isMap(const AppleEntry& e)
{
    return equalsIgnoringCase(e.type, AppleMap::kMapType);
}

AppleEntry freshEntry(std::uint64_t start, std::uint64_t count, const char* name, const char* type, std::uint32_t status)
{
    AppleEntry e;
    e.start = start;
    e.count = count;
    e.name = name;
    e.type = type;
    e.dataCount = static_cast<std::uint32_t>(count);
    e.status = status;
    return e;
}

// The tool's type words, in the spelling that goes on the disk.
const char* canonicalType(std::string_view word)
{
    for (const char* t : {"Apple_HFS", "Apple_UFS", "Apple_Free", "Hidden_HFS"})
        if (equalsIgnoringCase(word, t))
            return t;
    return nullptr;
}

std::string entryLabel(const AppleEntry& e, std::uint32_t number)
{
    return isMap(e) ? std::string("the map itself (entry ") + std::to_string(number) + ")"
                    : "entry " + std::to_string(number);
}

} // namespace

bool AppleMap::blockSizeSupported(std::uint32_t size)
{
    return size == 512 || size == 1024 || size == 2048 || size == 4096;
}

std::unique_ptr<AppleMap> AppleMap::empty(std::uint32_t blockSize, std::uint64_t totalBlocks, Status* why)
{
    auto fail = [&](const std::string& message) -> std::unique_ptr<AppleMap> {
        if (why)
            *why = Status::failure(message);
        return nullptr;
    };
    if (!blockSizeSupported(blockSize))
        return fail("an Apple partition map cannot use blocks of " + std::to_string(blockSize) + " bytes");
    if (totalBlocks <= 1 + kDefaultMapBlocks)
        return fail("the device is too small for an Apple partition map");
    if (totalBlocks > kMaxBlocks)
        return fail("an Apple partition map covers at most 4294967295 blocks");
    std::unique_ptr<AppleMap> m(new AppleMap());
    m->blockSize_ = blockSize;
    m->totalBlocks_ = totalBlocks;
    m->block0_.assign(blockSize, std::byte {0});
    m->entries_.push_back(freshEntry(1, kDefaultMapBlocks, "Apple", kMapType, kStatusMap));
    if (Status s = m->normalise(); !s)
        return fail(s.message());
    if (why)
        *why = Status::success();
    return m;
}

std::unique_ptr<AppleMap> AppleMap::read(device::Device& device, Status* why, bool* unusable)
{
    auto fail = [&](const std::string& message, bool cannotUse) -> std::unique_ptr<AppleMap> {
        if (why)
            *why = Status::failure(message);
        if (unusable)
            *unusable = cannotUse;
        return nullptr;
    };
    const std::uint32_t bs = device.blockSize();
    if (!blockSizeSupported(bs) || device.size() / bs < 2)
        return fail("no Apple partition map", false);
    const std::uint64_t deviceBlocks = device.size() / bs;

    std::vector<std::byte> block0(bs);
    if (Status s = device.read(0, block0); !s)
        return fail(s.message(), false);
    std::vector<std::byte> first(bs);
    if (Status s = device.read(bs, first); !s)
        return fail(s.message(), false);
    const bool descriptor = getBE<std::uint16_t>(block0, DriverDescriptor::kSignature) == DriverDescriptor::kSignatureValue;
    const bool firstIsEntry = AppleEntry::valid(first);
    // Without a driver descriptor, only the map's own entry in block 1 says
    // that this is an Apple map.
    if (!descriptor && !(firstIsEntry && isMap(AppleEntry::decode(first))))
        return fail("no Apple partition map", false);

    std::vector<std::string> damage;
    if (!descriptor) {
        damage.push_back("block 0 holds no driver descriptor");
    } else {
        // A map written for other blocks than the device's: its first entry
        // stands at its own block size. It is there, but cannot be edited here.
        const std::uint16_t mapBlockSize = getBE<std::uint16_t>(block0, DriverDescriptor::kBlockSize);
        if (mapBlockSize != bs) {
            std::vector<std::byte> theirs(AppleEntry::kSize);
            if (mapBlockSize != 0 && blockSizeSupported(mapBlockSize) && device.read(mapBlockSize, theirs) &&
                AppleEntry::valid(theirs))
                return fail("the Apple partition map uses blocks of " + std::to_string(mapBlockSize) +
                                " bytes, the device blocks of " + std::to_string(bs),
                            true);
            if (!firstIsEntry)
                return fail("no Apple partition map", false);
            damage.push_back("the driver descriptor gives blocks of " + std::to_string(mapBlockSize) +
                             " bytes but the map's entries stand in the device's blocks of " + std::to_string(bs) + " bytes");
        }
    }

    std::unique_ptr<AppleMap> m(new AppleMap());
    m->blockSize_ = bs;
    m->block0_ = std::move(block0);
    if (Status s = m->readEntries(device, first, damage); !s)
        return fail(s.message(), false);
    m->readDamage_ = std::move(damage);
    const std::uint32_t blockCount = getBE<std::uint32_t>(m->block0_, DriverDescriptor::kBlockCount);
    m->totalBlocks_ = descriptor && blockCount != 0 ? blockCount : std::min(deviceBlocks, kMaxBlocks);
    if (why)
        *why = Status::success();
    if (unusable)
        *unusable = false;
    return m;
}

Status AppleMap::readEntries(device::Device& device, Bytes first, std::vector<std::string>& damage)
{
    const std::uint32_t bs = blockSize_;
    const std::uint64_t limit = std::min<std::uint64_t>(kMaxEntries, device.size() / bs - 1);
    auto readBlocks = [&](std::uint64_t from, std::uint64_t count, std::vector<std::byte>& out) {
        out.resize(std::size_t(count) * bs);
        return device.read(from * bs, out);
    };
    auto at = [&](const std::vector<std::byte>& blocks, std::uint64_t i) {
        return std::span<const std::byte>(blocks).subspan(std::size_t(i) * bs, bs);
    };

    // The map as it says it is: the count of entry 1, every entry there and
    // giving the same count, its own entry among them, and no entry after
    // the last one inside the map's own blocks.
    const std::uint32_t declared = AppleEntry::valid(first) ? getBE<std::uint32_t>(first, AppleEntry::kMapBlockCount) : 0;
    if (damage.empty() && declared >= 1 && declared <= limit) {
        std::vector<std::byte> blocks;
        const std::uint64_t span = std::min<std::uint64_t>(declared + 1, limit);
        if (Status s = readBlocks(1, span, blocks); !s)
            return s;
        std::vector<AppleEntry> entries;
        bool whole = true;
        for (std::uint32_t i = 0; i < declared && whole; ++i) {
            whole = AppleEntry::valid(at(blocks, i)) && getBE<std::uint32_t>(at(blocks, i), AppleEntry::kMapBlockCount) == declared;
            if (whole)
                entries.push_back(AppleEntry::decode(at(blocks, i)));
        }
        auto own = std::find_if(entries.begin(), entries.end(), isMap);
        if (whole && own != entries.end()) {
            const bool more = span > declared && declared + 1 < own->start + own->count && AppleEntry::valid(at(blocks, declared));
            if (!more) {
                entries_ = std::move(entries);
                return Status::success();
            }
        }
    }

    // Damaged: every block of the map's own area that holds an entry is
    // read, each numbered by its block, and what is wrong is said.
    std::vector<std::byte> blocks;
    std::uint64_t span = std::min<std::uint64_t>(kDefaultMapBlocks + 1, limit);
    if (Status s = readBlocks(1, span, blocks); !s)
        return s;
    std::uint64_t areaEnd = 0; // the last block of the map's own area
    std::uint64_t counted = 0; // the largest count an entry gives
    for (std::uint64_t i = 0; i < span; ++i) {
        if (!AppleEntry::valid(at(blocks, i)))
            continue;
        const AppleEntry e = AppleEntry::decode(at(blocks, i));
        const std::uint32_t c = getBE<std::uint32_t>(at(blocks, i), AppleEntry::kMapBlockCount);
        if (c <= limit)
            counted = std::max<std::uint64_t>(counted, c);
        if (!areaEnd && isMap(e) && e.start == 1 && e.count >= 1)
            areaEnd = std::min<std::uint64_t>(e.count, limit);
    }
    if (!areaEnd)
        areaEnd = std::max<std::uint64_t>(counted, span);
    if (areaEnd > span) {
        span = areaEnd;
        if (Status s = readBlocks(1, span, blocks); !s)
            return s;
    }
    std::vector<std::uint64_t> holes;
    std::set<std::uint32_t> counts;
    for (std::uint64_t i = 0; i < areaEnd; ++i) {
        if (!AppleEntry::valid(at(blocks, i))) {
            holes.push_back(i + 1);
            continue;
        }
        entries_.push_back(AppleEntry::decode(at(blocks, i)));
        numbers_.push_back(static_cast<std::uint32_t>(i + 1));
        counts.insert(getBE<std::uint32_t>(at(blocks, i), AppleEntry::kMapBlockCount));
    }
    if (entries_.empty())
        return Status::failure("no Apple partition map");
    const std::uint32_t last = numbers_.back();
    for (std::uint64_t h : holes)
        if (h < last)
            damage.push_back("entry " + std::to_string(h) + " has no entry signature and is not listed");
    for (std::uint32_t c : counts)
        if (c != last)
            damage.push_back("the entries give a count of " + std::to_string(c) + " but the map holds entries up to block " +
                             std::to_string(last));
    if (!mapEntry())
        damage.push_back("the map has no entry of its own");
    if (damage.empty())
        damage.push_back("an entry follows the map's last entry");
    return Status::success();
}

std::uint32_t AppleMap::numberOf(std::size_t i) const
{
    return i < numbers_.size() ? numbers_[i] : static_cast<std::uint32_t>(i + 1);
}

std::vector<std::string> AppleMap::damage(std::uint64_t deviceBlocks) const
{
    std::vector<std::string> out = readDamage_;
    auto blocks = [](std::uint64_t start, std::uint64_t count) {
        return "blocks " + std::to_string(start) + " to " + std::to_string(start + count - 1);
    };
    if (totalBlocks_ > deviceBlocks)
        out.push_back("the map describes " + std::to_string(totalBlocks_) + " blocks but the disk has " +
                      std::to_string(deviceBlocks));
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const AppleEntry& e = entries_[i];
        if (e.count == 0)
            continue;
        if (e.start == 0)
            out.push_back(entryLabel(e, numberOf(i)) + " begins at block 0, which holds the driver descriptor");
        if (e.start + e.count > deviceBlocks)
            out.push_back(entryLabel(e, numberOf(i)) + " (" + blocks(e.start, e.count) +
                          ") reaches past the end of the disk (" + std::to_string(deviceBlocks) + " blocks)");
        if (!isFree(e) && std::uint64_t(e.dataStart) + e.dataCount > e.count)
            out.push_back("the data area of " + entryLabel(e, numberOf(i)) + " (" + std::to_string(e.dataCount) +
                          " blocks from block " + std::to_string(e.dataStart) + " of the entry) does not lie inside " +
                          "its " + std::to_string(e.count) + " blocks");
        for (std::size_t j = i + 1; j < entries_.size(); ++j) {
            const AppleEntry& o = entries_[j];
            if (isFree(e) || isFree(o) || o.count == 0)
                continue;
            if (BlockRange {e.start, e.count}.overlaps(BlockRange {o.start, o.count}))
                out.push_back(entryLabel(e, numberOf(i)) + " (" + blocks(e.start, e.count) + ") and " +
                              entryLabel(o, numberOf(j)) + " (" + blocks(o.start, o.count) + ") overlap");
        }
    }
    return out;
}

const AppleEntry* AppleMap::mapEntry() const
{
    auto it = std::find_if(entries_.begin(), entries_.end(), isMap);
    return it == entries_.end() ? nullptr : &*it;
}

Status AppleMap::normalise()
{
    const AppleEntry* own = mapEntry();
    if (!own)
        return Status::failure("the map has no entry of its own");
    const std::uint64_t room = own->count;

    std::vector<AppleEntry> kept;
    for (const auto& e : entries_)
        if (!isFree(e))
            kept.push_back(e);
    std::stable_sort(kept.begin(), kept.end(), [](const AppleEntry& a, const AppleEntry& b) { return a.start < b.start; });

    std::vector<AppleEntry> out;
    std::uint64_t cursor = 1;
    for (auto& e : kept) {
        if (e.start > cursor)
            out.push_back(freshEntry(cursor, e.start - cursor, "Extra", kFreeType, 0));
        cursor = std::max(cursor, e.start + e.count);
        out.push_back(std::move(e));
    }
    if (cursor < totalBlocks_)
        out.push_back(freshEntry(cursor, totalBlocks_ - cursor, "Extra", kFreeType, 0));
    if (out.size() > room)
        return Status::failure("the map has room for " + std::to_string(room) + " entries and would need " +
                               std::to_string(out.size()));
    entries_ = std::move(out);
    numbers_.clear();
    return Status::success();
}

std::vector<MapRow> AppleMap::rows() const
{
    std::vector<MapRow> out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const AppleEntry& e = entries_[i];
        out.push_back(MapRow {numberOf(i), e.type, e.name, e.start, e.count, isFree(e)});
    }
    return out;
}

Status AppleMap::remove(std::uint32_t number)
{
    if (number == 0 || number > entries_.size())
        return Status::failure("no entry " + std::to_string(number));
    const AppleEntry& e = entries_[number - 1];
    if (isMap(e))
        return Status::failure("entry " + std::to_string(number) + " is the map itself");
    if (isFree(e))
        return Status::failure("entry " + std::to_string(number) + " is free space");
    AppleMap next = *this;
    next.removed_.push_back(Removed {e, true});
    next.entries_.erase(next.entries_.begin() + (number - 1));
    if (Status s = next.normalise(); !s)
        return s;
    *this = std::move(next);
    return Status::success();
}

Status AppleMap::create(std::uint64_t start, std::uint64_t length, std::string_view name, std::string_view typeArgument)
{
    if (length == 0)
        return Status::failure("a partition needs at least one block");
    if (start == 0 || start > totalBlocks_ || length > totalBlocks_ - start)
        return Status::failure("blocks " + std::to_string(start) + " to " + std::to_string(start + length - 1) +
                               " lie outside the map's blocks 1 to " + std::to_string(totalBlocks_ - 1));
    const BlockRange wanted {start, length};
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const AppleEntry& e = entries_[i];
        if (!isFree(e) && wanted.overlaps(BlockRange {e.start, e.count}))
            return Status::failure("blocks " + std::to_string(start) + " to " + std::to_string(start + length - 1) +
                                   " overlap " + entryLabel(e, numberOf(i)));
    }
    if (name.size() >= AppleEntry::kTextBytes)
        return Status::failure("a partition name holds at most 31 characters");
    const char* type = nullptr;
    if (!typeArgument.empty()) {
        type = canonicalType(typeArgument);
        if (!type)
            return Status::failure("unknown type " + std::string(typeArgument) +
                                   " (Apple_HFS, Apple_UFS, Apple_Free or Hidden_HFS)");
        if (std::string_view(type) == kFreeType)
            return Status::success(); // the blocks are free already
    }

    auto match = std::find_if(removed_.rbegin(), removed_.rend(), [&](const Removed& r) { return r.entry.start == start; });
    if (match == removed_.rend())
        match = std::find_if(removed_.rbegin(), removed_.rend(),
                             [&](const Removed& r) { return r.byDelete && r.entry.count == length; });
    const AppleEntry* replaced = match == removed_.rend() ? nullptr : &match->entry;
    if (!type && !replaced)
        return Status::failure("a create without a type needs a partition deleted at the same start");

    AppleEntry e;
    if (replaced) {
        e = *replaced;
        if (e.dataStart >= length)
            e.dataStart = 0;
    } else {
        e.status = std::string_view(type) == "Hidden_HFS" ? kStatusHidden : kStatusData;
    }
    if (type)
        e.type = type;
    e.name = std::string(name);
    e.start = start;
    e.count = length;
    e.dataCount = static_cast<std::uint32_t>(length - e.dataStart);

    AppleMap next = *this;
    if (replaced)
        next.removed_.erase(next.removed_.begin() + (std::next(match).base() - removed_.begin()));
    next.entries_.push_back(std::move(e));
    if (Status s = next.normalise(); !s)
        return s;
    *this = std::move(next);
    return Status::success();
}

Status AppleMap::initialise()
{
    if (totalBlocks_ <= 1 + kDefaultMapBlocks)
        return Status::failure("the map is too small for an Apple partition map");
    AppleMap next = *this;
    for (const auto& e : entries_)
        if (!isMap(e) && !isFree(e))
            next.removed_.push_back(Removed {e, false});
    next.block0_.assign(blockSize_, std::byte {0});
    next.readDamage_.clear();
    next.entries_ = {freshEntry(1, kDefaultMapBlocks, "Apple", kMapType, kStatusMap)};
    if (Status s = next.normalise(); !s)
        return s;
    *this = std::move(next);
    return Status::success();
}

Status AppleMap::setSize(std::uint64_t blocks)
{
    if (blocks > kMaxBlocks)
        return Status::failure("an Apple partition map covers at most 4294967295 blocks");
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const AppleEntry& e = entries_[i];
        if (!isFree(e) && e.start + e.count > blocks)
            return Status::failure("a map of " + std::to_string(blocks) + " blocks ends before " +
                                   entryLabel(e, numberOf(i)) + " does");
    }
    AppleMap next = *this;
    next.totalBlocks_ = blocks;
    if (Status s = next.normalise(); !s)
        return s;
    *this = std::move(next);
    return Status::success();
}

Status AppleMap::write(device::Device& device) const
{
    const AppleEntry* own = mapEntry();
    if (!own)
        return Status::failure("the map has no entry of its own");
    if (device.blockSize() != blockSize_)
        return Status::failure("the device's block size differs from the map's");
    const std::uint64_t deviceBlocks = device.size() / blockSize_;
    if (totalBlocks_ > deviceBlocks)
        return Status::failure("the map is larger than the device");
    if (own->start + own->count > deviceBlocks || own->count < entries_.size())
        return Status::failure("the map's own area does not fit");

    // The entries, then the rest of the map's own area cleared, then block 0.
    const std::uint64_t bs = blockSize_;
    std::vector<std::byte> blocks(entries_.size() * bs);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        AppleEntry e = entries_[i];
        e.mapBlockCount = static_cast<std::uint32_t>(entries_.size());
        e.encode(std::span(blocks).subspan(i * bs, bs));
    }
    if (Status s = device.write(bs, blocks); !s)
        return s;
    std::vector<std::byte> zeros(64 * bs);
    for (std::uint64_t b = 1 + entries_.size(); b < own->start + own->count;) {
        std::uint64_t n = std::min<std::uint64_t>(64, own->start + own->count - b);
        if (Status s = device.write(b * bs, std::span(zeros).first(n * bs)); !s)
            return s;
        b += n;
    }
    std::vector<std::byte> block0 = block0_;
    block0.resize(bs);
    putBE<std::uint16_t>(block0, DriverDescriptor::kSignature, DriverDescriptor::kSignatureValue);
    putBE<std::uint16_t>(block0, DriverDescriptor::kBlockSize, static_cast<std::uint16_t>(blockSize_));
    putBE<std::uint32_t>(block0, DriverDescriptor::kBlockCount, static_cast<std::uint32_t>(totalBlocks_));
    if (Status s = device.write(0, block0); !s)
        return s;
    return device.flush();
}

std::vector<BlockRange> AppleMap::structureBlocks() const
{
    const std::uint64_t lastBlock = numbers_.empty() ? entries_.size() : numbers_.back();
    std::vector<BlockRange> out {BlockRange {0, 1 + lastBlock}};
    if (const AppleEntry* own = mapEntry())
        out.push_back(BlockRange {own->start, own->count});
    return out;
}

std::vector<BlockRange> AppleMap::dataRanges() const
{
    std::vector<BlockRange> out;
    for (const auto& e : entries_)
        if (!isMap(e) && !isFree(e))
            out.push_back(BlockRange {e.start, e.count});
    return out;
}

std::vector<KernelPartition> AppleMap::kernelPartitions() const
{
    std::vector<KernelPartition> out;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].count > 0)
            out.push_back(KernelPartition {numberOf(i), entries_[i].start, entries_[i].count});
    return out;
}

} // namespace korvane::partmap
