#include "TextRules.h"

#include "names/VolumeName.h"

namespace korvane::partmap {

namespace {

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

namespace {

std::string sanitised(std::string_view text, bool keepCommas)
{
    std::string out = names::printable(text);
    if (!keepCommas)
        for (char& c : out)
            if (c == ',')
                c = '_';
    return out;
}

} // namespace

std::string listingField(std::string_view text)
{
    return sanitised(text, false);
}

std::string listingName(std::string_view text)
{
    return sanitised(text, true);
}

} // namespace korvane::partmap
