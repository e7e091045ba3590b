// Extentor's command line: the device path, an engine mode and up to three
// further arguments; one mode per run, results as lines through a LineWriter.
//
// Each engine mode is one row of the mode table (ExtentorModes.cpp): its
// number, how many further arguments it needs, whether it runs without an
// HFS+ volume, and the function that runs its operations.
#pragma once

#include "HFSPlus.h"
#include "LineWriter.h"

#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace korvane::extentor {

// Reads a number leniently: leading blanks and a sign are allowed, a leading
// 0x or 0X means hexadecimal, a leading 0 octal, otherwise decimal; the
// number ends at the first character that does not fit; text without a
// leading number reads as 0.
long long ParseNumber(const std::string& text);

// What a mode's function gets: the opened volume, the output, the mode's own
// arguments (the command line's third to fifth) and standard input.
struct ExtentorRun {
    HFSPlus& volume;
    LineWriter& out;
    const std::vector<std::string>& arguments;
    std::FILE* input;

    long long Number(std::size_t i) const { return i < arguments.size() ? ParseNumber(arguments[i]) : 0; }
    const std::string& Path(std::size_t i) const { return arguments.at(i); }
};

struct ExtentorMode {
    long long mode;
    int arguments;       // further arguments the mode needs
    const char* usage;   // their names, for the usage line
    bool withoutVolume;  // runs even when the device holds no HFS+ volume
    void (*run)(ExtentorRun&);
};

std::span<const ExtentorMode> ExtentorModes();
// The row of a mode, or none for a mode that only opens the volume.
const ExtentorMode* FindExtentorMode(long long mode);

// Modes from 0 to 98 open the volume; others do not read the device.
constexpr long long kLastVolumeMode = 98;

// One run. arguments are the command line without the program's name.
// Always returns 0: success and failure are told by the lines.
int RunExtentor(const std::vector<std::string>& arguments, LineWriter& out, std::FILE* input);
// The same run on a device already open (the mode's own arguments only,
// which the caller has counted against the mode's needs).
int RunExtentorOn(device::Device& device, long long mode, const std::vector<std::string>& modeArguments,
                  LineWriter& out, std::FILE* input);

} // namespace korvane::extentor
