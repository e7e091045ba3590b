#include "SlabshiftCommand.h"

#include "SlabMover.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace korvane::slabshift {

std::optional<std::int64_t> readNumber64(const std::string& text)
{
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 0);
    if (errno == ERANGE)
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::int32_t> readNumber32(const std::string& text)
{
    auto value = readNumber64(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

int runSlabshift(const std::vector<std::string>& args, const LineSink& out, const LineSink& err,
                 const DeviceOpener& open)
{
    if (args.size() != 5) {
        err("usage: Slabshift <device> <count> <unit size> <source unit> <destination unit>");
        return 0;
    }
    auto count = readNumber64(args[1]);
    auto unit = readNumber32(args[2]);
    auto source = readNumber64(args[3]);
    auto destination = readNumber64(args[4]);
    if (!count || !unit || !source || !destination) {
        out("Slabcopy,Error,BadArguments");
        err("Slabshift: a number does not fit (count and starts: 64 bits, unit size: 32 bits)");
        return 0;
    }
    const MoveRequest request{*count, *unit, *source, *destination};
    if (request.unitSize <= 0 || request.count < 0 || request.source < 0 || request.destination < 0) {
        out("Slabcopy,Error,BadArguments");
        err("Slabshift: the unit size must be above 0, the count and the starts must not be negative");
        return 0;
    }

    korvane::Status opened;
    std::unique_ptr<device::Device> device = open(args[0], &opened);
    if (!device) {
        out("Slabcopy,Error,CannotOpenFile");
        err("Slabshift: " + opened.message());
        return 0;
    }

    const MoveResult result = moveUnits(*device, request, [&](const Progress& p) {
        out(std::string(p.direction == Direction::Left ? "Slabcopy,MoveLeft," : "Slabcopy,MoveRight,") +
            std::to_string(p.done) + "," + std::to_string(p.count));
    });
    if (!result.ok()) {
        std::string line = std::string("Slabcopy,Error,") + errorWord(result.error);
        if (result.error == MoveError::ReadFailed || result.error == MoveError::WriteFailed)
            line += "," + std::to_string(result.unit);
        out(line);
        err("Slabshift: " + result.message);
    }
    return 0;
}

} // namespace korvane::slabshift
