// The operating system's view of its drives, as the drive list asks for it:
// the device nodes, one property record per medium, the mounted volumes and
// a few facts about them. One implementation per system: DarwinDriveQueries
// runs the Mac OS X tools and parses what they print, LinuxDriveQueries reads
// sysfs, the partition maps and /proc/self/mountinfo.
//
// Every query is safe to call from any thread, answers from the system as it
// is at the call (a backend may keep a cache that it checks against the
// system on every call) and returns an empty result when the system cannot
// answer.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace platform {

// One property of a medium: key and value as text, as the registry prints
// them without quotes ("Size" = "250059350016", "Content" = "Apple_HFS").
using MediaProperty = QPair<QString, QString>;
// Every property of one medium, in the registry's order.
using MediaRecord = QList<MediaProperty>;

// A mounted file system that lives on a device node.
struct MountedVolume {
    QString bsdName;     // disk1s2: the device without "/dev/"
    QString mountPoint;  // "/Volumes/Demo"
    QString displayName; // what the user sees as the volume's name
    QString fileSystem;  // hfs, msdos, ext4 ...
    bool writable = false;
};

// What df reports for a mounted volume, in bytes.
struct VolumeUsage {
    bool valid = false;
    double usedBytes = 0;
    double availableBytes = 0;
    QString capacity; // the capacity column as printed, "45%"
};

class DriveQueries {
public:
    virtual ~DriveQueries() = default;

    // Every device node of a medium, "/dev/disk0", "/dev/disk0s1" ..., in the
    // order the system lists them.
    virtual QStringList deviceNodes() = 0;
    // One record per medium that has a BSD name.
    virtual QList<MediaRecord> mediaRecords() = 0;
    // BSD names of the media whose registry entry mentions the text.
    virtual QStringList mediaMatching(const QString& text) = 0;
    // The registry object name of a medium ("WDC WD3200 Media"), or "".
    virtual QString mediaName(const QString& bsdName) = 0;
    // One property of a medium, read afresh, or "".
    virtual QString mediaProperty(const QString& bsdName, const QString& key) = 0;
    // The serial number of the drive of that model name, or "".
    virtual QString serialNumber(const QString& model) = 0;

    // Every mounted file system on a device node, in mount order.
    virtual QList<MountedVolume> mountedVolumes() = 0;
    // The mounted volume of a BSD name (compared ignoring case), if any.
    std::optional<MountedVolume> findVolume(const QString& bsdName);
    // The name of the file system on a medium as the system recorded it
    // without mounting it (Linux: udev's file-system label), control
    // characters removed; "" when it has none.
    virtual QString volumeLabel(const QString& bsdName)
    {
        (void)bsdName;
        return {};
    }
    // The text the system prints about a volume's name encoding.
    virtual QString volumeEncoding(const QString& bsdName) = 0;
    // Whether the volume's file system is journaled.
    virtual bool journaled(const QString& bsdName) = 0;
    // Used and available space of a mounted volume.
    virtual VolumeUsage usage(const MountedVolume& volume) = 0;
    // Whether the device node of a BSD name still exists.
    virtual bool nodeExists(const QString& bsdName) = 0;
    // Process id of the disk arbitration daemon, 0 when none runs.
    virtual int arbitrationPid() = 0;

    // The change watcher's two cheap counts: they change when a device node
    // comes or goes, and when a file system is mounted or unmounted.
    virtual int deviceNodeCount() = 0;
    virtual int mountCount() = 0;
    // A text that changes whenever another set of devices is attached, also
    // where the counts stay the same (a disk swapped for one like it); ""
    // where the system does not say. As cheap as the counts.
    virtual QString deviceSignature() { return {}; }

    // The BSD name of the device holding "/" (disk0s2), or "".
    virtual QString startupVolumeDevice();

    // The whole disks this user may not read, so their maps cannot be
    // listed: "disk91 (/dev/loop0)" each. Empty where every disk is readable
    // or the system does not say.
    virtual QStringList unreadableDisks() { return {}; }

    // Queries that answer from one reading of the system, taken now: a
    // caller that asks many questions in a row (the drive list's build) asks
    // them of the snapshot, so the system is read once rather than once a
    // question. A snapshot is safe to use from the thread that took it; it
    // never changes. nullptr where the backend keeps none: ask this object.
    virtual std::shared_ptr<DriveQueries> snapshot() { return nullptr; }

    // The name a volume shows where the system gives none of its own: the
    // last component of its mount point ("/" for the root).
    static QString VolumeDisplayName(const QString& mountPoint);
};

// The queries of the machine the program runs on.
DriveQueries& TheDriveQueries();
// The backend's own queries (defined in the backend folder).
std::shared_ptr<DriveQueries> MachineDriveQueries();

namespace testing {
// Puts a test's queries in place of the machine's; nullptr puts them back.
void SetDriveQueries(std::shared_ptr<DriveQueries> queries);
} // namespace testing

} // namespace platform
