// The kernel's table of mounted file systems (/proc/self/mountinfo), and
// which of them lie on a given medium: what every command that writes a
// volume asks before it touches the device.
#pragma once

#include "Status.h"
#include "SystemDisks.h"
#include "SystemName.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::device {

// One line of mountinfo.
struct MountRecord {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string mountPoint;
    std::string fileSystem;
    std::string source;
    bool readOnly = false; // mounted read-only ("ro" among the mount options)
};

class MountTable {
public:
    // The records of a mountinfo text, the kernel's octal escapes undone;
    // lines that are not mountinfo lines are left out.
    static std::vector<MountRecord> parse(const std::string& text);
    // Undoes the kernel's octal escapes of one field ("\040" a blank, "\012"
    // a line end): the text as it is on the disk, line ends included.
    static std::string unescape(const std::string& field);
    // The records of <procRoot>/self/mountinfo.
    static std::vector<MountRecord> read(const std::string& procRoot = "/proc");

    // The mounts on the medium `name` or overlapping it: a partition and the
    // whole disk it lies on; a whole disk and every partition of it.
    static std::vector<MountRecord> over(const SystemName& name, const SystemDisks& disks,
                                         const std::vector<MountRecord>& records);

    // The system name of what `special` names: a system name as it is
    // ("/dev/rdisk5s2"), or the medium of a block device node; nothing for
    // image files and names of no medium.
    static std::optional<SystemName> mediumOf(const std::string& special, const SystemDisks& disks);

    // A failure that names the mount point when a volume is mounted over
    // what special names (see over), else success: what a command that
    // formats or rewrites a device checks first.
    static Status refuseMounted(const std::string& special, const SystemDisks& disks,
                                const std::string& procRoot = "/proc");
};

} // namespace korvane::device
