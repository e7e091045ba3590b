#include "JournalWriter.h"

#include "hfsplus/JournalFormat.h"
#include "hfsplus/VolumeJournal.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace korvane::testing {

namespace {

using Bytes = std::vector<std::byte>;
std::vector<std::uint64_t> lastOffsets;

} // namespace

const std::vector<std::uint64_t>& lastJournalTransactionOffsets()
{
    return lastOffsets;
}

Status writeJournalTransactions(device::Device& device, const hfsplus::VolumeReader& volume,
                                const std::vector<JournalBlocks>& transactions, const JournalWriterOptions& options)
{
    using namespace hfsplus;
    JournalState state;
    if (Status s = readJournal(device, volume, &state); !s)
        return s;
    const bool little = !options.bigEndian;
    const std::uint64_t sector = kSectorSize;
    const std::uint64_t size = state.info.size.get();
    const std::uint64_t journalAt = volume.volumeOffset() + state.info.offset.get();
    const std::uint64_t listBytes = options.blockListBytes;
    const std::size_t perList = options.blocksPerList ? options.blocksPerList
                                                      : (listBytes - BlockListHeaderLayout::blockInfo) / BlockInfoLayout::length - 1;
    auto advance = [&](std::uint64_t at, std::uint64_t bytes) {
        at += bytes;
        return at >= size ? at - size + sector : at;
    };
    // The buffer's bytes go out through one circular write.
    auto put = [&](std::uint64_t at, std::span<const std::byte> bytes) -> Status {
        while (!bytes.empty()) {
            const std::uint64_t run = std::min<std::uint64_t>(bytes.size(), size - at);
            if (Status s = device.write(journalAt + at, bytes.first(run)); !s)
                return s;
            bytes = bytes.subspan(run);
            at = advance(at, run);
        }
        return Status::success();
    };

    const std::uint64_t start = options.start ? options.start : sector;
    std::uint64_t pos = start;
    lastOffsets.clear();
    for (const JournalBlocks& t : transactions) {
        lastOffsets.push_back(pos);
        for (std::size_t first = 0; first < t.size() || (t.empty() && first == 0); first += perList) {
            const std::size_t count = std::min(perList, t.size() - first);
            const bool last = first + perList >= t.size();
            Bytes list(listBytes, std::byte(0));
            std::uint64_t used = listBytes;
            for (std::size_t i = 0; i < count; ++i)
                used += t[first + i].bytes.size();
            storeJournalField(list, BlockListHeaderLayout::maxBlocks, 2, little, perList + 1);
            storeJournalField(list, BlockListHeaderLayout::numBlocks, 2, little, count + 1);
            storeJournalField(list, BlockListHeaderLayout::bytesUsed, 4, little, used);
            storeJournalField(list, BlockListHeaderLayout::flags, 4, little,
                              options.blockChecksums ? kBlockListChecksBlocks : 0);
            storeJournalField(list, BlockListHeaderLayout::blockInfo + BlockInfoLayout::next, 4, little, last ? 0 : 1);
            for (std::size_t i = 0; i < count; ++i) {
                const JournalBlock& b = t[first + i];
                const std::size_t e = BlockListHeaderLayout::blockInfo + (i + 1) * BlockInfoLayout::length;
                storeJournalField(list, e + BlockInfoLayout::sector, 8, little, b.offset / sector);
                storeJournalField(list, e + BlockInfoLayout::bytes, 4, little, b.bytes.size());
                storeJournalField(list, e + BlockInfoLayout::next, 4, little,
                                  options.blockChecksums ? journalChecksum(b.bytes) : 0);
            }
            storeJournalField(list, BlockListHeaderLayout::checksum, 4, little,
                              journalChecksum(std::span<const std::byte>(list).first(BlockListHeaderLayout::checksummed)));
            if (Status s = put(pos, list); !s)
                return s;
            std::uint64_t at = advance(pos, listBytes);
            for (std::size_t i = 0; i < count; ++i) {
                if (Status s = put(at, t[first + i].bytes); !s)
                    return s;
                at = advance(at, t[first + i].bytes.size());
            }
            pos = advance(pos, used);
            if (t.empty())
                break;
        }
    }

    Bytes header(sector, std::byte(0));
    storeJournalField(header, JournalHeaderLayout::magic, 4, little, kJournalHeaderMagic);
    storeJournalField(header, JournalHeaderLayout::endian, 4, little, kJournalHeaderEndian);
    storeJournalField(header, JournalHeaderLayout::start, 8, little, start);
    storeJournalField(header, JournalHeaderLayout::end, 8, little, pos);
    storeJournalField(header, JournalHeaderLayout::size, 8, little, size);
    storeJournalField(header, JournalHeaderLayout::blhdrSize, 4, little, listBytes);
    storeJournalField(header, JournalHeaderLayout::jhdrSize, 4, little, sector);
    storeJournalField(header, JournalHeaderLayout::checksum, 4, little,
                      journalChecksum(std::span<const std::byte>(header).first(JournalHeaderLayout::length)));
    if (Status s = device.write(journalAt, header); !s)
        return s;
    return device.flush();
}

JournalBlocks changedBlocks(const std::string& original, const std::string& changed, std::uint32_t unit)
{
    std::ifstream a(original, std::ios::binary), b(changed, std::ios::binary);
    JournalBlocks out;
    std::vector<char> x(unit), y(unit);
    for (std::uint64_t at = 0;; at += unit) {
        a.read(x.data(), unit);
        b.read(y.data(), unit);
        if (a.gcount() != std::streamsize(unit) || b.gcount() != std::streamsize(unit))
            break;
        if (x == y)
            continue;
        hfsplus::JournalBlock block;
        block.offset = at;
        std::transform(y.begin(), y.end(), std::back_inserter(block.bytes), [](char c) { return std::byte(c); });
        out.push_back(std::move(block));
    }
    return out;
}

} // namespace korvane::testing
