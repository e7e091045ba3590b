// The main of a Linux disk command: the partition map reader registered (so
// that system names of partitions without a kernel node resolve), the
// arguments parsed, the command run; its report on standard output, a
// failure on standard error with the command's name and exit status 1.
#pragma once

#include "device/DeviceResolver.h"
#include "device/Status.h"
#include "partmap/PartitionMap.h"

#include <cstdio>
#include <string>
#include <vector>

namespace korvane::commands {

template <class Options, class Parse, class Run>
int commandMain(const char* name, int argc, char** argv, Parse parse, Run run)
{
    device::DeviceResolver::setDefaultLocator(&partmap::locatePartition);
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    if (Status s = parse(args, &options); !s) {
        std::fprintf(stderr, "%s: %s\n", name, s.message().c_str());
        return 1;
    }
    std::string report;
    if (Status s = run(options, &report); !s) {
        std::fprintf(stderr, "%s: %s\n", name, s.message().c_str());
        return 1;
    }
    std::printf("%s\n", report.c_str());
    return 0;
}

} // namespace korvane::commands
