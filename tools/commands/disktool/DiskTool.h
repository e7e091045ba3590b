// disktool: the Linux stand-in for the Mac OS X disk arbitration command the
// application runs as root. Devices are named as on Mac OS X (disk7,
// disk7s2, with or without /dev/ and the r) and resolved by tools/device.
//   disktool -p diskNsM          unmount the partition's volume
//   disktool -u diskN            unmount every volume of the disk
//   disktool -m diskNsM          mount the partition's volume (HFS+, FAT or
//                                whatever the kernel can mount) under a folder
//                                of the volumes folder named after the volume
//   disktool -n diskNsM name     rename the volume (HFS+ or FAT); the device
//                                may also be an image file
//   disktool -g diskNsM          the volume's name encoding
//   disktool -i diskNsM [icon]   give the unmounted HFS+ volume the custom
//                                icon in the icon family file icon (its
//                                .VolumeIcon.icns and the root folder's flag);
//                                without icon only the flag is set
// Every command prints one line per volume it acts on; a failure says why on
// the same stream and the exit status is 1.
#pragma once

#include "device/MountTable.h"
#include "device/Status.h"
#include "device/SystemDisks.h"
#include "device/SystemName.h"

#include <string>
#include <vector>

namespace korvane::commands {

// One line of /proc/self/mountinfo.
using MountRecord = device::MountRecord;

// Where the tool finds the system (tests hand in a made-up one).
struct DiskToolRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
    std::string volumes = "/media/";  // where -m makes its folders
};

class DiskTool {
public:
    using Roots = DiskToolRoots;
    explicit DiskTool(Roots roots = Roots());

    // Runs the arguments after the program name; lines go to out.
    int run(const std::vector<std::string>& args, std::string* out);
    static std::string usage();

    // The mountinfo text's records (the kernel's octal escapes undone).
    static std::vector<MountRecord> parseMountInfo(const std::string& text) { return device::MountTable::parse(text); }
    // A folder name from a volume name: "/" becomes ":", control characters
    // go, "" "." and ".." give fallback.
    static std::string folderName(const std::string& volumeName, const std::string& fallback);

    // The mount options that give a FAT volume to the user sudo ran the
    // command for ("uid=1000,gid=1000"), "" unless both are decimal ids.
    static std::string ownerOptions(const char* uid, const char* gid);

private:
    Status unmountWhere(const device::SystemName& name, bool wholeDisk, std::string* out);
    Status mount(const device::SystemName& name, std::string* out);
    Status rename(const std::string& device, const std::string& newName, std::string* out);
    Status encoding(const std::string& device, std::string* out);
    Status icon(const std::string& device, const std::string& iconFile, std::string* out);
    std::vector<MountRecord> mounts() const;
    // The mounts of a system name (or of every medium of its disk).
    std::vector<MountRecord> mountsOf(const device::SystemName& name, bool wholeDisk) const;
    bool kernelCanMount(const std::string& type) const;
    std::vector<std::string> kernelFileSystems() const;

    Roots roots_;
    device::SystemDisks disks_;
};

} // namespace korvane::commands
