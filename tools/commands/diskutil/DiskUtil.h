// diskutil for Linux: the verbs of the Mac OS X command that the verify and
// repair window and the drive queries run.
//   diskutil info DEVICE               what the volume is; its "File System:"
//                                      line says "Journaled HFS+" for a
//                                      journaled HFS Plus volume
//   diskutil enableJournal DEVICE      gives an unmounted HFS Plus volume a journal
//   diskutil disableJournal DEVICE     takes it away again
//   diskutil repairPermissions DEVICE  fails: Linux keeps no receipts of
//                                      installed software to repair them from,
//                                      so it says "Error (-9998)", as Mac OS X
//                                      does for a volume it cannot repair
// DEVICE is an image file, a device node or a system name (disk5s2,
// /dev/disk5s2, /dev/rdisk5s2). Names read from the disk are printed without
// control characters.
#pragma once

#include <string>
#include <vector>

namespace korvane::commands {

class DiskUtil {
public:
    // Runs the verb of args (the arguments after the program name); out
    // gets what the command prints. Returns the exit status.
    static int run(const std::vector<std::string>& args, std::string* out);
    static std::string usage();
};

} // namespace korvane::commands
