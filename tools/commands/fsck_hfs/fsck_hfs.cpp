// fsck_hfs: see FsckHfs.h.
#include "FsckHfs.h"

#include "device/DeviceResolver.h"
#include "partmap/PartitionMap.h"

#include <cstdio>

int main(int argc, char** argv)
{
    using korvane::commands::FsckHfs;
    korvane::device::DeviceResolver::setDefaultLocator(&korvane::partmap::locatePartition);
    korvane::commands::FsckHfsOptions options;
    if (korvane::Status s = FsckHfs::parse(std::vector<std::string>(argv + 1, argv + argc), &options); !s) {
        std::fprintf(stderr, "fsck_hfs: %s\n", s.message().c_str());
        return FsckHfs::kUsage;
    }
    // Each line as it comes, so that a window reading the output follows.
    return FsckHfs::run(options, [](const std::string& line) {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
}
