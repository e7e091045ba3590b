#include "shell/mount/gDriveMountCommands.h"

#include "device/SystemName.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Where "/dev/" + disk occurs in text with no decimal digit right after it.
bool OccursUnextended(const QString& text, const QString& disk)
{
    const QString needle = QStringLiteral("/dev/") + disk;
    for (qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(needle, at + 1, Qt::CaseInsensitive)) {
        const qsizetype after = at + needle.size();
        if (after >= text.size() || text.at(after) < u'0' || text.at(after) > u'9')
            return true;
    }
    return false;
}

QString Trimmed(const QString& field)
{
    // Blanks, tabs and line ends at both ends.
    qsizetype begin = 0, end = field.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (begin < end && blank(field.at(begin)))
        ++begin;
    while (end > begin && blank(field.at(end - 1)))
        --end;
    return field.mid(begin, end - begin);
}

} // namespace

bool gDriveMountCommands::IsDeviceName(const QString& name)
{
    return korvane::device::MediaName::parse(name.toStdString()).has_value();
}

bool gDriveMountCommands::IsWholeDisk(const QString& name)
{
    const auto parsed = korvane::device::MediaName::parse(name.toStdString());
    return parsed && parsed->slices.empty();
}

bool gDriveMountCommands::IsNodePath(const QString& path)
{
    static const QRegularExpression pattern(QStringLiteral("\\A/dev/[A-Za-z0-9][A-Za-z0-9/._+-]*\\z"));
    return pattern.match(path).hasMatch() && !path.contains(QLatin1String(".."));
}

QString gDriveMountCommands::UnmountLine(const QString& disk, bool arbitration, const QString& sliceListing,
                                         const QString& sudo, const QString& sudoKill,
                                         const gDriveCommandWords& words, const QStringList& nodes)
{
    if (!IsDeviceName(disk))
        return {};
    if (!arbitration && words.kernelNodes) {
        QStringList commands;
        for (const QString& node : nodes) {
            if (!IsNodePath(node))
                return {};
            commands << sudo + QStringLiteral("umount ") + node;
        }
        // Nothing mounted: a line that unmounts nothing and ends its bash.
        return (commands.isEmpty() ? QStringLiteral("true") : commands.join(QStringLiteral(" ; "))) + sudoKill;
    }
    if (!arbitration)
        return sudo + QStringLiteral("umount /dev/") + disk;
    if (!IsWholeDisk(disk))
        return sudo + words.disktool + QStringLiteral(" -p ") + disk + sudoKill;
    QString commands;
    const QStringList fields = sliceListing.split(QStringLiteral("/dev/"));
    for (qsizetype n = fields.size() - 1; n >= 1; --n) {
        const QString slice = Trimmed(fields.at(n));
        // Only a slice of this disk: what "ls" printed is outside input.
        if (!IsDeviceName(slice) || !slice.startsWith(disk + QLatin1Char('s')))
            continue;
        commands += sudo + words.disktool + QStringLiteral(" -p ") + slice + QStringLiteral(" ; ");
    }
    return commands + sudo + words.disktool + QStringLiteral(" -u ") + disk + sudoKill;
}

namespace {

// The three mounts of a volume without the arbitration service, each tried
// only when the one before failed.
QString MountAttempts(const QString& sudo, const QString& node, const QString& folder, const gDriveCommandWords& words)
{
    const QString device = QLatin1Char(' ') + node;
    return sudo + QStringLiteral("mount -t ") + words.hfsType + device + folder + QStringLiteral(" || ")
        + sudo + QStringLiteral("mount -t ") + words.msdosType + device + folder + QStringLiteral(" || ")
        + sudo + QStringLiteral("mount") + device + folder;
}

// With kernel nodes: the folder made as root, the mounts, and the folder
// removed again when none of them took it.
QString KernelMount(const QString& disk, const QString& sudo, const QString& node, const gDriveCommandWords& words)
{
    const QString folder = QLatin1Char(' ') + words.volumesFolder + disk;
    return sudo + QStringLiteral("mkdir") + folder + QStringLiteral(" ; ") + MountAttempts(sudo, node, folder, words)
        + QStringLiteral(" || ") + sudo + QStringLiteral("rmdir") + folder;
}

} // namespace

QString gDriveMountCommands::MountLine(const QString& disk, bool arbitration, const QString& sudo,
                                       const QString& sudoKill, const gDriveCommandWords& words, const QString& node)
{
    if (!IsDeviceName(disk))
        return {};
    if (arbitration)
        return sudo + words.disktoolMount + QStringLiteral(" -m ") + disk + sudoKill;
    if (words.kernelNodes)
        return IsNodePath(node) ? KernelMount(disk, sudo, node, words) + sudoKill : QString();
    const QString folder = QLatin1Char(' ') + words.volumesFolder + disk;
    return QStringLiteral("mkdir") + folder + QStringLiteral(" ; ")
        + MountAttempts(sudo, QStringLiteral("/dev/") + disk, folder, words) + sudoKill;
}

QString gDriveMountCommands::RepairMountLine(const QString& disk, const QString& sudo, const QString& sudoKill,
                                             const gDriveCommandWords& words, bool arbitration, const QString& node)
{
    if (!IsDeviceName(disk))
        return {};
    if (!arbitration && words.kernelNodes) {
        if (!IsNodePath(node))
            return {};
        return sudo + words.fsckHfs + QStringLiteral(" -p ") + node + QStringLiteral(" ; ")
            + KernelMount(disk, sudo, node, words) + sudoKill;
    }
    // The mount after the repair needs root as much as the repair does.
    return sudo + words.fsckHfs + QStringLiteral(" -p /dev/r") + disk + QStringLiteral(" ; ") + sudo + words.disktool
        + QStringLiteral(" -m ") + disk + sudoKill;
}

QStringList gDriveMountCommands::MountedMedia(const QString& listing, const QString& disk)
{
    QStringList media;
    if (!IsDeviceName(disk))
        return media;
    static const QRegularExpression lineEnds(QStringLiteral("[\r\n]"));
    for (const QString& line : listing.split(lineEnds)) {
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        const QString first = blank < 0 ? line : line.left(blank);
        if (!first.startsWith(QLatin1String("/dev/")))
            continue;
        const QString name = first.mid(5);
        if (IsDeviceName(name) && (name == disk || name.startsWith(disk + QLatin1Char('s'))) && !media.contains(name))
            media << name;
    }
    return media;
}

bool gDriveMountCommands::ListingNamesDevice(const QString& listing, const QString& disk)
{
    if (disk.isEmpty())
        return false;
    static const QRegularExpression lineEnds(QStringLiteral("[\r\n]"));
    for (const QString& line : listing.split(lineEnds)) {
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        const QString first = blank < 0 ? line : line.left(blank);
        if (OccursUnextended(first, disk))
            return true;
    }
    return false;
}

bool gDriveMountCommands::ListingShowsDevice(const QString& listing, const QString& disk)
{
    return !disk.isEmpty() && OccursUnextended(listing, disk);
}

bool gDriveMountCommands::ListingShowsDeviceExactly(const QString& listing, const QString& disk)
{
    return !disk.isEmpty() && listing.contains(QStringLiteral("/dev/") + disk + QLatin1Char(' '), Qt::CaseInsensitive);
}
