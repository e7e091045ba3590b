// One command line of the map tools: a letter and its arguments, separated by
// blanks ("C 40 1000 Partition hfs"). A create whose type is empty ends with
// the name and a blank.
//
// An argument that holds blanks (a partition name) is written as a quoted
// word: a double quote, the text with each double quote and backslash
// preceded by a backslash, and a closing double quote, followed by a blank or
// the end of the line ("C 40 1000 \"Demo HD\" hfs" names the entry Demo HD).
// The quoted text is data: nothing in it is interpreted but those two
// escapes. A quote left open, another escape, a control character inside the
// quotes or text right after the closing quote makes the whole line
// malformed, and a malformed line is refused, never applied in part.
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
    std::vector<std::string> words; // the arguments, quoted ones without their quotes
    std::string malformed; // why the line cannot be read; empty when it can

    // Splits a line; the line end (CR, LF) is dropped. No words gives letter 0.
    static MapCommand parse(std::string_view line);
    // Argument i (0-based) as a whole decimal number, or nothing.
    std::optional<std::uint64_t> number(std::size_t i) const;
    std::string word(std::size_t i) const { return i < words.size() ? words[i] : std::string(); }
};

// The quoted word of a text, as parse reads it back.
std::string quotedWord(std::string_view text);

} // namespace korvane::partmap
