#include "UnicodeName.h"

#include <array>
#include <cstdint>

namespace korvane::hfsplus {

namespace {

#include "DecompositionData.inc"

struct DecompositionTables {
    std::array<std::uint16_t, 65536> row {}; // 1 + index into kDecompositions, 0 for none
    std::array<std::uint8_t, 65536> combining {};
    DecompositionTables()
    {
        for (std::size_t i = 0; i < std::size(kDecompositions); ++i)
            row[kDecompositions[i][0]] = static_cast<std::uint16_t>(i + 1);
        for (const auto& c : kCombiningClasses)
            combining[c[0]] = static_cast<std::uint8_t>(c[1]);
    }
};

const DecompositionTables& tables()
{
    static const DecompositionTables t;
    return t;
}

} // namespace

std::u16string hfsDecompose(std::u16string_view in)
{
    const DecompositionTables& t = tables();
    std::u16string out;
    out.reserve(in.size());
    for (char16_t c : in) {
        if (c >= 0xAC00 && c <= 0xD7A3) {
            // Hangul syllables decompose by rule into their jamo.
            const unsigned s = c - 0xAC00u;
            out.push_back(static_cast<char16_t>(0x1100 + s / 588));
            out.push_back(static_cast<char16_t>(0x1161 + (s % 588) / 28));
            if (s % 28)
                out.push_back(static_cast<char16_t>(0x11A7 + s % 28));
        } else if (const std::uint16_t r = t.row[c]; r != 0) {
            for (int k = 1; k <= 4 && kDecompositions[r - 1][k] != 0; ++k)
                out.push_back(static_cast<char16_t>(kDecompositions[r - 1][k]));
        } else {
            out.push_back(c);
        }
    }
    // Canonical order: within each run of combining marks, a stable sort by class.
    for (std::size_t i = 1; i < out.size(); ++i) {
        std::size_t j = i;
        while (j > 0) {
            const std::uint8_t a = t.combining[out[j - 1]], b = t.combining[out[j]];
            if (b == 0 || a <= b)
                break;
            std::swap(out[j - 1], out[j]);
            --j;
        }
    }
    return out;
}

Status utf8ToUtf16(std::string_view in, std::u16string* out, std::size_t maxUnits)
{
    std::u16string result;
    for (std::size_t i = 0; i < in.size();) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return Status::failure("malformed UTF-8 in name \"" + std::string(in) + "\"");
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= in.size())
                return Status::failure("truncated UTF-8 in name \"" + std::string(in) + "\"");
            const unsigned char d = static_cast<unsigned char>(in[i + k]);
            if ((d & 0xC0) != 0x80)
                return Status::failure("malformed UTF-8 in name \"" + std::string(in) + "\"");
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return Status::failure("malformed UTF-8 in name \"" + std::string(in) + "\"");
        if (cp >= 0x10000) {
            cp -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    if (result.size() > maxUnits)
        return Status::failure("name \"" + std::string(in) + "\" is longer than " + std::to_string(maxUnits) +
                               " UTF-16 characters");
    *out = std::move(result);
    return Status::success();
}

std::string utf16ToUtf8(std::u16string_view in)
{
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        std::uint32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace korvane::hfsplus
