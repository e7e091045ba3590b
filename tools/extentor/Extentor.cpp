#include "Extentor.h"

#include "device/DeviceResolver.h"

#include <cstdlib>
#include <memory>

namespace korvane::extentor {

long long ParseNumber(const std::string& text)
{
    // strtoll with base 0 reads exactly this form; it ends at the first
    // character that does not fit and gives 0 when no number leads.
    return std::strtoll(text.c_str(), nullptr, 0);
}

const ExtentorMode* FindExtentorMode(long long mode)
{
    for (const ExtentorMode& row : ExtentorModes()) {
        if (row.mode == mode)
            return &row;
    }
    return nullptr;
}

namespace {

void PrintUsage(LineWriter& out, const ExtentorMode* row)
{
    if (row == nullptr) {
        out.Line("ERROR,Usage: Extentor /dev/rdiskNsM mode [arguments]");
        return;
    }
    out.Line("ERROR,Usage: Extentor /dev/rdiskNsM %lld %s", row->mode, row->usage);
}

// Read and write where allowed, else read only. A path that exists opens as
// it is; a system name (/dev/rdisk5s2) resolves to its device.
std::unique_ptr<device::Device> OpenDevice(const std::string& path)
{
    Status status;
    std::unique_ptr<device::Device> device = device::openDevice(path, device::Access::ReadWrite, &status);
    if (!device)
        device = device::openDevice(path, device::Access::ReadOnly, &status);
    return device;
}

} // namespace

int RunExtentor(const std::vector<std::string>& arguments, LineWriter& out, std::FILE* input)
{
    if (arguments.size() < 2) {
        PrintUsage(out, nullptr);
        return 0;
    }
    const std::string& path = arguments[0];
    long long mode = ParseNumber(arguments[1]);
    const ExtentorMode* row = FindExtentorMode(mode);
    std::vector<std::string> modeArguments(arguments.begin() + 2,
                                           arguments.begin() + static_cast<long>(std::min<std::size_t>(arguments.size(), 5)));
    // A mode without the arguments it needs touches nothing.
    if (row != nullptr && modeArguments.size() < static_cast<std::size_t>(row->arguments)) {
        PrintUsage(out, row);
        return 0;
    }

    std::unique_ptr<device::Device> device = OpenDevice(path);
    if (!device) {
        out.Line("ERROR,Cannot open %s,%d", path.c_str(), -1);
        return 0;
    }
    return RunExtentorOn(*device, mode, modeArguments, out, input);
}

int RunExtentorOn(device::Device& device, long long mode, const std::vector<std::string>& modeArguments,
                  LineWriter& out, std::FILE* input)
{
    const ExtentorMode* row = FindExtentorMode(mode);
    bool readDisk = mode >= 0 && mode <= kLastVolumeMode;
    {
        HFSPlus volume(&device, readDisk ? 1 : 0, out);
        if (!volume.mHeaders.header && !(row != nullptr && row->withoutVolume)) {
            out.Line("ERROR,Not HFS+");
        } else if (row != nullptr && readDisk) {
            ExtentorRun run{volume, out, modeArguments, input};
            row->run(run);
        }
    }
    // What a mode wrote is only on the disk once this flush has succeeded.
    if (Status flushed = device.flush(); !flushed)
        out.Line("FATALDISKERROR: The device could not be flushed: %s", flushed.message().c_str());
    return 0;
}

} // namespace korvane::extentor
