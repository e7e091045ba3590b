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

QString gDriveMountCommands::UnmountLine(const QString& disk, bool arbitration, const QString& sliceListing,
                                         const QString& sudo, const QString& sudoKill,
                                         const gDriveCommandWords& words)
{
    if (!IsDeviceName(disk))
        return {};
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

QString gDriveMountCommands::MountLine(const QString& disk, bool arbitration, const QString& sudo,
                                       const QString& sudoKill, const gDriveCommandWords& words)
{
    if (!IsDeviceName(disk))
        return {};
    if (arbitration)
        return sudo + words.disktoolMount + QStringLiteral(" -m ") + disk + sudoKill;
    const QString device = QStringLiteral(" /dev/") + disk;
    const QString folder = QLatin1Char(' ') + words.volumesFolder + disk;
    return QStringLiteral("mkdir") + folder + QStringLiteral(" ; ")
        + sudo + QStringLiteral("mount -t ") + words.hfsType + device + folder + QStringLiteral(" || ")
        + sudo + QStringLiteral("mount -t ") + words.msdosType + device + folder + QStringLiteral(" || ")
        + sudo + QStringLiteral("mount") + device + folder + sudoKill;
}

QString gDriveMountCommands::RepairMountLine(const QString& disk, const QString& sudo, const QString& sudoKill,
                                             const gDriveCommandWords& words)
{
    if (!IsDeviceName(disk))
        return {};
    return sudo + words.fsckHfs + QStringLiteral(" -p /dev/r") + disk + QStringLiteral(" ; ") + words.disktool
        + QStringLiteral(" -m ") + disk + sudoKill;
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
