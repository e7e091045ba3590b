// Writes transactions into the journal of a journaled builder volume, as a
// system that crashed before writing them to their places would leave it:
// block list headers, their block info arrays and blocks in the journal's
// circular buffer, with their checksums, and the journal header's start and
// end around them. Tests of the journal replay build their journals here.
#pragma once

#include "device/Device.h"
#include "device/Status.h"
#include "hfsplus/JournalReplay.h"
#include "hfsplus/VolumeReader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::testing {

using JournalBlocks = std::vector<hfsplus::JournalBlock>;

struct JournalWriterOptions {
    bool bigEndian = false;   // the byte order of the journal's writer
    std::uint64_t start = 0;  // where the oldest transaction begins; 0: right after the header
    std::uint32_t blockListBytes = 4096;
    bool blockChecksums = true;      // each block's checksum in its block info
    std::size_t blocksPerList = 0;   // 0: one block list per transaction; else lists of at most this many
};

// Writes transactions (each a list of blocks, offsets from the device's
// start, whole 512-byte sectors) into the journal, oldest first, and the
// journal header around them.
[[nodiscard]] Status writeJournalTransactions(device::Device& device, const hfsplus::VolumeReader& volume,
                                              const std::vector<JournalBlocks>& transactions,
                                              const JournalWriterOptions& options = {});

// Where each transaction's first block list header went, in journal bytes,
// as the last call wrote them (for tests that damage one).
const std::vector<std::uint64_t>& lastJournalTransactionOffsets();

// The units of `unit` bytes in which image `changed` differs from image
// `original`, as blocks to journal (the device starting at each image's start).
JournalBlocks changedBlocks(const std::string& original, const std::string& changed, std::uint32_t unit);

} // namespace korvane::testing
