#pragma once
// The command lines of the unmount and mount windows, and the readings of the
// system's mount listing that decide their outcome. Pure text in, text out,
// so that every line can be checked without a shell.
//
// A device name reaches a command line only when it is a system device name:
// "disk", digits, then any number of "s" and digits (disk2, disk2s3,
// disk2s3s1). Everything else is refused: the builders return "" and the
// windows send nothing.

#include <QString>

// The command words of one platform. The defaults are Mac OS X's; on Linux
// every word is an absolute path of the project's own commands and the file
// system types are the kernel's.
struct gDriveCommandWords {
    QString disktool = QStringLiteral("disktool");                 // unmount lines, repair line
    QString disktoolMount = QStringLiteral("/usr/sbin/disktool");  // the first mount line
    QString fsckHfs = QStringLiteral("fsck_hfs");
    QString volumesFolder = QStringLiteral("/Volumes/");
    QString hfsType = QStringLiteral("hfs");
    QString msdosType = QStringLiteral("msdos");
};

class gDriveMountCommands {
public:
    // disk, digits, optionally "s" and digits, repeated; nothing else.
    static bool IsDeviceName(const QString& name);
    // A whole disk: the name split at "s" gives exactly two fields.
    static bool IsWholeDisk(const QString& name);

    // The unmount window's line. With the arbitration service, a whole disk
    // unmounts the slices that sliceListing names (the output of
    // "ls /dev/<disk>s*"), the last listed first, then the disk; a partition
    // unmounts itself. Without it: gSudo + "umount /dev/" + disk and nothing
    // after it. "" when disk is not a device name; listed slices that are
    // not device names of this disk are left out.
    static QString UnmountLine(const QString& disk, bool arbitration, const QString& sliceListing,
                               const QString& sudo, const QString& sudoKill,
                               const gDriveCommandWords& words = gDriveCommandWords());

    // The mount window's first line. Without the arbitration service the
    // folder is made and the three mounts are tried in turn, each only when
    // the one before failed.
    static QString MountLine(const QString& disk, bool arbitration, const QString& sudo, const QString& sudoKill,
                             const gDriveCommandWords& words = gDriveCommandWords());
    // The mount window's second line: repair the volume, then mount it.
    static QString RepairMountLine(const QString& disk, const QString& sudo, const QString& sudoKill,
                                   const gDriveCommandWords& words = gDriveCommandWords());

    // The unmount poll: true when a line of the listing (lines end at line
    // feeds or carriage returns) has a first field that names "/dev/" + disk
    // or a slice of it, never a longer number (disk1 is not disk10s2).
    static bool ListingNamesDevice(const QString& listing, const QString& disk);
    // The mount window's first check: the listing holds "/dev/" + disk at a
    // place where no decimal digit follows.
    static bool ListingShowsDevice(const QString& listing, const QString& disk);
    // The second check: the listing holds "/dev/" + disk followed by a blank.
    static bool ListingShowsDeviceExactly(const QString& listing, const QString& disk);
};
