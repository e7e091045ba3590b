#include "VolumeJournal.h"

#include <algorithm>
#include <cstring>

namespace korvane::hfsplus {


Status readJournal(device::Device& device, const VolumeReader& volume, JournalState* out)
{
    const HFSPlusVolumeHeader& h = volume.header();
    const std::uint32_t blockSize = h.blockSize.get();
    if (h.journalInfoBlock.get() == 0 || h.journalInfoBlock.get() >= h.totalBlocks.get())
        return Status::failure("the volume's journal info block lies outside the volume");
    JournalState s;
    const std::uint64_t infoAt = volume.volumeOffset() + std::uint64_t(h.journalInfoBlock.get()) * blockSize;
    if (Status r = device.read(infoAt, &s.info, sizeof(s.info)); !r)
        return Status::failure("cannot read the journal info block: " + r.message());
    if (!(s.info.flags.get() & kJIJournalInFSMask))
        return Status::failure("the volume's journal lies on another device");
    const std::uint64_t volumeBytes = std::uint64_t(h.totalBlocks.get()) * blockSize;
    if (s.info.offset.get() >= volumeBytes || s.info.size.get() > volumeBytes - s.info.offset.get() ||
        s.info.size.get() < kSectorSize)
        return Status::failure("the volume's journal lies outside the volume");
    // A journal still to be set up (as a formatter may leave it; the first
    // mount writes its header) holds nothing, whatever its header says.
    if (s.info.flags.get() & kJIJournalNeedInitMask) {
        s.size = s.info.size.get();
        *out = s;
        return Status::success();
    }
    std::byte header[JournalHeaderLayout::length] {};
    if (Status r = device.read(volume.volumeOffset() + s.info.offset.get(), header, sizeof(header)); !r)
        return Status::failure("cannot read the journal header: " + r.message());
    const std::uint32_t magic = static_cast<std::uint32_t>(loadJournalField(header, JournalHeaderLayout::magic, 4, true));
    if (magic == kJournalHeaderMagic)
        s.littleEndian = true;
    else if (magic == __builtin_bswap32(kJournalHeaderMagic))
        s.littleEndian = false;
    else
        return Status::failure("the volume's journal header is damaged");
    auto field = [&](std::size_t at) {
        return loadJournalField(header, at, 8, s.littleEndian);
    };
    s.start = field(JournalHeaderLayout::start);
    s.end = field(JournalHeaderLayout::end);
    s.size = field(JournalHeaderLayout::size);
    *out = s;
    return Status::success();
}

std::uint64_t defaultJournalBytes(std::uint64_t volumeBytes, std::uint32_t blockSize)
{
    const std::uint64_t bytes = std::min<std::uint64_t>(std::max<std::uint64_t>(volumeBytes / 64, 512 * 1024), 8 << 20);
    const std::uint64_t unit = std::max<std::uint32_t>(blockSize, 4096);
    return (bytes + unit - 1) / unit * unit;
}

std::vector<std::byte> emptyJournalHeader(std::uint64_t journalBytes)
{
    std::vector<std::byte> sector(kSectorSize, std::byte(0));
    const std::span<std::byte> p(sector);
    storeJournalField(p, JournalHeaderLayout::magic, 4, true, kJournalHeaderMagic);
    storeJournalField(p, JournalHeaderLayout::endian, 4, true, kJournalHeaderEndian);
    storeJournalField(p, JournalHeaderLayout::start, 8, true, kSectorSize);
    storeJournalField(p, JournalHeaderLayout::end, 8, true, kSectorSize);
    storeJournalField(p, JournalHeaderLayout::size, 8, true, journalBytes);
    storeJournalField(p, JournalHeaderLayout::blhdrSize, 4, true, 16384);
    storeJournalField(p, JournalHeaderLayout::jhdrSize, 4, true, kSectorSize);
    storeJournalField(p, JournalHeaderLayout::checksum, 4, true,
                      journalChecksum(p.first(JournalHeaderLayout::length)));
    return sector;
}

} // namespace korvane::hfsplus
