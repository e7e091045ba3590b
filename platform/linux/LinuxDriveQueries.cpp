#include "platform/linux/LinuxDriveQueries.h"

#include "platform/linux/MountInfo.h"

#include "device/Device.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <QFile>
#include <QHash>
#include <QMutexLocker>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <thread>
#include <cmath>

namespace platform {

namespace {

QString yesNo(bool value) { return value ? QStringLiteral("Yes") : QStringLiteral("No"); }

QString number(std::uint64_t value) { return QString::number(value); }

using korvane::device::WholeDiskInfo;

QString text(const std::string& s) { return QString::fromStdString(s); }

// The icon file the registry names for a medium of this kind.
QString iconFile(const WholeDiskInfo& disk)
{
    if (disk.removable)
        return QStringLiteral("Removable.icns");
    if (disk.loop)
        return QStringLiteral("External.icns");
    return QStringLiteral("Internal.icns");
}

// A loop device is a disk image: it is named as the system names the media
// of attached disk images, so the drive list shows it as one.
QString diskObjectName(const WholeDiskInfo& disk)
{
    if (disk.loop)
        return disk.readOnly ? QStringLiteral("Apple UDIF read-only Media")
                             : QStringLiteral("Apple UDIF read-write Media");
    return text(disk.model.empty() ? disk.kernelName : disk.model) + QStringLiteral(" Media");
}

} // namespace

// What changes when a disk or a kernel partition comes, goes or changes
// size: each entry of the block folder with its device number, diskseq, size
// and read-only flag, and the names of its partitions.
QString LinuxDriveQueries::BlockSignature(const QString& sysRoot)
{
    QString signature;
    const QDir block(sysRoot + QStringLiteral("/block"));
    for (const QString& name : block.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        signature += name;
        for (const char* file : {"dev", "diskseq", "size", "ro"}) {
            QFile f(block.filePath(name) + QLatin1Char('/') + QLatin1String(file));
            signature += QLatin1Char(':');
            if (f.open(QIODevice::ReadOnly))
                signature += QString::fromLatin1(f.read(64)).trimmed();
        }
        const QDir dir(block.filePath(name));
        for (const QString& child : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            if (child.startsWith(name))
                signature += QLatin1Char(',') + child;
        signature += QLatin1Char(';');
    }
    return signature;
}

korvane::device::DiskListing LinuxDriveQueries::listing()
{
    if (reading_)
        return reading_->listing;
    // The full listing (nodes, models, the startup disk) is dear; it is kept
    // for as long as the block folder shows the same disks.
    const QString signature = BlockSignature(QString::fromStdString(disks_.sysRoot()));
    QMutexLocker lock(&cacheMutex_);
    if (signature != cachedSignature_ || cachedSignature_.isEmpty()) {
        cachedListing_ = disks_.listing();
        cachedSignature_ = signature;
    }
    return cachedListing_;
}

std::vector<WholeDiskInfo> LinuxDriveQueries::wholeDisks()
{
    if (reading_)
        return reading_->listing.disks;
    return listing().disks;
}

std::optional<WholeDiskInfo> LinuxDriveQueries::diskBySeq(std::uint64_t seq)
{
    for (const WholeDiskInfo& disk : wholeDisks())
        if (disk.diskseq == seq)
            return disk;
    return std::nullopt;
}

QList<MountEntry> LinuxDriveQueries::mountEntries()
{
    return reading_ ? reading_->mounts : MountInfo::read(mountInfoPath_);
}

std::shared_ptr<DriveQueries> LinuxDriveQueries::snapshot()
{
    auto reading = std::make_shared<Reading>();
    QFile file(mountInfoPath_);
    const QByteArray mountInfo = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    reading->mounts = MountInfo::parse(QString::fromUtf8(mountInfo));
    reading->listing = disks_.listing(mountInfo.toStdString());
    for (const WholeDiskInfo& disk : reading->listing.disks)
        reading->media.push_back(readMedia(disk));
    auto snapshot = std::make_shared<LinuxDriveQueries>(disks_, mountInfoPath_, mapReader_);
    snapshot->nodeReadable = nodeReadable;
    snapshot->labelLookup = labelLookup;
    snapshot->reading_ = std::move(reading);
    return snapshot;
}

LinuxDriveQueries::LinuxDriveQueries(korvane::device::SystemDisks disks, QString mountInfoPath,
                                     DiskMapReader mapReader)
    : disks_(std::move(disks)), mountInfoPath_(std::move(mountInfoPath)), mapReader_(std::move(mapReader))
{
}

QList<LinuxDriveQueries::Medium> LinuxDriveQueries::mediaOf(const WholeDiskInfo& disk)
{
    if (reading_) {
        const std::vector<WholeDiskInfo>& disks = reading_->listing.disks;
        for (std::size_t i = 0; i < disks.size(); ++i)
            if (disks[i].diskseq == disk.diskseq)
                return reading_->media.at(qsizetype(i));
        return {};
    }
    return readMedia(disk);
}

QList<LinuxDriveQueries::Medium> LinuxDriveQueries::readMedia(const WholeDiskInfo& disk)
{
    QList<Medium> media;
    std::optional<DiskMap> map;
    if (onGuiThread && onGuiThread()) {
        // No disk is read here: the device manager's record, or the map as
        // the last build read it while the disk was the same size.
        map = recordedMapReader ? recordedMapReader(disk) : std::nullopt;
        bool known = map.has_value();
        if (!known) {
            QMutexLocker lock(&cacheMutex_);
            const auto it = mapCache_.constFind(disk.diskseq);
            known = it != mapCache_.constEnd() && it->size == disk.size;
            if (known)
                map = it->map;
        }
        // A disk no build has read yet (a window opened before the first
        // build): read on a thread of its own, waited for a few seconds at
        // most, so that a slow disk cannot hold the GUI thread for long.
        if (!known && mapReader_) {
            auto result = std::make_shared<std::promise<std::optional<DiskMap>>>();
            std::future<std::optional<DiskMap>> answer = result->get_future();
            std::thread([reader = mapReader_, disk, result] { result->set_value(reader(disk)); }).detach();
            if (answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
                map = answer.get();
                QMutexLocker lock(&cacheMutex_);
                mapCache_.insert(disk.diskseq, CachedMap {disk.size, map});
            }
        }
    } else {
        map = mapReader_ ? mapReader_(disk) : std::nullopt;
        QMutexLocker lock(&cacheMutex_);
        mapCache_.insert(disk.diskseq, CachedMap {disk.size, map});
    }
    const QString icon = QStringLiteral("{IOBundleResourceFile=%1,CFBundleIdentifier=org.korvane.drives}").arg(iconFile(disk));

    Medium whole;
    whole.bsdName = text(disk.systemName.text());
    whole.objectName = diskObjectName(disk);
    const bool hasPartitions = (map && !map->entries.isEmpty()) || !disk.partitions.empty();
    whole.record = {
        {QStringLiteral("Removable"), yesNo(disk.removable)},
        {QStringLiteral("Ejectable"), yesNo(disk.removable || disk.loop)},
        {QStringLiteral("Preferred Block Size"), number(disk.logicalBlockSize)},
        {QStringLiteral("Writable"), yesNo(!disk.readOnly)},
        {QStringLiteral("Whole"), yesNo(true)},
        {QStringLiteral("Leaf"), yesNo(!hasPartitions)},
        {QStringLiteral("Size"), number(disk.size)},
        {QStringLiteral("BSD Name"), whole.bsdName},
        {QStringLiteral("BSD Unit"), number(disk.diskseq)},
        {QStringLiteral("IOMediaIcon"), icon},
        {QStringLiteral("Content Hint"), QString()},
        {QStringLiteral("Content"), map ? map->scheme : QString()},
        {QStringLiteral("Kernel Node"), text(disk.node)},
    };
    if (!disk.backingFile.empty())
        whole.record.push_back({QStringLiteral("Image Path"), text(disk.backingFile)});
    media.push_back(whole);

    // The map's entries, then partitions only the kernel knows of.
    QList<int> seen;
    auto addPartition = [&](int partNumber, const QString& content, const QString& name, std::uint64_t baseBytes,
                            std::uint64_t sizeBytes) {
        Medium part;
        part.bsdName = whole.bsdName + QStringLiteral("s") + QString::number(partNumber);
        part.objectName = (name.isEmpty() ? QStringLiteral("Untitled") : name) + QLatin1Char('@') + QString::number(partNumber);
        part.record = {
            {QStringLiteral("Removable"), yesNo(disk.removable)},
            {QStringLiteral("Preferred Block Size"), number(disk.logicalBlockSize)},
            {QStringLiteral("Writable"), yesNo(!disk.readOnly)},
            {QStringLiteral("Whole"), yesNo(false)},
            {QStringLiteral("Leaf"), yesNo(true)},
            {QStringLiteral("Size"), number(sizeBytes)},
            {QStringLiteral("Base"), number(baseBytes)},
            {QStringLiteral("BSD Name"), part.bsdName},
            {QStringLiteral("BSD Unit"), number(disk.diskseq)},
            {QStringLiteral("Partition ID"), QString::number(partNumber)},
            {QStringLiteral("IOMediaIcon"), icon},
            {QStringLiteral("Content Hint"), content},
            {QStringLiteral("Content"), content},
        };
        media.push_back(part);
        seen.push_back(partNumber);
    };
    if (map)
        for (const DiskMapEntry& entry : map->entries)
            if (entry.number > 0 && !seen.contains(entry.number))
                addPartition(entry.number, entry.content, entry.name, entry.startBlock * map->blockSize,
                             entry.blocks * map->blockSize);
    for (const auto& kp : disk.partitions)
        if (!seen.contains(int(kp.number)))
            addPartition(int(kp.number), QString(), QString(), kp.start, kp.size);
    return media;
}

QList<LinuxDriveQueries::Medium> LinuxDriveQueries::allMedia()
{
    QList<Medium> media;
    if (reading_) {
        for (const QList<Medium>& ofDisk : reading_->media)
            media += ofDisk;
        return media;
    }
    for (const WholeDiskInfo& disk : wholeDisks())
        media += mediaOf(disk);
    return media;
}

std::optional<LinuxDriveQueries::Medium> LinuxDriveQueries::medium(const QString& bsdName)
{
    const auto parsed = korvane::device::SystemName::parse(bsdName.trimmed().toLower().toStdString());
    if (!parsed || parsed->raw)
        return std::nullopt;
    const auto disk = diskBySeq(parsed->disk);
    if (!disk)
        return std::nullopt;
    const QString wanted = text(parsed->text());
    for (const Medium& m : mediaOf(*disk))
        if (m.bsdName == wanted)
            return m;
    return std::nullopt;
}

QStringList LinuxDriveQueries::unreadableDisks()
{
    QStringList names;
    const QString startup = startupVolumeDevice();
    for (const WholeDiskInfo& disk : wholeDisks()) {
        const QString node = text(disk.node);
        const QString name = text(disk.systemName.text());
        if (node.isEmpty() || startup == name || startup.startsWith(name + QLatin1Char('s')))
            continue;
        const bool readable = nodeReadable ? nodeReadable(node) : ::access(node.toLocal8Bit().constData(), R_OK) == 0;
        if (!readable)
            names.push_back(name + QStringLiteral(" (") + node + QLatin1Char(')'));
    }
    return names;
}

QStringList LinuxDriveQueries::deviceNodes()
{
    QStringList nodes;
    for (const Medium& m : allMedia())
        nodes.push_back(QStringLiteral("/dev/") + m.bsdName);
    return nodes;
}

QList<MediaRecord> LinuxDriveQueries::mediaRecords()
{
    QList<MediaRecord> records;
    for (const Medium& m : allMedia())
        records.push_back(m.record);
    return records;
}

QStringList LinuxDriveQueries::mediaMatching(const QString& text)
{
    QStringList names;
    if (text.isEmpty())
        return names;
    for (const Medium& m : allMedia()) {
        bool match = m.objectName.contains(text, Qt::CaseInsensitive);
        for (const auto& [key, value] : m.record)
            match = match || key.contains(text, Qt::CaseInsensitive) || value.contains(text, Qt::CaseInsensitive);
        if (match)
            names.push_back(m.bsdName);
    }
    return names;
}

QString LinuxDriveQueries::mediaName(const QString& bsdName)
{
    const auto m = medium(bsdName);
    return m ? m->objectName : QString();
}

QString LinuxDriveQueries::mediaProperty(const QString& bsdName, const QString& key)
{
    const auto m = medium(bsdName);
    if (!m)
        return {};
    for (const auto& [k, v] : m->record)
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

QString LinuxDriveQueries::serialNumber(const QString& model)
{
    const QString wanted = model.trimmed();
    if (wanted.isEmpty())
        return {};
    for (const WholeDiskInfo& disk : wholeDisks())
        if (text(disk.model).compare(wanted, Qt::CaseInsensitive) == 0 && !disk.serial.empty())
            return text(disk.serial).trimmed();
    return {};
}

QList<MountedVolume> LinuxDriveQueries::mountedVolumes()
{
    QHash<QString, QString> names; // device number -> BSD name
    for (const WholeDiskInfo& disk : wholeDisks()) {
        names.insert(QStringLiteral("%1:%2").arg(disk.major).arg(disk.minor), text(disk.systemName.text()));
        for (const auto& kp : disk.partitions)
            names.insert(QStringLiteral("%1:%2").arg(kp.major).arg(kp.minor), text(kp.systemName.text()));
    }
    QList<MountedVolume> volumes;
    for (const MountEntry& entry : mountEntries()) {
        const auto it = names.constFind(entry.deviceNumber);
        if (it == names.constEnd())
            continue;
        MountedVolume volume;
        volume.bsdName = it.value();
        volume.mountPoint = entry.mountPoint;
        volume.displayName = VolumeDisplayName(entry.mountPoint);
        volume.fileSystem = entry.fileSystem;
        volume.writable = !entry.readOnly;
        volumes.push_back(volume);
    }
    return volumes;
}

QString LinuxDriveQueries::DecodeUdevLabel(const QString& encoded)
{
    // udev writes every byte that is not plain as \xNN.
    const QByteArray in = encoded.toUtf8();
    QByteArray bytes;
    for (qsizetype i = 0; i < in.size(); ++i) {
        bool ok = false;
        const int value = i + 3 < in.size() && in.at(i) == '\\' && in.at(i + 1) == 'x' ? in.mid(i + 2, 2).toInt(&ok, 16) : 0;
        if (ok && value >= 0) {
            bytes += char(value);
            i += 3;
        } else {
            bytes += in.at(i);
        }
    }
    QString label;
    for (const QChar c : QString::fromUtf8(bytes))
        if (c.category() != QChar::Other_Control && c != QChar::LineSeparator && c != QChar::ParagraphSeparator)
            label += c;
    return label.trimmed();
}

QString LinuxDriveQueries::volumeLabel(const QString& bsdName)
{
    const auto parsed = korvane::device::SystemName::parse(bsdName.trimmed().toLower().toStdString());
    if (!parsed || !labelLookup)
        return {};
    const auto disk = diskBySeq(parsed->disk);
    if (!disk)
        return {};
    std::uint32_t major = disk->major, minor = disk->minor;
    if (!parsed->wholeDisk()) {
        const auto part = std::find_if(disk->partitions.begin(), disk->partitions.end(),
                                       [&](const auto& kp) { return kp.number == parsed->partition; });
        if (part == disk->partitions.end())
            return {};
        major = part->major;
        minor = part->minor;
    }
    if (const auto encoded = labelLookup(major, minor, "ID_FS_LABEL_ENC"); encoded && !encoded->isEmpty())
        return DecodeUdevLabel(*encoded);
    return DecodeUdevLabel(labelLookup(major, minor, "ID_FS_LABEL").value_or(QString()));
}

QString LinuxDriveQueries::volumeEncoding(const QString& bsdName)
{
    const auto volume = findVolume(bsdName);
    if (volume && (volume->fileSystem == QLatin1String("hfsplus") || volume->fileSystem == QLatin1String("hfs")))
        return QStringLiteral("The volume encoding is 0");
    return {};
}

bool LinuxDriveQueries::journaled(const QString& bsdName)
{
    // The project's diskutil reads the volume header, in a process of its
    // own: the application never opens a device.
    const QString name = bsdName.trimmed();
    const auto parsed = korvane::device::SystemName::parse(name.toLower().toStdString());
    if (!parsed || parsed->raw || !runCommand)
        return false;
    const QString diskutil = TheMountQueries().words().diskutil;
    if (diskutil.isEmpty())
        return false;
    const QString info = runCommand({diskutil, QStringLiteral("info"), text(parsed->text())});
    for (const QString& line : info.split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("File System:"), Qt::CaseInsensitive)
            && line.contains(QLatin1String("Journaled"), Qt::CaseInsensitive))
            return true;
    return false;
}

bool LinuxDriveQueries::OnApplicationThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QString LinuxDriveQueries::RunCommand(const QStringList& argv)
{
    if (argv.isEmpty())
        return {};
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(argv.front(), argv.mid(1));
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(process.readAll());
}

VolumeUsage LinuxDriveQueries::usage(const MountedVolume& volume)
{
    VolumeUsage usage;
    struct statvfs fs {};
    if (volume.mountPoint.isEmpty() || ::statvfs(volume.mountPoint.toLocal8Bit().constData(), &fs) != 0)
        return usage;
    const double unit = fs.f_frsize ? double(fs.f_frsize) : double(fs.f_bsize);
    const double used = double(fs.f_blocks - fs.f_bfree) * unit;
    const double available = double(fs.f_bavail) * unit;
    usage.valid = true;
    usage.usedBytes = used;
    usage.availableBytes = available;
    // As df rounds it: the used share of what a user can have, rounded up.
    const double total = used + available;
    usage.capacity = QString::number(total > 0 ? int(std::ceil(used * 100.0 / total)) : 0) + QLatin1Char('%');
    return usage;
}

bool LinuxDriveQueries::nodeExists(const QString& bsdName)
{
    return medium(bsdName).has_value();
}

int LinuxDriveQueries::deviceNodeCount()
{
    // The disks with a medium and the partitions the kernel knows of, as
    // sysfs shows them; the maps are left to the build.
    int count = 1;
    for (const WholeDiskInfo& disk : wholeDisks())
        if (disk.size > 0)
            count += 1 + static_cast<int>(disk.partitions.size());
    return count;
}

QString LinuxDriveQueries::deviceSignature()
{
    return BlockSignature(QString::fromStdString(disks_.sysRoot()));
}

QString LinuxDriveQueries::startupVolumeDevice()
{
    // The disk that holds "/", followed through device-mapper and md.
    const korvane::device::DiskListing disks = listing();
    return disks.startup ? text(disks.disks.at(*disks.startup).systemName.text()) : QString();
}

int LinuxDriveQueries::mountCount()
{
    return static_cast<int>(mountEntries().size()) + 1;
}

} // namespace platform
