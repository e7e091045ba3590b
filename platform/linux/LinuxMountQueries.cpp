#include "platform/linux/LinuxMountQueries.h"

#include "device/SystemDisks.h"
#include "device/SystemName.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

#include <unistd.h>

namespace platform {

LinuxMountQueries::LinuxMountQueries(std::shared_ptr<DriveQueries> drives, QString commandFolder)
    : drives_(std::move(drives)), folder_(std::move(commandFolder))
{
    if (!folder_.endsWith(QLatin1Char('/')))
        folder_ += QLatin1Char('/');
}

DriveQueries& LinuxMountQueries::drives()
{
    return drives_ ? *drives_ : TheDriveQueries();
}

int LinuxMountQueries::arbitrationPid()
{
    // Run as root by the windows' lines: only a copy that nobody but root
    // can change counts as installed.
    const QFileInfo tool(folder_ + QStringLiteral("disktool"));
    const bool rootOwned = tool.ownerId() == 0
        && !(tool.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther));
    return tool.isFile() && tool.isExecutable() && rootOwned ? static_cast<int>(::getpid()) : 0;
}

namespace {

// A mount point as one field of one listing line: line ends, other control
// characters and the backslash written as the kernel writes them ("\012"),
// so a folder whose name holds a line end cannot start a line of its own.
QString OneField(const QString& mountPoint)
{
    QString out;
    for (const QChar c : mountPoint) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QLatin1Char('\\'))
            out += QStringLiteral("\\%1").arg(c.unicode(), 3, 8, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

QString LinuxMountQueries::ListingOf(const QList<MountedVolume>& volumes)
{
    QString listing;
    for (const MountedVolume& v : volumes) {
        listing += QStringLiteral("/dev/") + v.bsdName + QStringLiteral(" on ") + OneField(v.mountPoint) + QStringLiteral(" (")
            + v.fileSystem + QStringLiteral(", local") + (v.writable ? QString() : QStringLiteral(", read-only"))
            + QStringLiteral(")\n");
    }
    return listing;
}

QString LinuxMountQueries::mountListing()
{
    return ListingOf(drives().mountedVolumes());
}

QString LinuxMountQueries::sliceListing(const QString& wholeDisk)
{
    // As the shell's glob /dev/<disk>s* expands: every node that begins so,
    // in the order of the names.
    const QString prefix = QStringLiteral("/dev/") + wholeDisk + QLatin1Char('s');
    QStringList nodes;
    for (const QString& node : drives().deviceNodes())
        if (node.startsWith(prefix))
            nodes.push_back(node);
    std::sort(nodes.begin(), nodes.end());
    return nodes.isEmpty() ? QString() : nodes.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

MountCommandWords LinuxMountQueries::words()
{
    MountCommandWords w;
    w.disktool = folder_ + QStringLiteral("disktool");
    w.disktoolMount = w.disktool;
    w.fsckHfs = folder_ + QStringLiteral("fsck_hfs");
    w.volumesFolder = QStringLiteral("/media/");
    w.hfsType = QStringLiteral("hfsplus");
    w.msdosType = QStringLiteral("vfat");
    w.diskutil = folder_ + QStringLiteral("diskutil");
    w.journalOnMountedVolume = false;
    w.kernelNodes = true;
    return w;
}

QString LinuxMountQueries::kernelNode(const QString& bsdName)
{
    const auto name = korvane::device::SystemName::parse(bsdName.toStdString());
    if (!name || name->raw || bsdName.startsWith(QLatin1Char('/')))
        return QString();
    const auto node = korvane::device::SystemDisks().nodeForSystemName(*name);
    return node ? QString::fromStdString(*node) : QString();
}

std::shared_ptr<MountQueries> MachineMountQueries()
{
    return std::make_shared<LinuxMountQueries>();
}

} // namespace platform
