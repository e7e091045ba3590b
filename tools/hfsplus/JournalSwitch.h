// Turns a volume's journal on and off, as Mac OS X does: on, the journal
// info block and an empty journal are made in free blocks and given to the
// two invisible files ".journal_info_block" and ".journal" at the root, and
// the volume header names the info block and is marked journaled; off, the
// header is unmarked first and the two files and their blocks go.
//
// Only a volume that checks clean is changed (anything else is refused with
// nothing written), and off is refused while the journal holds
// transactions, which turning it off would lose. The header write is the
// commit: before it the volume is as it was, give or take two files.
#pragma once

#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>
#include <string>

namespace korvane::hfsplus {

class JournalSwitch {
public:
    // journalBytes 0: the size Mac OS X's formatter picks for the volume.
    // note says what was done ("Journaling enabled", "already enabled").
    [[nodiscard]] static Status enable(device::Device& device, std::uint64_t journalBytes, std::string* note);
    [[nodiscard]] static Status disable(device::Device& device, std::string* note);
};

} // namespace korvane::hfsplus
