// Text rules shared by the map tools: comparisons that ignore case, and the
// form in which text from a disk may appear in a listing line.
#pragma once

#include <string>
#include <string_view>

namespace korvane::partmap {

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// text made safe for one comma-separated field of a listing line: commas,
// control characters (C0, DEL, C1, the Unicode line and paragraph
// separators) and bytes that are not UTF-8 each become "_", so a name can
// neither shift the fields nor start a line of its own.
std::string listingField(std::string_view text);

// A partition name for its field of an entry line: as listingField, but
// commas stay. The name is the last text field (only the two numbers follow
// it), so a reader takes those from the line's end and a comma in a name
// shifts nothing.
std::string listingName(std::string_view text);

} // namespace korvane::partmap
