#pragma once
// What the unmount and mount windows ask of the system: whether the disk
// arbitration service runs (it selects the disktool command family), the
// mount listing that shows which devices are mounted, the slice nodes of a
// whole disk, and the words of the commands their lines run.
//
// Mac OS X: "ps", "mount" and "ls /dev/diskNs*" as the system prints them.
// Linux: the project's own disktool stands in for the arbitration service;
// the listing is /proc/self/mountinfo with every device under its system
// name ("/dev/disk7s1 on /media/Data (ext4, local)"), the slices are the
// partitions the drive queries know of.

#include <QString>

#include <memory>

namespace platform {

// The words of the command lines: Mac OS X's own, or on Linux the absolute
// paths of the project's commands and the kernel's file system names.
struct MountCommandWords {
    QString disktool;       // in the unmount lines and the repair-and-mount line
    QString disktoolMount;  // in the first mount line
    QString fsckHfs;
    QString volumesFolder;  // ends in "/"
    QString hfsType;
    QString msdosType;
    // The verify and repair window's journal switch and permission repair.
    QString diskutil;
    // Without the arbitration service the unmount and mount lines name the
    // kernel's own device nodes (kernelNode), and make and remove their
    // folder as root (Linux, where "/dev/diskN" does not exist and the
    // volumes folder is root's).
    bool kernelNodes = false;
    // The journal switch works on a mounted volume (Mac OS X's diskutil) or
    // on an unmounted one (the project's own, on Linux).
    bool journalOnMountedVolume = true;
};

class MountQueries {
public:
    virtual ~MountQueries() = default;
    // Process id of the disk arbitration service, 0 when it does not run.
    virtual int arbitrationPid() = 0;
    // One line per mounted file system, its first field the device node.
    virtual QString mountListing() = 0;
    // What "ls /dev/<wholeDisk>s*" prints: the disk's slice nodes.
    virtual QString sliceListing(const QString& wholeDisk) = 0;
    virtual MountCommandWords words() = 0;
    // The device node a line names for a medium: "/dev/" + bsdName on Mac
    // OS X; the kernel's node on Linux ("/dev/loop0p2"), "" when it has none.
    virtual QString kernelNode(const QString& bsdName) { return QStringLiteral("/dev/") + bsdName; }
};

// The queries of this machine (or a test's).
MountQueries& TheMountQueries();
// The backend's own (defined in the backend folder).
std::shared_ptr<MountQueries> MachineMountQueries();

namespace testing {
// Puts a test's queries in place of the machine's; nullptr puts them back.
void SetMountQueries(std::shared_ptr<MountQueries> queries);
} // namespace testing

} // namespace platform
