#include "GptEntry.h"

#include <algorithm>

namespace korvane::partmap {

GptEntry GptEntry::decode(Bytes entry, std::uint32_t slot)
{
    GptEntry e;
    e.slot = slot;
    e.type = Guid::fromBytes(entry.subspan(kTypeGuid, 16));
    e.unique = Guid::fromBytes(entry.subspan(kUniqueGuid, 16));
    e.firstLba = getLE<std::uint64_t>(entry, kFirstLba);
    e.lastLba = getLE<std::uint64_t>(entry, kLastLba);
    e.attributes = getLE<std::uint64_t>(entry, kAttributes);
    for (std::size_t i = 0; i < kNameUnits; ++i) {
        auto unit = getLE<std::uint16_t>(entry, kName + 2 * i);
        if (unit == 0)
            break;
        e.name += static_cast<char16_t>(unit);
    }
    if (entry.size() > kSize)
        e.tail.assign(entry.begin() + kSize, entry.end());
    return e;
}

void GptEntry::encode(MutableBytes entry) const
{
    std::fill(entry.begin(), entry.end(), std::byte {0});
    type.store(entry.subspan(kTypeGuid, 16));
    unique.store(entry.subspan(kUniqueGuid, 16));
    putLE<std::uint64_t>(entry, kFirstLba, firstLba);
    putLE<std::uint64_t>(entry, kLastLba, lastLba);
    putLE<std::uint64_t>(entry, kAttributes, attributes);
    for (std::size_t i = 0; i < name.size() && i < kNameUnits; ++i)
        putLE<std::uint16_t>(entry, kName + 2 * i, static_cast<std::uint16_t>(name[i]));
    if (entry.size() > kSize)
        std::copy_n(tail.begin(), std::min(tail.size(), entry.size() - kSize), entry.begin() + kSize);
}

std::string utf16ToUtf8(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text)
{
    // Bytes that are not valid UTF-8 become U+FFFD.
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        char32_t c = 0xFFFD;
        std::size_t n = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            n = 3;
        } else if ((b & 0xF8) == 0xF0) {
            n = 4;
        }
        if (n > 1) {
            bool ok = i + n <= text.size();
            char32_t v = b & (0x7F >> n);
            for (std::size_t k = 1; ok && k < n; ++k) {
                auto cb = static_cast<unsigned char>(text[i + k]);
                ok = (cb & 0xC0) == 0x80;
                v = (v << 6) | (cb & 0x3F);
            }
            if (ok && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF))
                c = v;
            else
                n = 1;
        }
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += n;
    }
    return out;
}

} // namespace korvane::partmap
