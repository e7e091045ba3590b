// fsck_hfs: checks an HFS Plus volume and repairs it, as the Mac OS X command
// of that name does:
//   fsck_hfs [-n | -y | -r | -p] [-f] [-g] [-q] DEVICE
//   -n  check only, write nothing (the default)
//   -y  repair what the check finds, then check again; the repair is made
//       on writes held in memory and checked there first, and reaches the
//       disk only when it leaves the volume sound with every file and
//       folder it had: else nothing is written
//   -r  rebuild the catalog B-tree from its leaf records, then as -y
//   -p  preen: a volume that was unmounted cleanly passes without a check
//       (unless -f); otherwise as -y
//   A journal that holds transactions is replayed before -y, -r and -p
//   check the volume; one that cannot be replayed stops them, nothing
//   written. -n only reports it.
//   -f  check even a volume that was unmounted cleanly (with -p)
//   -g  lines for a program to read (see below) instead of plain text
//   -q  only say whether the volume was unmounted cleanly
// DEVICE is an image file, a device node or a system name (/dev/rdisk5s2).
//
// With -g every message is a line `(S "message")`, a message that names
// something on the disk carrying that name in a second quoted field:
// `(S "The volume %@ appears to be OK." "Macintosh HD")`; progress is a line
// `(42 %)`; details for people are `(E "message" "where")` lines. Names read
// from the disk never stand in the message field, and are printed without
// line breaks or double quotes.
//
// Exit status: 0 the volume is sound or was repaired; 1 it needs repairs
// (-n) or could not be repaired; 3 -q found it not cleanly unmounted; 8 it
// could not be checked (no HFS Plus volume, read failures); 64 a usage error.
#pragma once

#include "device/Device.h"
#include "device/Status.h"

#include <functional>
#include <string>
#include <vector>

namespace korvane::commands {

struct FsckHfsOptions {
    enum class Mode { Check, Repair, Rebuild, Preen };
    Mode mode = Mode::Check;
    bool force = false;
    bool machine = false; // -g
    bool quick = false;   // -q
    std::string device;
};

class FsckHfs {
public:
    enum Exit { kClean = 0, kNeedsRepair = 1, kDirty = 3, kCheckFailed = 8, kUsage = 64 };
    using LineSink = std::function<void(const std::string& line)>;

    [[nodiscard]] static Status parse(const std::vector<std::string>& args, FsckHfsOptions* out);
    static std::string usage();
    // Opens the device (read-only for -n and -q) and runs; each output line
    // goes to sink as it is made. Returns the exit status.
    static int run(const FsckHfsOptions& options, const LineSink& sink);
    // The same on a device the caller opened.
    static int run(const FsckHfsOptions& options, device::Device& device, const LineSink& sink);
};

} // namespace korvane::commands
