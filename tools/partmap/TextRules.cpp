#include "TextRules.h"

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
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += (b < 0x20 || b == 0x7F || (b == ',' && !keepCommas)) ? '_' : static_cast<char>(b);
            ++i;
            continue;
        }
        std::size_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = n != 0 && i + n <= text.size();
        char32_t c = ok ? (b & (0x7F >> n)) : 0;
        for (std::size_t k = 1; ok && k < n; ++k) {
            auto cb = static_cast<unsigned char>(text[i + k]);
            ok = (cb & 0xC0) == 0x80;
            c = (c << 6) | (cb & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr char32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && c >= kSmallest[n] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (!ok) {
            out += '_';
            ++i;
            continue;
        }
        if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029)
            out += '_';
        else
            out.append(text.substr(i, n));
        i += n;
    }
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
