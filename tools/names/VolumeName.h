// The one rule for a volume name, wherever one is typed or set (the new
// partition dialog, disktool -n, newfs_hfs -v), and the form in which a tool
// prints a name that came from a disk or a command line.
//
// A volume name is UTF-8 text of 1 to 255 UTF-16 units with no control
// character (U+0000 to U+001F, U+007F) and no ":", and is neither "." nor
// "..". A partition name (the map tools' name field) takes no control
// character either. A name that breaks the rule is refused before anything
// runs; a printed name can never end a line or start one of its own.
#pragma once

#include <string>
#include <string_view>

namespace korvane::names {

enum class VolumeNameProblem {
    None,
    NotUtf8,
    Empty,
    ControlCharacter,
    Colon,
    Dots,     // "." or ".."
    TooLong,  // more than 255 UTF-16 units
};

inline constexpr std::size_t kMaxVolumeNameUnits = 255;

VolumeNameProblem volumeNameProblem(std::string_view utf8);
// What is wrong, as a sentence a tool prints ("" for None).
const char* describe(VolumeNameProblem problem);

// Whether text holds a control character (U+0000 to U+001F, U+007F); text
// that is not UTF-8 counts as holding one.
bool hasControlCharacter(std::string_view utf8);

// text as a tool prints it on one line: every control character (C0, DEL,
// C1, the Unicode line and paragraph separators) and every byte that is not
// part of UTF-8 becomes "_".
std::string printable(std::string_view text);

} // namespace korvane::names
