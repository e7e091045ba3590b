// diskutil: see DiskUtil.h.
#include "DiskUtil.h"

#include "device/DeviceResolver.h"
#include "partmap/PartitionMap.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // The locator must be in place before run, because device names are resolved inside it and may
    // need the partition map.
    korvane::device::DeviceResolver::setDefaultLocator(&korvane::partmap::locatePartition);
    std::string out;
    const int status = korvane::commands::DiskUtil::run(std::vector<std::string>(argv + 1, argv + argc), &out);
    std::fputs(out.c_str(), stdout);
    return status;
}
