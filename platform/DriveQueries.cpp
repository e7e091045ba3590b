#include "platform/DriveQueries.h"

#include <QMutex>
#include <QMutexLocker>

namespace platform {

namespace {

QMutex& queriesMutex()
{
    static QMutex mutex;
    return mutex;
}

std::shared_ptr<DriveQueries>& installedQueries()
{
    static std::shared_ptr<DriveQueries> queries;
    return queries;
}

} // namespace

std::optional<MountedVolume> DriveQueries::findVolume(const QString& bsdName)
{
    const QString wanted = bsdName.trimmed();
    if (wanted.isEmpty())
        return std::nullopt;
    for (const auto& volume : mountedVolumes())
        if (volume.bsdName.compare(wanted, Qt::CaseInsensitive) == 0)
            return volume;
    return std::nullopt;
}

QString DriveQueries::startupVolumeDevice()
{
    for (const auto& volume : mountedVolumes())
        if (volume.mountPoint == QLatin1String("/"))
            return volume.bsdName;
    return {};
}

QString DriveQueries::VolumeDisplayName(const QString& mountPoint)
{
    QString p = mountPoint;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p == QLatin1String("/"))
        return p;
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

DriveQueries& TheDriveQueries()
{
    QMutexLocker lock(&queriesMutex());
    auto& queries = installedQueries();
    if (!queries)
        queries = MachineDriveQueries();
    // Installed queries live until replaced; tests replace them only while
    // no build runs.
    return *queries;
}

namespace testing {

void SetDriveQueries(std::shared_ptr<DriveQueries> queries)
{
    QMutexLocker lock(&queriesMutex());
    installedQueries() = std::move(queries);
}

} // namespace testing

} // namespace platform
