// Extentor: the HFS+ volume engine. Runs one engine mode on a raw device and
// reports in lines on standard output; the exit status is always 0.
#include "Extentor.h"
#include "LineWriter.h"
#include "RunInterruption.h"
#include "device/DeviceResolver.h"
#include "partmap/PartitionMap.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

int main(int argc, char** argv)
{
    // A reader that goes away must not stop a run half way through a change.
    std::signal(SIGPIPE, SIG_IGN);
    // One mode per process: a signal that comes as a run ends does not kill
    // it between its last write and its last line.
    korvane::extentor::RunInterruption::KeepUntilExit();
    // A partition without a kernel node is found through the disk's map.
    korvane::device::DeviceResolver::setDefaultLocator(&korvane::partmap::locatePartition);
    korvane::extentor::FdLineWriter out(STDOUT_FILENO);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    korvane::extentor::RunExtentor(arguments, out, stdin);
    out.Finish();
    return 0;
}
