// newfs_msdos: makes an empty FAT volume on a device, as the Mac OS X command
// of that name does when it is given nothing but the device:
//   newfs_msdos special
// special is an image file, a device node or a system name (/dev/rdisk5s2),
// resolved by tools/device. The volume is made by the system's mkfs.fat
// (dosfstools), which picks the FAT type and cluster size for the size; it
// gets mkfs.fat's default label and is named afterwards (disktool -n).
// A device that is mounted, or lies on a disk with a mounted volume over it,
// is refused and left alone.
#pragma once

#include "device/Status.h"
#include "device/SystemDisks.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::commands {

struct NewfsMsdosOptions {
    std::string special;
};

// Where newfs_msdos finds the system (tests hand in a made-up one).
struct NewfsMsdosSystem {
    device::SystemDisks disks;
    std::string proc = "/proc";
    // mkfs.fat's absolute path; "" to look in the system's folders.
    std::string mkfs;
};

class NewfsMsdos {
public:
    // Parses the arguments after the program name: exactly one device, which
    // does not begin with "-".
    static Status parse(const std::vector<std::string>& args, NewfsMsdosOptions* out);
    static std::string usage();
    // The system's mkfs.fat (/usr/sbin, /sbin, /usr/bin or /bin), "" when none.
    static std::string systemMkfs();

    // The mkfs.fat arguments (after the program) for the device: its node or
    // file as it is, or, for a partition that has no kernel node, the whole
    // disk with the partition's offset (in the disk's blocks) and size (KiB).
    static Status arguments(const std::string& special, std::vector<std::string>* out);

    // Refuses a mounted device, then formats it; report gets the lines the
    // command prints.
    static Status run(const NewfsMsdosOptions& options, const NewfsMsdosSystem& system, std::string* report);
};

} // namespace korvane::commands
