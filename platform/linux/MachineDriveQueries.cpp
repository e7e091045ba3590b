// The drive queries of this machine: sysfs, the maps and mountinfo.
#include "platform/linux/LinuxDriveQueries.h"

namespace platform {

std::shared_ptr<DriveQueries> MachineDriveQueries()
{
    return std::make_shared<LinuxDriveQueries>();
}

} // namespace platform
