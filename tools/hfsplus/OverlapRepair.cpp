#include "OverlapRepair.h"

#include "AttributesFormat.h"
#include "CatalogFormat.h"
#include "ExtentsFormat.h"
#include "RecordDecoder.h"
#include "RecordEncoder.h"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

namespace korvane::hfsplus {

namespace {

using Bytes = std::vector<std::byte>;
using ExtentKey = std::tuple<std::uint32_t, std::uint8_t, std::uint32_t>; // fileID, fork, start block

constexpr std::uint32_t kVolumeOwner = 1; // boot blocks and volume headers, as the check names them

std::string ownerName(std::uint32_t owner)
{
    return owner == kVolumeOwner ? "the volume's own blocks" : "file " + std::to_string(owner);
}

std::string claimName(const BlockClaim& c)
{
    if (c.attributeRecord >= 0)
        return "an attribute fork of file " + std::to_string(c.owner);
    if (c.forkType < 0)
        return c.owner == kVolumeOwner ? "the volume's own blocks" : "special file " + std::to_string(c.owner);
    return std::string(c.forkType == kHFSDataForkType ? "the data fork" : "the resource fork") + " of file " +
           std::to_string(c.owner);
}

// count free blocks of taken for one copy, in as few runs as the free space
// allows (one when a free run is long enough); marked taken.
bool takeFree(AllocationBitmap* taken, std::uint32_t count, std::vector<BlockRun>* out)
{
    const BlockRun whole = taken->findFree(0, count, false);
    if (whole.count >= count) {
        out->push_back({whole.start, count});
        taken->set(whole.start, count);
        return true;
    }
    for (std::uint32_t need = count, from = 0; need > 0;) {
        const BlockRun run = taken->nextFreeRun(from, need);
        if (run.count == 0)
            return false;
        out->push_back(run);
        taken->set(run.start, run.count);
        need -= run.count;
        from = run.start + run.count;
    }
    return true;
}

// The extents overflow records the volume has, by key.
std::set<ExtentKey> overflowKeys(const VolumeCheck& check)
{
    std::set<ExtentKey> keys;
    for (const Bytes& r : check.tree(CheckTree::Extents).records) {
        KeyedRecord parts;
        ExtentKeyView key;
        if (splitRecord(r, true, &parts) && RecordDecoder::extentKey(parts.key, &key))
            keys.insert({key.fileID, key.forkType, key.startBlock});
    }
    return keys;
}

// Points a file's fork at runs: the first eight in its catalog record, the
// rest in extents overflow records of eight (each keyed by the file block it
// starts at), in place of every overflow record the fork had.
Status pointFork(const VolumeCheck& check, const BlockClaim& c, const std::vector<BlockRun>& runs,
                 const std::set<ExtentKey>& existing, CheckPlan* plan)
{
    Bytes key, record;
    if (!check.fileRecord(c.owner, &key, &record))
        return Status::failure("the catalog record of file " + std::to_string(c.owner) + " cannot be read again");
    auto& replace = plan->edits[std::size_t(CheckTree::Catalog)].replace;
    if (const auto it = replace.find(key); it != replace.end())
        record = it->second; // its other fork changed already
    const auto forkType = static_cast<std::uint8_t>(c.forkType);
    const std::size_t at = key.size() + (forkType == kHFSDataForkType ? offsetof(HFSPlusCatalogFile, dataFork)
                                                                      : offsetof(HFSPlusCatalogFile, resourceFork));
    if (record.size() < at + sizeof(HFSPlusForkData))
        return Status::failure("the catalog record of file " + std::to_string(c.owner) + " is too short");
    auto group = [&](std::size_t first) {
        HFSPlusExtentRecord r {};
        for (std::size_t i = 0; i < std::size_t(kHFSPlusExtentDensity) && first + i < runs.size(); ++i) {
            r.extents[i].startBlock = runs[first + i].start;
            r.extents[i].blockCount = runs[first + i].count;
        }
        return r;
    };
    auto fork = loadStruct<HFSPlusForkData>(record, at);
    fork.extents = group(0);
    storeStruct(record, at, fork);
    replace[key] = std::move(record);

    const auto first = existing.lower_bound({c.owner, forkType, 0});
    const bool hadOverflow = first != existing.end() && std::get<0>(*first) == c.owner && std::get<1>(*first) == forkType;
    if (runs.size() <= std::size_t(kHFSPlusExtentDensity) && !hadOverflow)
        return Status::success();
    // The fork's extents overflow records change with its catalog record:
    // edited in place, one tree after the other, a repair cut off between
    // the two would leave a record that reads the other's records wrongly
    // (and a second repair would cut the file to what it can still find).
    // Both trees are built again into free blocks instead, and the volume
    // header's commit moves to both at once.
    plan->rebuild[std::size_t(CheckTree::Extents)] = true;
    plan->rebuild[std::size_t(CheckTree::Catalog)] = true;
    TreeEdits& extents = plan->edits[std::size_t(CheckTree::Extents)];
    for (auto it = first;
         it != existing.end() && std::get<0>(*it) == c.owner && std::get<1>(*it) == forkType; ++it)
        extents.remove.insert(RecordEncoder::extentKey(c.owner, forkType, std::get<2>(*it)));
    std::uint32_t fileBlock = 0;
    for (std::size_t first = 0; first < runs.size(); first += kHFSPlusExtentDensity) {
        if (first > 0) {
            Bytes k = RecordEncoder::extentKey(c.owner, forkType, fileBlock);
            Bytes r = RecordEncoder::record(k, group(first));
            if (existing.count({c.owner, forkType, fileBlock})) {
                extents.remove.erase(k);
                extents.replace[k] = std::move(r);
            } else {
                extents.insert.push_back(std::move(r));
            }
        }
        for (std::size_t i = first; i < std::min(runs.size(), first + kHFSPlusExtentDensity); ++i)
            fileBlock += runs[i].count;
    }
    return Status::success();
}

// Points an attribute's fork record (the fork itself, or one of its
// overflow records) at runs, which must fit its eight extents: the blocks
// it maps stay as many, so the records after it keep their keys.
Status pointAttribute(const VolumeCheck& check, const BlockClaim& c, const std::vector<BlockRun>& runs, CheckPlan* plan)
{
    const std::string what = claimName(c);
    const auto& records = check.tree(CheckTree::Attributes).records;
    KeyedRecord parts;
    if (std::size_t(c.attributeRecord) >= records.size() || !splitRecord(records[std::size_t(c.attributeRecord)], true, &parts))
        return Status::failure("the record of " + what + " cannot be read again");
    const Bytes key(parts.key.begin(), parts.key.end());
    TreeEdits& edits = plan->edits[std::size_t(CheckTree::Attributes)];
    if (edits.remove.count(key))
        return Status::success(); // the record goes, and with it its claim
    if (runs.size() > std::size_t(kHFSPlusExtentDensity))
        return Status::failure(what + " would need " + std::to_string(runs.size()) +
                               " extents in one record to be given a copy of the blocks it shares");
    Bytes record = records[std::size_t(c.attributeRecord)];
    const std::size_t at = key.size() + (load32(parts.data, 0) == kHFSPlusAttrForkData
                                             ? offsetof(HFSPlusAttrForkData, theFork) + offsetof(HFSPlusForkData, extents)
                                             : offsetof(HFSPlusAttrExtents, extents));
    if (record.size() < at + sizeof(HFSPlusExtentRecord))
        return Status::failure("the record of " + what + " is too short");
    HFSPlusExtentRecord extents {};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        extents.extents[i].startBlock = runs[i].start;
        extents.extents[i].blockCount = runs[i].count;
    }
    storeStruct(record, at, extents);
    edits.replace[key] = std::move(record);
    return Status::success();
}

} // namespace

bool hasSharedBlocks(const VolumeCheck& check)
{
    return std::any_of(check.findings().begin(), check.findings().end(),
                       [](const Found& f) { return f.code == Finding::OverlappedExtents; });
}

Status planSharedBlockCopies(const VolumeCheck& check, AllocationBitmap* taken, CheckPlan* plan,
                             std::vector<BlockCopy>* copies)
{
    // Who keeps shared blocks: the first claim in the check's order. The
    // volume's own blocks and the special files (catalog, extents overflow,
    // allocation, attributes, startup and bad blocks) come first: their
    // places are in the volume header, which the check found sound, and
    // moving one of them to make room for a file's extent would follow a
    // damaged record against a sound one. Among files, which extent was
    // allocated first cannot be known from the volume, and the bitmap marks
    // the blocks in use for all of them alike; the lowest catalog node ID
    // keeps them, a choice that does not depend on the order the records
    // were read in, so every run of the repair mends the same way. Attribute
    // forks claim last, as the check owns them; one that gives blocks up
    // gets its copy too, where the copy fits the eight extents of its record.
    const std::uint32_t total = check.volume().header().totalBlocks;
    std::vector<std::uint32_t> keeper(total, 0);
    // The copies go to blocks nothing owns: where the bitmap on disk still
    // marks one used, no record the check read names it (a check that did
    // not read every record allows no repair), and the repair frees it
    // anyway. So a repair cut off after writing the bitmap, done again,
    // puts the copies where the first one did.
    AllocationBitmap unowned = check.owned();
    const std::set<ExtentKey> existing = overflowKeys(check);
    for (const BlockClaim& c : check.claims()) {
        std::vector<BlockRun> runs;
        auto append = [&runs](BlockRun r) {
            if (!runs.empty() && runs.back().start + runs.back().count == r.start)
                runs.back().count += r.count;
            else
                runs.push_back(r);
        };
        bool moved = false;
        for (const BlockRun& r : check.claimRuns(c)) {
            const std::uint32_t end = r.start + r.count;
            for (std::uint32_t b = r.start; b < end;) {
                const auto other = [&](std::uint32_t x) { return keeper[x] != 0 && keeper[x] != c.owner; };
                const bool shared = other(b);
                std::uint32_t e = b + 1;
                while (e < end && other(e) == shared)
                    ++e;
                if (!shared) {
                    for (std::uint32_t x = b; x < e; ++x)
                        keeper[x] = c.owner;
                    append({b, e - b});
                    b = e;
                    continue;
                }
                if (c.forkType < 0 && c.attributeRecord < 0)
                    return Status::failure(claimName(c) + " shares blocks with " + ownerName(keeper[b]) +
                                           " and cannot be given a copy of them");
                const std::uint32_t free = unowned.freeBlocks();
                std::vector<BlockRun> pieces;
                if (free < e - b || !takeFree(&unowned, e - b, &pieces))
                    return Status::failure("a copy of the " + std::to_string(e - b) + " blocks " + claimName(c) +
                                           " shares with " + ownerName(keeper[b]) + " needs " +
                                           std::to_string(e - b) + " free blocks; the volume has " +
                                           std::to_string(free) + " left");
                std::uint32_t from = b;
                for (const BlockRun& p : pieces) {
                    taken->set(p.start, p.count);
                    copies->push_back({from, p.start, p.count});
                    append(p);
                    from += p.count;
                }
                moved = true;
                b = e;
            }
        }
        if (moved)
            if (Status s = c.attributeRecord >= 0 ? pointAttribute(check, c, runs, plan)
                                                  : pointFork(check, c, runs, existing, plan);
                !s)
                return s;
    }
    return Status::success();
}

Status copyBlocks(device::Device& device, std::uint64_t volumeOffset, std::uint32_t blockSize,
                  const std::vector<BlockCopy>& copies)
{
    constexpr std::uint64_t kChunk = 1 << 20;
    Bytes buffer;
    for (const BlockCopy& c : copies) {
        const std::uint64_t bytes = std::uint64_t(c.count) * blockSize;
        for (std::uint64_t done = 0; done < bytes; done += buffer.size()) {
            buffer.resize(static_cast<std::size_t>(std::min(kChunk, bytes - done)));
            if (Status s = device.read(volumeOffset + std::uint64_t(c.from) * blockSize + done, buffer); !s)
                return Status::failure("cannot read block " + std::to_string(c.from) + ": " + s.message());
            if (Status s = device.write(volumeOffset + std::uint64_t(c.to) * blockSize + done, buffer); !s)
                return Status::failure("cannot write block " + std::to_string(c.to) + ": " + s.message());
        }
    }
    return copies.empty() ? Status::success() : device.flush();
}

} // namespace korvane::hfsplus
