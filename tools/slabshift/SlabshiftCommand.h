// The Slabshift command line: Slabshift <device> <count> <unit size>
// <source unit> <destination unit>. Numbers are read with an automatic base
// (0x hexadecimal, leading 0 octal, else decimal), leniently: reading stops
// at the first character that does not belong to the number, and a text
// without a leading number reads as 0.
//
// Output lines on standard output, each written out when complete:
//   Slabcopy,MoveLeft,<done>,<count>    after each chunk of a move to lower units
//   Slabcopy,MoveRight,<done>,<count>   after each chunk of a move to higher units
//   Slabcopy,Error,<word>[,<unit>]      a failure; the move stopped there
// A move that completed ends with a progress line whose done equals count.
// With the wrong number of arguments nothing is printed on standard output
// and a usage line goes to standard error. The exit status is always 0.
#pragma once

#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane::slabshift {

using LineSink = std::function<void(const std::string& line)>;
using DeviceOpener =
    std::function<std::unique_ptr<device::Device>(const std::string& path, korvane::Status* status)>;

// The lenient number reading of the command line (strtoll with base 0):
// nothing when the number does not fit the type.
std::optional<std::int64_t> readNumber64(const std::string& text);
std::optional<std::int32_t> readNumber32(const std::string& text);

// Runs one Slabshift invocation. args are the arguments after the program
// name. out receives the standard output lines (without line feed), err the
// messages for people. Returns the exit status (always 0).
int runSlabshift(const std::vector<std::string>& args, const LineSink& out, const LineSink& err,
                 const DeviceOpener& open);

} // namespace korvane::slabshift
