// Slabshift: moves a run of device blocks left or right (see SlabshiftCommand.h).
#include "SlabshiftCommand.h"

#include "device/DeviceResolver.h"
#include "partmap/PartitionMap.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    using namespace korvane;
    // Once started a move runs to its end, whatever the terminal or a user
    // sends: a move stopped half way leaves the data split between two
    // places until it is run again (its record, kept for a kill or a power
    // cut, says where it stands). A reader that goes away only loses the
    // progress lines.
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGTSTP, SIGPIPE})
        std::signal(signal, SIG_IGN);
    // A partition without a kernel node is found through the disk's map.
    device::DeviceResolver::setDefaultLocator(&partmap::locatePartition);
    std::vector<std::string> args(argv + 1, argv + argc);
    auto out = [](const std::string& line) {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    auto err = [](const std::string& line) {
        std::fputs(line.c_str(), stderr);
        std::fputc('\n', stderr);
    };
    auto open = [](const std::string& path, Status* status) {
        return device::openDevice(path, device::Access::ReadWrite, status);
    };
    slabshift::RecordFolder records;
    return slabshift::runSlabshift(args, out, err, open, records);
}
