// Replaying a journaled volume's journal: the transactions that wait in the
// journal's circular buffer, from its start to its end, are read and
// checked in full (the journal header's checksum, each block list header's
// checksum and shape, each block's checksum where its header carries them,
// every block inside the volume and outside the journal) before any of them
// is written. One damaged transaction makes the whole journal one that
// cannot be replayed: nothing of it, or after it, is written.
//
// A replay writes the journalled blocks in place, flushes, and only then
// marks the journal empty (start = end) and flushes again, so a kill at any
// point leaves either the journal as it was, to be replayed again with the
// same blocks, or the replayed volume with an empty journal.
#pragma once

#include "VolumeJournal.h"
#include "VolumeReader.h"
#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::hfsplus {

struct JournalBlock {
    std::uint64_t offset = 0; // bytes from the device's start
    std::vector<std::byte> bytes;
};

struct JournalTransaction {
    std::uint64_t at = 0; // byte offset of its first block list header in the journal
    std::vector<JournalBlock> blocks;
};

struct JournalContents {
    JournalState state;
    std::uint32_t sectorSize = 0; // the journal header's sector, also the unit of block numbers
    std::uint32_t blockListBytes = 0;
    std::vector<JournalTransaction> transactions; // the sound ones, oldest first
    // Why the journal cannot be replayed; empty when every transaction from
    // start to end checks out.
    std::string damage;
    bool replayable() const { return damage.empty(); }
    std::size_t blockCount() const;
};

// Reads and checks the journal of a journaled volume. Fails when the
// journal itself (its info block or header) cannot be read or trusted;
// a damaged transaction is told by out->damage.
[[nodiscard]] Status readJournalContents(device::Device& device, const VolumeReader& volume, JournalContents* out);

// Writes the blocks of every transaction in order, flushes, then marks the
// journal empty and flushes. Refuses contents that are not replayable.
[[nodiscard]] Status replayJournal(device::Device& device, const VolumeReader& volume, const JournalContents& contents);

struct JournalReplayResult {
    bool replayed = false; // transactions were written to the volume
    std::size_t transactions = 0;
    std::size_t blocks = 0;
};

// The step a repair takes first: on a journaled volume whose journal holds
// transactions, checks and replays them. Does nothing (and succeeds) where
// there is no volume header to read, no journal or an empty one, and where
// the journal's info block or header cannot be read (the check reports
// those); fails, writing nothing, when the journal holds a transaction that
// cannot be replayed.
[[nodiscard]] Status replayPendingJournal(device::Device& device, JournalReplayResult* out);

} // namespace korvane::hfsplus
