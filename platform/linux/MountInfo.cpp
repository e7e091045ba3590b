#include "platform/linux/MountInfo.h"

#include "device/MountTable.h"

#include <QFile>

namespace platform {

// The kernel's table is read by the one mountinfo reader of tools/device;
// this is its view in the application's text types.

QString MountInfo::unescape(const QString& field)
{
    return QString::fromStdString(korvane::device::MountTable::unescape(field.toStdString()));
}

QList<MountEntry> MountInfo::parse(const QString& text)
{
    QList<MountEntry> entries;
    for (const korvane::device::MountRecord& r : korvane::device::MountTable::parse(text.toStdString())) {
        MountEntry entry;
        entry.deviceNumber = QStringLiteral("%1:%2").arg(r.major).arg(r.minor);
        entry.mountPoint = QString::fromStdString(r.mountPoint);
        entry.fileSystem = QString::fromStdString(r.fileSystem);
        entry.source = QString::fromStdString(r.source);
        entry.readOnly = r.readOnly;
        entries.push_back(entry);
    }
    return entries;
}

QList<MountEntry> MountInfo::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(QString::fromUtf8(file.readAll()));
}

} // namespace platform
