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
// A move that completed ends with a progress line whose done equals count,
// printed only once every unit is at its new place and flushed.
//
// Each move that writes over its own data keeps a progress record (see
// MoveRecord.h and RecordFolder.h). Run again with the same arguments on the
// same disk, an unfinished move goes on from where its record says it
// stands, and prints the lines of the chunks it still moves and the same
// completion line; a finished one (its record kept as .done until another
// move of that disk) prints the completion line alone and writes nothing.
// A move whose runs overlap an unfinished move of other arguments is
// refused (Slabcopy,Error,UnfinishedMove), nothing written.
// With the wrong number of arguments nothing is printed on standard output
// and a usage line goes to standard error. The exit status is always 0.
#pragma once

#include "RecordFolder.h"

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
// messages for people. Records are kept by records. Returns the exit
// status (always 0).
int runSlabshift(const std::vector<std::string>& args, const LineSink& out, const LineSink& err,
                 const DeviceOpener& open, RecordKeeper& records);

} // namespace korvane::slabshift
