#include "JournalReplay.h"

#include <algorithm>

namespace korvane::hfsplus {

namespace {

using Bytes = std::vector<std::byte>;

// The journal's circular buffer: the bytes after the header sector up to
// the journal's size; a run that reaches the size goes on after the header.
class Ring {
public:
    Ring(device::Device& device, std::uint64_t journalAt, std::uint64_t headerBytes, std::uint64_t size)
        : device_(device), at_(journalAt), first_(headerBytes), size_(size)
    {
    }
    std::uint64_t capacity() const { return size_ - first_; }
    bool inside(std::uint64_t offset) const { return offset >= first_ && offset < size_; }
    std::uint64_t advance(std::uint64_t offset, std::uint64_t bytes) const
    {
        const std::uint64_t left = size_ - offset;
        return bytes < left ? offset + bytes : first_ + (bytes - left);
    }
    // Bytes from `from` forward to `to`.
    std::uint64_t distance(std::uint64_t from, std::uint64_t to) const
    {
        return to >= from ? to - from : (size_ - from) + (to - first_);
    }
    Status read(std::uint64_t offset, std::uint64_t bytes, Bytes* out) const
    {
        out->assign(bytes, std::byte(0));
        std::uint64_t done = 0;
        while (done < bytes) {
            const std::uint64_t run = std::min(bytes - done, size_ - offset);
            if (Status s = device_.read(at_ + offset, out->data() + done, run); !s)
                return s;
            done += run;
            offset = advance(offset, run);
        }
        return Status::success();
    }

private:
    device::Device& device_;
    std::uint64_t at_, first_, size_;
};

std::uint32_t checksumWithFieldZero(Bytes bytes, std::size_t field)
{
    std::fill_n(bytes.begin() + std::ptrdiff_t(field), 4, std::byte(0));
    return journalChecksum(bytes);
}

std::string at(std::uint64_t offset)
{
    return "the journal's transaction at byte " + std::to_string(offset);
}

} // namespace

std::size_t JournalContents::blockCount() const
{
    std::size_t n = 0;
    for (const JournalTransaction& t : transactions)
        n += t.blocks.size();
    return n;
}

Status readJournalContents(device::Device& device, const VolumeReader& volume, JournalContents* out)
{
    JournalContents c;
    if (Status s = readJournal(device, volume, &c.state); !s)
        return s;
    const JournalState& j = c.state;
    const std::uint64_t journalAt = volume.volumeOffset() + j.info.offset.get();
    if (j.info.flags.get() & kJIJournalNeedInitMask) {
        c.state.start = c.state.end = 0;
        *out = std::move(c);
        return Status::success();
    }
    Bytes header(kSectorSize);
    if (Status s = device.read(journalAt, header.data(), header.size()); !s)
        return Status::failure("cannot read the journal header: " + s.message());
    const bool little = j.littleEndian;
    auto field = [&](std::size_t offset, int bytes) { return loadJournalField(header, offset, bytes, little); };
    if (field(JournalHeaderLayout::endian, 4) != kJournalHeaderEndian)
        return Status::failure("the volume's journal header is damaged (its byte order mark)");
    Bytes covered(header.begin(), header.begin() + JournalHeaderLayout::length);
    if (checksumWithFieldZero(covered, JournalHeaderLayout::checksum) != field(JournalHeaderLayout::checksum, 4))
        return Status::failure("the volume's journal header is damaged (its checksum)");
    const std::uint64_t sector = field(JournalHeaderLayout::jhdrSize, 4);
    const std::uint64_t listBytes = field(JournalHeaderLayout::blhdrSize, 4);
    if (sector < kSectorSize || (sector & (sector - 1)) != 0 || j.size != j.info.size.get() || j.size <= sector ||
        j.size % sector != 0)
        return Status::failure("the volume's journal header is damaged (its sizes)");
    c.sectorSize = static_cast<std::uint32_t>(sector);
    const Ring ring(device, journalAt, sector, j.size);
    if (j.empty()) {
        *out = std::move(c);
        return Status::success();
    }
    if (!ring.inside(j.start) || !ring.inside(j.end) || j.start % sector != 0 || j.end % sector != 0)
        return Status::failure("the volume's journal header is damaged (its start or end lies outside the journal)");
    if (listBytes < BlockListHeaderLayout::checksummed || listBytes % sector != 0 || listBytes > ring.capacity())
        return Status::failure("the volume's journal header is damaged (its block list size)");
    c.blockListBytes = static_cast<std::uint32_t>(listBytes);

    // Blocks go inside the volume and never into the journal they are read from.
    const HFSPlusVolumeHeader& h = volume.header();
    const std::uint64_t volumeStart = volume.volumeOffset();
    const std::uint64_t volumeEnd = volumeStart + std::uint64_t(h.totalBlocks.get()) * h.blockSize.get();
    const std::uint64_t journalEnd = journalAt + j.size;

    std::uint64_t pos = j.start;
    while (pos != j.end) {
        JournalTransaction t;
        t.at = pos;
        for (;;) {
            auto damaged = [&](const std::string& why) {
                c.damage = at(t.at) + ": " + why;
            };
            const std::uint64_t room = ring.distance(pos, j.end);
            if (room < listBytes) {
                damaged("a block list runs past the journal's end");
                break;
            }
            Bytes list;
            if (Status s = ring.read(pos, listBytes, &list); !s)
                return Status::failure("cannot read the journal: " + s.message());
            auto lf = [&](std::size_t offset, int bytes) { return loadJournalField(list, offset, bytes, little); };
            Bytes head(list.begin(), list.begin() + BlockListHeaderLayout::checksummed);
            if (checksumWithFieldZero(head, BlockListHeaderLayout::checksum) != lf(BlockListHeaderLayout::checksum, 4)) {
                damaged("its block list header's checksum does not match");
                break;
            }
            const std::uint64_t entries = lf(BlockListHeaderLayout::numBlocks, 2);
            const std::uint64_t used = lf(BlockListHeaderLayout::bytesUsed, 4);
            const bool checksBlocks = (lf(BlockListHeaderLayout::flags, 4) & kBlockListChecksBlocks) != 0;
            const bool goesOn = lf(BlockListHeaderLayout::blockInfo + BlockInfoLayout::next, 4) != 0;
            if (entries < 1 || BlockListHeaderLayout::blockInfo + entries * BlockInfoLayout::length > listBytes ||
                used < listBytes || used > room || used % sector != 0) {
                damaged("its block list header is damaged");
                break;
            }
            std::uint64_t dataAt = ring.advance(pos, listBytes);
            std::uint64_t total = listBytes;
            bool sound = true;
            for (std::uint64_t i = 1; i < entries && sound; ++i) {
                const std::size_t e = BlockListHeaderLayout::blockInfo + std::size_t(i) * BlockInfoLayout::length;
                const std::uint64_t number = lf(e + BlockInfoLayout::sector, 8);
                const std::uint64_t bytes = lf(e + BlockInfoLayout::bytes, 4);
                total += bytes;
                const std::uint64_t offset = number * sector;
                if (bytes == 0 || bytes % sector != 0 || total > used || number > volumeEnd / sector ||
                    offset < volumeStart || offset + bytes > volumeEnd || (offset < journalEnd && offset + bytes > journalAt)) {
                    damaged("block " + std::to_string(i) + " of a block list lies outside the volume or its list");
                    sound = false;
                    break;
                }
                JournalBlock b;
                b.offset = offset;
                if (Status s = ring.read(dataAt, bytes, &b.bytes); !s)
                    return Status::failure("cannot read the journal: " + s.message());
                if (checksBlocks && journalChecksum(b.bytes) != lf(e + BlockInfoLayout::next, 4)) {
                    damaged("block " + std::to_string(i) + " of a block list does not match its checksum");
                    sound = false;
                    break;
                }
                t.blocks.push_back(std::move(b));
                dataAt = ring.advance(dataAt, bytes);
            }
            if (!sound)
                break;
            pos = ring.advance(pos, used);
            if (!goesOn)
                break;
            if (pos == j.end) {
                damaged("the transaction goes on past the journal's end");
                break;
            }
        }
        if (!c.damage.empty())
            break;
        c.transactions.push_back(std::move(t));
    }
    *out = std::move(c);
    return Status::success();
}

Status replayJournal(device::Device& device, const VolumeReader& volume, const JournalContents& contents)
{
    if (!contents.replayable())
        return Status::failure("the journal cannot be replayed: " + contents.damage);
    if (contents.state.empty())
        return Status::success();
    for (const JournalTransaction& t : contents.transactions)
        for (const JournalBlock& b : t.blocks)
            if (Status s = device.write(b.offset, b.bytes); !s)
                return Status::failure("cannot write a block of the journal to the volume: " + s.message());
    if (Status s = device.flush(); !s)
        return Status::failure("cannot flush the replayed blocks: " + s.message());
    // Only now, with every block on the disk, is the journal emptied.
    const std::uint64_t journalAt = volume.volumeOffset() + contents.state.info.offset.get();
    Bytes header(contents.sectorSize);
    if (Status s = device.read(journalAt, header.data(), header.size()); !s)
        return Status::failure("cannot read the journal header: " + s.message());
    const bool little = contents.state.littleEndian;
    storeJournalField(header, JournalHeaderLayout::start, 8, little, contents.state.end);
    storeJournalField(header, JournalHeaderLayout::checksum, 4, little, 0);
    storeJournalField(header, JournalHeaderLayout::checksum, 4, little,
                      journalChecksum(std::span<const std::byte>(header).first(JournalHeaderLayout::length)));
    if (Status s = device.write(journalAt, header); !s)
        return Status::failure("cannot mark the journal empty: " + s.message());
    if (Status s = device.flush(); !s)
        return Status::failure("cannot flush the journal header: " + s.message());
    return Status::success();
}

Status replayPendingJournal(device::Device& device, JournalReplayResult* out)
{
    *out = JournalReplayResult {};
    VolumeReader volume;
    if (!VolumeReader::open(device, &volume) || !(volume.header().attributes.get() & kHFSVolumeJournaledMask))
        return Status::success();
    JournalState state;
    if (!readJournal(device, volume, &state) || state.empty())
        return Status::success();
    JournalContents contents;
    if (Status s = readJournalContents(device, volume, &contents); !s)
        return Status::failure("the journal cannot be replayed: " + s.message());
    if (Status s = replayJournal(device, volume, contents); !s)
        return s;
    out->replayed = true;
    out->transactions = contents.transactions.size();
    out->blocks = contents.blockCount();
    return Status::success();
}

} // namespace korvane::hfsplus
