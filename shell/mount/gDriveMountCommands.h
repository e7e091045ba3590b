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
#include <QStringList>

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
    // The lines without the arbitration service name kernel nodes, which the
    // window looks up (Linux); folders are made and removed as root.
    bool kernelNodes = false;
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
    // With words.kernelNodes and no arbitration service, the line unmounts
    // nodes instead (the kernel nodes of the device's mounted volumes), each
    // as root ("true" when there are none); "" when one is not a node path.
    static QString UnmountLine(const QString& disk, bool arbitration, const QString& sliceListing,
                               const QString& sudo, const QString& sudoKill,
                               const gDriveCommandWords& words = gDriveCommandWords(),
                               const QStringList& nodes = QStringList());

    // The mount window's first line. Without the arbitration service the
    // folder is made and the three mounts are tried in turn, each only when
    // the one before failed.
    // With words.kernelNodes the mounts name node (the kernel's node of the
    // device; "" refuses the line), the folder is made as root and removed
    // again when no mount took it.
    static QString MountLine(const QString& disk, bool arbitration, const QString& sudo, const QString& sudoKill,
                             const gDriveCommandWords& words = gDriveCommandWords(), const QString& node = QString());
    // The mount window's second line: repair the volume, then mount it, both
    // as root. With words.kernelNodes and no arbitration service, the repair
    // reads node and the mounts are those of MountLine.
    static QString RepairMountLine(const QString& disk, const QString& sudo, const QString& sudoKill,
                                   const gDriveCommandWords& words = gDriveCommandWords(), bool arbitration = true,
                                   const QString& node = QString());
    // A device node path a line may name: "/dev/" and letters, digits, "/._+-".
    static bool IsNodePath(const QString& path);
    // The media of the listing's lines whose first field names disk or a
    // slice of it, in listing order.
    static QStringList MountedMedia(const QString& listing, const QString& disk);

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
