// The whole run of a map tool (Mapwright, Tablewright) behind its main: the
// argument, opening the device, the prompt and command loop, and telling the
// kernel about the partitions after the map was written. Standard input and
// output and the two system steps are passed in, so a run can be tested on a
// memory device with scripted input.
#pragma once

#include "EditableMap.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace korvane::partmap {

struct MapToolHooks {
    // Opens the device argument for reading and writing.
    std::function<std::unique_ptr<device::Device>(const std::string& argument, Status* why)> open;
    // Called after the map was written, with the partitions the kernel should now know.
    std::function<Status(device::Device& device, const std::vector<KernelPartition>& partitions)> tellKernel;
};

// The hooks for a real run: the device layer's opening of paths and system
// names, and its partition update for block devices.
MapToolHooks systemHooks();

// Returns the exit status: 0 when the run ended with "q" and whatever it
// changed is on the device, 1 otherwise, 2 for a wrong command line.
int runMapTool(Scheme scheme, const std::vector<std::string>& arguments, std::istream& in, std::ostream& out,
               const MapToolHooks& hooks);

// main() of both tools.
int mapToolMain(Scheme scheme, int argc, char** argv);

} // namespace korvane::partmap
