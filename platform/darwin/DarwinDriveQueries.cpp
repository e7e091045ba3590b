#include "platform/darwin/DarwinDriveQueries.h"

#include "platform/darwin/IORegistryListing.h"
#include "platform/darwin/ShellText.h"

#include "device/SystemName.h"

#include <QRegularExpression>

namespace platform {

namespace {

// Only names of this form reach a command line; they come from the system's
// own listings, but a name that looks like an option or a path is refused.
bool isBsdName(const QString& name)
{
    return korvane::device::MediaName::parse(name.toStdString()).has_value();
}

// The unit of df's size columns from its header ("512-blocks", "1K-blocks",
// "1024-blocks", "1M-blocks"); 0 when the header gives none.
double dfUnit(const QString& header)
{
    static const QRegularExpression unit(QStringLiteral("^(\\d+)([KMG]?)-blocks$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QStringList columns = ShellText::fields(header);
    if (columns.size() < 2)
        return 0;
    const auto match = unit.match(columns.at(1));
    if (!match.hasMatch())
        return 0;
    double bytes = match.captured(1).toDouble();
    const QString scale = match.captured(2).toUpper();
    if (scale == QLatin1String("K"))
        bytes *= 1024;
    else if (scale == QLatin1String("M"))
        bytes *= 1024.0 * 1024;
    else if (scale == QLatin1String("G"))
        bytes *= 1024.0 * 1024 * 1024;
    return bytes;
}

} // namespace

DarwinDriveQueries::DarwinDriveQueries(std::shared_ptr<CommandRunner> runner) : runner_(std::move(runner)) {}

QString DarwinDriveQueries::listNodes()
{
    // A fixed line: the shell only expands the glob.
    return runner_->run({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("ls /dev/disk*")});
}

QString DarwinDriveQueries::registry(const QString& className)
{
    return runner_->run({QStringLiteral("ioreg"), QStringLiteral("-c"), className, QStringLiteral("-w"), QStringLiteral("0")});
}

QStringList DarwinDriveQueries::deviceNodes()
{
    QStringList nodes;
    for (const QString& line : ShellText::lines(listNodes()))
        for (const QString& field : ShellText::fields(line))
            if (field.startsWith(QLatin1String("/dev/disk"), Qt::CaseInsensitive))
                nodes.push_back(field);
    return nodes;
}

QList<MediaRecord> DarwinDriveQueries::mediaRecords()
{
    QList<MediaRecord> records;
    const auto listing = IORegistryListing::parse(registry(QStringLiteral("IOMedia")));
    for (const auto& object : listing.objects())
        if (!object.property(QStringLiteral("BSD Name")).isEmpty())
            records.push_back(object.properties);
    return records;
}

QStringList DarwinDriveQueries::mediaMatching(const QString& text)
{
    QStringList names;
    if (text.isEmpty())
        return names;
    const auto listing = IORegistryListing::parse(registry(QStringLiteral("IOMedia")));
    for (const auto& object : listing.objects()) {
        const QString name = object.property(QStringLiteral("BSD Name"));
        if (!name.isEmpty() && object.mentions(text))
            names.push_back(name);
    }
    return names;
}

QString DarwinDriveQueries::mediaName(const QString& bsdName)
{
    const auto listing = IORegistryListing::parse(registry(QStringLiteral("IOMedia")));
    const auto* object = listing.findByBsdName(bsdName);
    return object ? object->name : QString();
}

QString DarwinDriveQueries::mediaProperty(const QString& bsdName, const QString& key)
{
    const auto listing = IORegistryListing::parse(registry(QStringLiteral("IOMedia")));
    const auto* object = listing.findByBsdName(bsdName);
    return object ? object->property(key) : QString();
}

QString DarwinDriveQueries::serialNumber(const QString& model)
{
    const QString wanted = model.trimmed();
    if (wanted.isEmpty())
        return {};
    const QPair<QString, QString> sources[] = {
        {QStringLiteral("ATADeviceNub"), QStringLiteral("device serial")},
        {QStringLiteral("AppleAHCIDiskDriver"), QStringLiteral("Serial Number")},
    };
    for (const auto& [className, key] : sources) {
        const auto listing = IORegistryListing::parse(registry(className));
        for (const auto& object : listing.ofClass(className)) {
            if (!object.mentions(wanted))
                continue;
            const QString serial = object.property(key).trimmed();
            if (!serial.isEmpty())
                return serial;
        }
    }
    return {};
}

QList<MountedVolume> DarwinDriveQueries::parseMount(const QString& output)
{
    // "/dev/disk1s2 on /Volumes/Demo Disk (hfs, local, journaled)"
    QList<MountedVolume> volumes;
    for (const QString& line : ShellText::lines(output)) {
        if (!line.startsWith(QLatin1String("/dev/")))
            continue;
        const qsizetype on = line.indexOf(QLatin1String(" on "));
        const qsizetype options = line.lastIndexOf(QLatin1String(" ("));
        if (on < 0 || options <= on)
            continue;
        MountedVolume volume;
        volume.bsdName = line.mid(5, on - 5).trimmed();
        volume.mountPoint = line.mid(on + 4, options - on - 4);
        const QStringList flags = line.mid(options + 2).remove(QLatin1Char(')')).split(QLatin1Char(','));
        volume.fileSystem = flags.isEmpty() ? QString() : flags.front().trimmed();
        volume.writable = true;
        for (const QString& flag : flags)
            if (flag.trimmed().compare(QLatin1String("read-only"), Qt::CaseInsensitive) == 0)
                volume.writable = false;
        volume.displayName = VolumeDisplayName(volume.mountPoint);
        volumes.push_back(volume);
    }
    return volumes;
}

QList<MountedVolume> DarwinDriveQueries::mountedVolumes()
{
    return parseMount(runner_->run({QStringLiteral("mount")}));
}

QString DarwinDriveQueries::volumeEncoding(const QString& bsdName)
{
    if (!isBsdName(bsdName))
        return {};
    return runner_->run({QStringLiteral("disktool"), QStringLiteral("-g"), bsdName});
}

bool DarwinDriveQueries::journaled(const QString& bsdName)
{
    if (!isBsdName(bsdName))
        return false;
    const QString info = runner_->run({QStringLiteral("diskutil"), QStringLiteral("info"), bsdName});
    for (const QString& line : ShellText::lines(info))
        if (line.contains(QLatin1String("File System:"), Qt::CaseInsensitive)
            && line.contains(QLatin1String("Journaled"), Qt::CaseInsensitive))
            return true;
    return false;
}

VolumeUsage DarwinDriveQueries::parseDf(const QString& output)
{
    VolumeUsage usage;
    QStringList lines = ShellText::lines(output);
    lines.removeAll(QString());
    if (lines.size() < 2)
        return usage;
    const double unit = dfUnit(lines.at(0));
    const QStringList columns = ShellText::fields(lines.at(1));
    if (unit <= 0 || columns.size() < 5)
        return usage;
    usage.valid = true;
    usage.usedBytes = ShellText::leadingNumber(columns.at(2)) * unit;
    usage.availableBytes = ShellText::leadingNumber(columns.at(3)) * unit;
    usage.capacity = columns.at(4);
    return usage;
}

VolumeUsage DarwinDriveQueries::usage(const MountedVolume& volume)
{
    if (volume.mountPoint.isEmpty())
        return {};
    return parseDf(runner_->run({QStringLiteral("df"), volume.mountPoint}));
}

bool DarwinDriveQueries::nodeExists(const QString& bsdName)
{
    if (!isBsdName(bsdName))
        return false;
    const QString output = runner_->run({QStringLiteral("ls"), QStringLiteral("/dev/") + bsdName});
    return !output.contains(QLatin1String("ls:"), Qt::CaseInsensitive);
}

int DarwinDriveQueries::parsePs(const QString& output)
{
    for (const QString& line : ShellText::lines(output)) {
        if (!line.contains(QLatin1String("diskarbitrationd"), Qt::CaseInsensitive))
            continue;
        if (line.contains(QLatin1String("grep"), Qt::CaseInsensitive))
            continue;
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        if (blank < 0)
            return 0;
        return static_cast<int>(ShellText::leadingNumber(line.mid(blank)));
    }
    return 0;
}

int DarwinDriveQueries::arbitrationPid()
{
    return parsePs(runner_->run({QStringLiteral("ps"), QStringLiteral("-auxww")}));
}

int DarwinDriveQueries::deviceNodeCount()
{
    return static_cast<int>(listNodes().count(QLatin1String("/dev/"), Qt::CaseInsensitive)) + 1;
}

int DarwinDriveQueries::mountCount()
{
    return static_cast<int>(ShellText::lines(runner_->run({QStringLiteral("mount")})).size());
}

} // namespace platform
