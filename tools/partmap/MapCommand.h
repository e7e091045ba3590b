// One command line of the map tools: a letter and its arguments, separated by
// blanks ("C 40 1000 Partition hfs"). A create whose type is empty ends with
// the name and a blank.
#pragma once

#include "device/Status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::partmap {

struct MapCommand {
    char letter = 0; // as typed
    std::vector<std::string> words; // the arguments

    // Splits a line; the line end (CR, LF) is dropped. No words gives letter 0.
    static MapCommand parse(std::string_view line);
    // Argument i (0-based) as a whole decimal number, or nothing.
    std::optional<std::uint64_t> number(std::size_t i) const;
    std::string word(std::size_t i) const { return i < words.size() ? words[i] : std::string(); }
};

} // namespace korvane::partmap
