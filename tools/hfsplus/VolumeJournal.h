// The journal of a journaled volume as the library reads and makes it: the
// journal info block and the journal header, whose start and end say
// whether transactions wait to be written to the volume.
#pragma once

#include "JournalFormat.h"
#include "VolumeReader.h"
#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>
#include <vector>

namespace korvane::hfsplus {

struct JournalState {
    JournalInfoBlock info {};
    std::uint64_t start = 0; // byte offsets in the journal
    std::uint64_t end = 0;
    std::uint64_t size = 0;
    bool littleEndian = true;
    // No transactions wait to be written to the volume.
    bool empty() const { return start == end; }
};

// Reads the journal info block and the journal header of a journaled volume.
[[nodiscard]] Status readJournal(device::Device& device, const VolumeReader& volume, JournalState* out);

// The journal size Mac OS X's formatter picks: a 64th of the volume, from
// 512 KiB to 8 MiB, in whole blocks of at least 4 KiB.
std::uint64_t defaultJournalBytes(std::uint64_t volumeBytes, std::uint32_t blockSize);

// The first sector of an empty journal of journalBytes bytes (written in the
// byte order of Mac OS X on Intel, little-endian): start = end.
std::vector<std::byte> emptyJournalHeader(std::uint64_t journalBytes);

} // namespace korvane::hfsplus
