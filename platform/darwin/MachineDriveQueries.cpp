// The drive queries of this machine: the Mac OS X tools.
#include "platform/darwin/CommandRunner.h"
#include "platform/darwin/DarwinDriveQueries.h"

namespace platform {

std::shared_ptr<DriveQueries> MachineDriveQueries()
{
    return std::make_shared<DarwinDriveQueries>(std::make_shared<ProcessCommandRunner>());
}

} // namespace platform
