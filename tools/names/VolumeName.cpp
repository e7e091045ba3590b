#include "VolumeName.h"

#include <optional>

namespace korvane::names {

namespace {

// The code point that starts at text[i] and its length in bytes; nothing
// when the bytes there are not UTF-8 (overlong forms, surrogates and values
// past U+10FFFF included).
struct Decoded {
    char32_t c;
    std::size_t n;
};

std::optional<Decoded> decode(std::string_view text, std::size_t i)
{
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80)
        return Decoded{b, 1};
    const std::size_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size())
        return std::nullopt;
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto cb = static_cast<unsigned char>(text[i + k]);
        if ((cb & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (cb & 0x3F);
    }
    static constexpr char32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    return Decoded{c, n};
}

bool isControl(char32_t c) { return c < 0x20 || c == 0x7F; }

} // namespace

VolumeNameProblem volumeNameProblem(std::string_view utf8)
{
    if (utf8.empty())
        return VolumeNameProblem::Empty;
    std::size_t units = 0;
    bool colon = false;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto d = decode(utf8, i);
        if (!d)
            return VolumeNameProblem::NotUtf8;
        if (isControl(d->c))
            return VolumeNameProblem::ControlCharacter;
        colon = colon || d->c == ':';
        units += d->c >= 0x10000 ? 2 : 1;
        i += d->n;
    }
    if (colon)
        return VolumeNameProblem::Colon;
    if (utf8 == "." || utf8 == "..")
        return VolumeNameProblem::Dots;
    if (units > kMaxVolumeNameUnits)
        return VolumeNameProblem::TooLong;
    return VolumeNameProblem::None;
}

const char* describe(VolumeNameProblem problem)
{
    switch (problem) {
    case VolumeNameProblem::None: return "";
    case VolumeNameProblem::NotUtf8: return "the name is not valid UTF-8 text";
    case VolumeNameProblem::Empty: return "the name is empty";
    case VolumeNameProblem::ControlCharacter: return "a volume name cannot hold a line end or another control character";
    case VolumeNameProblem::Colon: return "a volume name cannot hold \":\"";
    case VolumeNameProblem::Dots: return "a volume cannot be named \".\" or \"..\"";
    case VolumeNameProblem::TooLong: return "a volume name can be at most 255 characters long";
    }
    return "the name cannot be used";
}

bool hasControlCharacter(std::string_view utf8)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const auto d = decode(utf8, i);
        if (!d || isControl(d->c))
            return true;
        i += d->n;
    }
    return false;
}

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto d = decode(text, i);
        if (!d) {
            out += '_';
            ++i;
            continue;
        }
        const char32_t c = d->c;
        if (isControl(c) || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029)
            out += '_';
        else
            out.append(text.substr(i, d->n));
        i += d->n;
    }
    return out;
}

} // namespace korvane::names
