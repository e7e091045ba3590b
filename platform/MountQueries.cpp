#include "platform/MountQueries.h"

#include <QMutex>
#include <QMutexLocker>

namespace platform {

namespace {

QMutex& mountQueriesMutex()
{
    static QMutex mutex;
    return mutex;
}

std::shared_ptr<MountQueries>& installedMountQueries()
{
    static std::shared_ptr<MountQueries> queries;
    return queries;
}

} // namespace

MountQueries& TheMountQueries()
{
    QMutexLocker lock(&mountQueriesMutex());
    auto& queries = installedMountQueries();
    if (!queries)
        queries = MachineMountQueries();
    return *queries;
}

namespace testing {

void SetMountQueries(std::shared_ptr<MountQueries> queries)
{
    QMutexLocker lock(&mountQueriesMutex());
    installedMountQueries() = std::move(queries);
}

} // namespace testing

} // namespace platform
