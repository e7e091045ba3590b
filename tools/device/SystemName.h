// The Mac OS X names that the application and the tools speak: "disk5" for a
// whole disk and "disk5s2" for its partition 2, with or without "/dev/" and
// the "r" of the raw device ("/dev/rdisk5s2"). On Linux the N of diskN is the
// disk's kernel diskseq and M is the partition number (the GPT slot number or
// the Apple map entry index).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::device {

struct SystemName {
    std::uint64_t disk = 0;      // the diskseq
    std::uint32_t partition = 0; // 0 for the whole disk
    bool raw = false;            // written with the "r" ("rdisk5")

    bool wholeDisk() const { return partition == 0; }
    // "disk5" or "disk5s2" (never with /dev/ or r).
    std::string text() const;
    // "/dev/disk5s2", or "/dev/rdisk5s2" when raw.
    std::string path() const;
    // The whole disk this names or belongs to.
    SystemName wholeDiskName() const { return SystemName{disk, 0, raw}; }

    // Accepts diskN, diskNsM, rdiskN..., each optionally after "/dev/".
    // Numbers are decimal without leading zeros (except N = 0 itself); M is at
    // least 1. Nested media (diskNsMsK) and anything else give nothing.
    static std::optional<SystemName> parse(std::string_view text);

    bool operator==(const SystemName& o) const { return disk == o.disk && partition == o.partition; }
};

// Any medium's name as the system's listings give it, media nested in a
// partition included: "disk5", "disk5s2", "disk5s2s1". The one grammar
// behind every check of a name before it reaches a command line: the whole
// text is the name (no /dev/, no "r", no blanks or line ends around it), at
// most 64 characters, numbers as SystemName reads them.
struct MediaName {
    std::uint64_t disk = 0;
    std::vector<std::uint32_t> slices; // {} for the whole disk, {2} for disk5s2

    static std::optional<MediaName> parse(std::string_view text);
    // "disk5": the whole disk this medium is or lies on.
    std::string wholeDisk() const;
    std::string text() const;
};

} // namespace korvane::device
