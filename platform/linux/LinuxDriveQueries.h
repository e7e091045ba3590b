// The drive queries of Linux: whole disks and their kernel partitions from
// sysfs, the partitions and their types from the maps themselves, mounted
// volumes from /proc/self/mountinfo and free space from statvfs. The records
// carry the keys and values the Mac OS X registry gives its media.
#pragma once

#include "platform/DriveQueries.h"
#include "platform/MountQueries.h"
#include "platform/linux/DiskMapReader.h"
#include "platform/linux/MountInfo.h"
#include "platform/linux/UdevDatabase.h"

#include <QHash>
#include <QMutex>

#include <functional>

#include <vector>
#include "device/SystemDisks.h"

namespace platform {

class LinuxDriveQueries final : public DriveQueries {
public:
    // The roots and the map reader are parameters so that tests can hand in
    // a made-up machine.
    explicit LinuxDriveQueries(korvane::device::SystemDisks disks = korvane::device::SystemDisks(),
                               QString mountInfoPath = QStringLiteral("/proc/self/mountinfo"),
                               DiskMapReader mapReader = ReadDiskMap);

    QStringList deviceNodes() override;
    QList<MediaRecord> mediaRecords() override;
    QStringList mediaMatching(const QString& text) override;
    QString mediaName(const QString& bsdName) override;
    QString mediaProperty(const QString& bsdName, const QString& key) override;
    QString serialNumber(const QString& model) override;
    QList<MountedVolume> mountedVolumes() override;
    QString volumeEncoding(const QString& bsdName) override;
    // udev's ID_FS_LABEL_ENC (its escapes undone), else ID_FS_LABEL, of the
    // kernel partition (or whole disk) of that name.
    QString volumeLabel(const QString& bsdName) override;
    bool journaled(const QString& bsdName) override;
    VolumeUsage usage(const MountedVolume& volume) override;
    bool nodeExists(const QString& bsdName) override;
    // No daemon on Linux: the project's disktool does its work (MountQueries.h).
    int arbitrationPid() override { return TheMountQueries().arbitrationPid(); }
    // From sysfs alone: no disk is read for the watcher's tick.
    int deviceNodeCount() override;
    int mountCount() override;
    QString deviceSignature() override;
    QString startupVolumeDevice() override;
    QStringList unreadableDisks() override;
    // Every query of the snapshot answers from one scan of the block folder,
    // one read of the mount table and one read of each disk's map.
    std::shared_ptr<DriveQueries> snapshot() override;
    // Whether this user may read a device node (a test gives its own answer).
    std::function<bool(const QString& node)> nodeReadable;
    // Where the labels come from (a test gives its own udev).
    UdevLookup labelLookup = UdevProperty;

    // udev's encoded label ("Demo\x20HD") as text, control characters dropped.
    static QString DecodeUdevLabel(const QString& encoded);

    // Whether the caller is the GUI thread, where no disk is read: a disk's
    // map is then the device manager's record (recordedMapReader) or the
    // one read last off that thread (a drive list build), and only a disk
    // that neither knows is read, on a thread of its own. Tests hand in
    // their own.
    std::function<bool()> onGuiThread = OnApplicationThread;
    DiskMapReader recordedMapReader = RecordedDiskMap;
    // Runs a command as this user and returns what it printed (the
    // project's diskutil tells whether a volume is journaled).
    std::function<QString(const QStringList& argv)> runCommand = RunCommand;

    static bool OnApplicationThread();
    static QString RunCommand(const QStringList& argv);

    // One medium of the machine: a whole disk or one of its partitions.
    struct Medium {
        QString bsdName;
        QString objectName;   // what the registry would call it
        MediaRecord record;
    };
    // Every medium of one disk: the disk first, then its partitions.
    QList<Medium> mediaOf(const korvane::device::WholeDiskInfo& disk);
    QList<Medium> allMedia();

    // A text that changes whenever sysfs shows another set of disks.
    static QString BlockSignature(const QString& sysRoot);

private:
    // What a snapshot answers from.
    struct Reading {
        korvane::device::DiskListing listing;
        QList<QList<Medium>> media; // of each disk of the listing
        QList<MountEntry> mounts;
    };

    std::optional<Medium> medium(const QString& bsdName);
    QList<Medium> readMedia(const korvane::device::WholeDiskInfo& disk);
    korvane::device::DiskListing listing();
    std::vector<korvane::device::WholeDiskInfo> wholeDisks();
    std::optional<korvane::device::WholeDiskInfo> diskBySeq(std::uint64_t seq);
    QList<MountEntry> mountEntries();
    korvane::device::SystemDisks disks_;
    QString mountInfoPath_;
    DiskMapReader mapReader_;
    std::shared_ptr<const Reading> reading_; // a snapshot's; nullptr: read the system
    QMutex cacheMutex_;
    QString cachedSignature_;
    korvane::device::DiskListing cachedListing_;
    // The map of each disk (by diskseq) as read last off the GUI thread,
    // with the disk's size then.
    struct CachedMap {
        std::uint64_t size = 0;
        std::optional<DiskMap> map;
    };
    QHash<std::uint64_t, CachedMap> mapCache_;
};

} // namespace platform
