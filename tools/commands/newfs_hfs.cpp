// newfs_hfs: see NewfsHfs.h.
#include "NewfsHfs.h"

#include "device/DeviceResolver.h"
#include "partmap/PartitionMap.h"

#include <cstdio>

int main(int argc, char** argv)
{
    korvane::device::DeviceResolver::setDefaultLocator(&korvane::partmap::locatePartition);
    std::vector<std::string> args(argv + 1, argv + argc);
    korvane::commands::NewfsHfsOptions options;
    if (korvane::Status s = korvane::commands::NewfsHfs::parse(args, &options); !s) {
        std::fprintf(stderr, "newfs_hfs: %s\n", s.message().c_str());
        return 1;
    }
    std::string report;
    if (korvane::Status s = korvane::commands::NewfsHfs::run(options, &report); !s) {
        std::fprintf(stderr, "newfs_hfs: %s\n", s.message().c_str());
        return 1;
    }
    std::printf("%s\n", report.c_str());
    return 0;
}
