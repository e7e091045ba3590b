#include "MapTool.h"

#include "MapSession.h"
#include "TextRules.h"

#include "device/Blkpg.h"
#include "device/DeviceResolver.h"

#include <iostream>

#include <linux/fs.h>
#include <sys/ioctl.h>

namespace korvane::partmap {

namespace {

void emit(std::ostream& out, const std::string& line)
{
    out << line << '\n';
}

} // namespace

MapToolHooks systemHooks()
{
    MapToolHooks hooks;
    hooks.open = [](const std::string& argument, Status* why) -> std::unique_ptr<device::Device> {
        std::unique_ptr<device::Device> device = device::openDevice(argument, device::Access::ReadWrite, why);
        // A read-only block device opens for writing on newer kernels and
        // refuses only the writes: ask it first.
        auto* file = dynamic_cast<device::FileDevice*>(device.get());
        int readOnly = 0;
        if (file && file->isBlockDevice() && ::ioctl(file->fd(), BLKROGET, &readOnly) == 0 && readOnly) {
            if (why)
                *why = Status::failure(argument + " is read-only");
            return nullptr;
        }
        return device;
    };
    // Image files have no kernel partitions; a block device is told its new
    // partitions so that the next step finds their nodes.
    hooks.tellKernel = [](device::Device& device, const std::vector<KernelPartition>& partitions) {
        auto* file = dynamic_cast<device::FileDevice*>(&device);
        if (!file || !file->isBlockDevice())
            return Status::success();
        std::vector<device::PartitionSpan> spans;
        const std::uint64_t bs = device.blockSize();
        for (const KernelPartition& p : partitions)
            spans.push_back(device::PartitionSpan {p.number, p.start * bs, p.length * bs});
        return device::Blkpg::update(file->name(), spans);
    };
    return hooks;
}

int runMapTool(Scheme scheme, const std::vector<std::string>& arguments, std::istream& in, std::ostream& out,
               const MapToolHooks& hooks)
{
    if (arguments.size() != 1 || arguments[0].empty()) {
        emit(out, std::string(lines::kError) + "Usage: one argument, the raw whole disk (/dev/rdiskN)");
        out.flush();
        return 2;
    }
    Status why;
    std::unique_ptr<device::Device> device = hooks.open ? hooks.open(arguments[0], &why) : nullptr;
    std::unique_ptr<MapSession> session;
    if (device)
        session = MapSession::open(*device, scheme, &why);
    if (!session) {
        emit(out, lines::kCannotOpen);
        emit(out, std::string(lines::kNote) + listingField(why.message()));
        out.flush();
        return 1;
    }
    for (const std::string& note : session->notes())
        emit(out, note);

    std::vector<std::string> produced;
    std::string line;
    for (;;) {
        emit(out, lines::kPrompt);
        out.flush();
        if (!std::getline(in, line))
            return 1; // end of input without "q": nothing is written
        produced.clear();
        MapSession::Step step = session->handle(line, produced);
        for (const std::string& l : produced)
            emit(out, l);
        if (step == MapSession::Step::Quit)
            break;
    }
    int status = session->refused() || (session->changed() && !session->written()) ? 1 : 0;
    if (session->written() && hooks.tellKernel) {
        if (Status s = hooks.tellKernel(*device, session->map().kernelPartitions()); !s)
            emit(out, std::string(lines::kNote) + listingField("The kernel was not told the new partitions: " + s.message()));
    }
    out.flush();
    return status;
}

int mapToolMain(Scheme scheme, int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return runMapTool(scheme, arguments, std::cin, std::cout, systemHooks());
}

} // namespace korvane::partmap
