#include "MapSession.h"

#include "AppleMap.h"
#include "GptTable.h"
#include "MapCommand.h"
#include "PartitionMap.h"
#include "TextRules.h"
#include "names/VolumeName.h"

#include <algorithm>

namespace korvane::partmap {

std::vector<BlockRange> subtractRanges(std::vector<BlockRange> from, const std::vector<BlockRange>& without)
{
    for (const BlockRange& w : without) {
        std::vector<BlockRange> next;
        for (const BlockRange& r : from) {
            if (!r.overlaps(w)) {
                next.push_back(r);
                continue;
            }
            if (r.start < w.start)
                next.push_back(BlockRange {r.start, w.start - r.start});
            if (w.end() < r.end())
                next.push_back(BlockRange {w.end(), r.end() - w.end()});
        }
        from = std::move(next);
    }
    std::erase_if(from, [](const BlockRange& r) { return r.count == 0; });
    return from;
}

MapSession::MapSession(device::Device& device, std::unique_ptr<EditableMap> map)
    : device_(device), map_(std::move(map)), deviceBlocks_(device.size() / device.blockSize())
{
}

std::unique_ptr<MapSession> MapSession::open(device::Device& device, Scheme scheme, Status* why)
{
    auto fail = [&](const std::string& message) -> std::unique_ptr<MapSession> {
        if (why)
            *why = Status::failure(message);
        return nullptr;
    };
    if (!device.writable())
        return fail(device.name() + " is open for reading only");
    const std::uint32_t bs = device.blockSize();
    if (bs == 0 || device.size() / bs < 2)
        return fail(device.name() + " is too small for a partition map");
    const std::uint64_t deviceBlocks = device.size() / bs;
    // The blocks where either scheme keeps its map must be readable.
    std::vector<std::byte> probe(bs);
    for (std::uint64_t b : {std::uint64_t(0), std::uint64_t(1), deviceBlocks - 1})
        if (Status s = device.read(b * bs, probe); !s)
            return fail(s.message());

    FoundMaps found = findMaps(device);
    // A map of either scheme made for other blocks: writing a map here
    // would destroy it, and it cannot be edited with these blocks.
    if (found.appleUnusable)
        return fail(found.appleProblem.message());
    if (found.gptUnusable)
        return fail(found.gptProblem.message());
    std::unique_ptr<EditableMap> map;
    bool fromDisk = false;
    std::vector<std::string> notes;
    Status made;
    if (scheme == Scheme::Gpt) {
        if (found.gpt && !found.gptStale) {
            if (found.gpt->fromBackup())
                notes.push_back(std::string(lines::kNote) + "The primary GUID partition table is damaged; its backup is used");
            map = std::move(found.gpt);
            fromDisk = true;
        } else {
            map = GptTable::empty(bs, deviceBlocks, &made);
        }
    } else {
        fromDisk = found.apple != nullptr;
        if (found.apple)
            map = std::move(found.apple);
        else
            map = AppleMap::empty(bs, std::min<std::uint64_t>(deviceBlocks, 0xFFFFFFFFull), &made);
    }
    if (!map)
        return fail(made.message());
    // A map of the tool's own scheme that cannot be is said so, listed as
    // far as it was read, and never written back.
    std::vector<std::string> damage;
    if (fromDisk)
        damage = map->damage(deviceBlocks);
    const std::string what = scheme == Scheme::Gpt ? "The GUID partition table is damaged: "
                                                   : "The Apple partition map is damaged: ";
    for (const std::string& d : damage)
        notes.push_back(std::string(lines::kNote) + listingField(what + d));

    std::unique_ptr<MapSession> session(new MapSession(device, std::move(map)));
    session->notes_ = std::move(notes);
    session->damage_ = std::move(damage);
    for (const EditableMap* m : {static_cast<const EditableMap*>(session->map_.get()),
                                 static_cast<const EditableMap*>(found.gpt.get()),
                                 static_cast<const EditableMap*>(found.apple.get())}) {
        if (!m)
            continue;
        if (m == session->map_.get() && !fromDisk)
            continue;
        for (const BlockRange& r : m->structureBlocks())
            session->oldStructures_.push_back(r);
        for (const BlockRange& r : m->dataRanges())
            session->oldData_.push_back(r);
    }
    if (why)
        *why = Status::success();
    return session;
}

void MapSession::list(std::vector<std::string>& out) const
{
    out.emplace_back(lines::kListStart);
    for (const MapRow& r : map_->rows())
        out.push_back(std::string(lines::kEntry) + std::to_string(r.number) + "," + listingField(r.type) + "," +
                      listingName(r.name) + "," + std::to_string(r.start) + "," + std::to_string(r.length));
    out.emplace_back(lines::kListEnd);
}

Status MapSession::apply(char letter, const MapCommand& c)
{
    if (!damage_.empty() && letter != 'i')
        return Status::failure(std::string(map_->scheme() == Scheme::Gpt ? "the GUID partition table" : "the Apple partition map") +
                               " on the disk is damaged (" + damage_.front() +
                               ") and is not written back; initialise a new one (i) to start afresh");
    switch (letter) {
    case 'd': {
        auto number = c.number(0);
        if (!number || *number > 0xFFFFFFFFull)
            return Status::failure("delete needs a partition number");
        return map_->remove(static_cast<std::uint32_t>(*number));
    }
    case 'c': {
        auto start = c.number(0);
        auto length = c.number(1);
        if (!start || !length || c.words.size() < 3)
            return Status::failure("create needs a start block, a length in blocks, a name and a type");
        if (c.words.size() > 4)
            return Status::failure("create takes a start, a length, a name and a type");
        if (*start >= deviceBlocks_ || *length > deviceBlocks_ - *start)
            return Status::failure("blocks " + std::to_string(*start) + " to " + std::to_string(*start + *length - 1) +
                                   " lie past the end of the device (" + std::to_string(deviceBlocks_) + " blocks)");
        // A name goes into listing lines and onto the disk: no control characters.
        if (names::hasControlCharacter(c.words[2]))
            return Status::failure("a partition name cannot hold a control character");
        return map_->create(*start, *length, c.words[2], c.word(3));
    }
    case 'i':
        if (Status s = map_->initialise(); !s)
            return s;
        // A new map covers no more than the device, whatever the old one said.
        if (map_->sizeBlocks() > deviceBlocks_)
            if (Status s = map_->setSize(deviceBlocks_); !s)
                return s;
        damage_.clear();
        return Status::success();
    case 's': {
        auto blocks = c.number(0);
        if (!blocks)
            return Status::failure("size needs a block count");
        if (*blocks > deviceBlocks_)
            return Status::failure("a map of " + std::to_string(*blocks) + " blocks is larger than the device (" +
                                   std::to_string(deviceBlocks_) + " blocks)");
        return map_->setSize(*blocks);
    }
    default:
        return Status::failure("unknown command " + std::string(1, c.letter));
    }
}

MapSession::Step MapSession::handle(std::string_view line, std::vector<std::string>& out)
{
    MapCommand c = MapCommand::parse(line);
    const char letter = c.letter == 'C' ? 'c' : static_cast<char>(c.letter >= 'A' && c.letter <= 'Z' ? c.letter + 32 : c.letter);
    if (letter == 0 && c.malformed.empty())
        return Step::Continue;
    if (!c.malformed.empty()) {
        refused_ = true;
        out.push_back(std::string(lines::kError) + listingField("The command line was refused: " + c.malformed));
        return Step::Continue;
    }
    if (letter == 'p') {
        list(out);
        return Step::Continue;
    }
    if (letter == 'q') {
        if (refused_) {
            out.push_back(std::string(lines::kError) + "Nothing was written because a command was refused");
        } else if (changed_) {
            if (Status s = commit(); !s)
                out.push_back(std::string(lines::kError) + listingField("Writing the map failed: " + s.message()));
        }
        return Step::Quit;
    }
    if (Status s = apply(letter, c); !s) {
        refused_ = true;
        out.push_back(std::string(lines::kError) + listingField(s.message()));
    } else {
        changed_ = true;
    }
    return Step::Continue;
}

Status MapSession::commit()
{
    if (Status s = map_->write(device_); !s)
        return s;
    written_ = true;
    // Old map blocks that the new map does not use and no old partition
    // holds: clear them, so that no reader finds the earlier map.
    std::vector<BlockRange> keep = map_->structureBlocks();
    keep.insert(keep.end(), oldData_.begin(), oldData_.end());
    std::vector<BlockRange> stale = subtractRanges(oldStructures_, keep);
    const std::uint64_t bs = map_->blockSize();
    std::vector<std::byte> zeros(64 * bs);
    for (const BlockRange& r : stale) {
        for (std::uint64_t b = r.start; b < r.end() && b < deviceBlocks_;) {
            std::uint64_t n = std::min<std::uint64_t>({64, r.end() - b, deviceBlocks_ - b});
            if (Status s = device_.write(b * bs, std::span(zeros).first(n * bs)); !s)
                return s;
            b += n;
        }
    }
    return device_.flush();
}

} // namespace korvane::partmap
