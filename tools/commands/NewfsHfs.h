// newfs_hfs: makes an empty HFS Plus volume on a device, as the Mac OS X
// command of that name does, with its common options:
//   newfs_hfs [-N] [-J [journal-size]] [-b block-size] [-s] [-v volume-name] [-w] special
//   -J  journaled, optionally with the journal's size (bytes, or with k, m, g)
//   -b  allocation block size (512 to 65536, a power of two; k suffix allowed)
//   -s  case-sensitive (HFSX)
//   -v  volume name (default "untitled")
//   -w  wrapped in an HFS volume
//   -N  say what would be made and write nothing
// special is an image file, a device node or a system name (/dev/rdisk5s2).
#pragma once

#include "device/Status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::commands {

struct NewfsHfsOptions {
    std::string special;
    std::string name = "untitled";
    bool journaled = false;
    std::uint64_t journalBytes = 0; // 0: chosen from the size
    std::uint32_t blockSize = 0;    // 0: chosen from the size
    bool caseSensitive = false;
    bool wrapper = false;
    bool dryRun = false;
};

class NewfsHfs {
public:
    // Parses the arguments after the program name.
    static Status parse(const std::vector<std::string>& args, NewfsHfsOptions* out);
    static std::string usage();
    // Block size for a device of this many bytes when none was asked for.
    static std::uint32_t defaultBlockSize(std::uint64_t bytes);
    // Formats the device; report gets the line the command prints.
    static Status run(const NewfsHfsOptions& options, std::string* report);
};

} // namespace korvane::commands
