// Names as HFS Plus stores them: UTF-16 code units, at most 255 of them.
#pragma once

#include "device/Status.h"

#include <string>
#include <string_view>

namespace korvane::hfsplus {

// UTF-8 to UTF-16. Fails on malformed UTF-8 and on names longer than
// maxUnits code units.
Status utf8ToUtf16(std::string_view in, std::u16string* out, std::size_t maxUnits = 255);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view in);
// The form HFS Plus stores a name in: canonically decomposed (Unicode 3.2
// decompositions, Hangul syllables included), except the characters of
// U+2000..U+2FFF, U+F900..U+FAFF and U+2F800..U+2FAFF, with combining marks
// in canonical order.
std::u16string hfsDecompose(std::u16string_view in);

} // namespace korvane::hfsplus
