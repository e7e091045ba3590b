#include "Guid.h"

#include <algorithm>
#include <random>

namespace korvane::partmap {

namespace {

// Text position of each stored byte: the first three groups are
// little-endian, so their bytes appear reversed in the text.
constexpr int kTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

Guid Guid::fromBytes(std::span<const std::byte> sixteen)
{
    Guid g;
    std::copy_n(sixteen.begin(), 16, g.bytes_.begin());
    return g;
}

std::optional<Guid> Guid::parse(std::string_view text)
{
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    std::array<std::byte, 16> inTextOrder {};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (text[pos] == '-')
            ++pos;
        int hi = hexValue(text[pos]);
        int lo = hexValue(text[pos + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        inTextOrder[i] = static_cast<std::byte>(hi * 16 + lo);
        pos += 2;
    }
    Guid g;
    for (std::size_t i = 0; i < 16; ++i)
        g.bytes_[static_cast<std::size_t>(kTextOrder[i])] = inTextOrder[i];
    return g;
}

Guid Guid::random()
{
    std::random_device source;
    Guid g;
    for (std::size_t i = 0; i < 16; i += 4) {
        unsigned v = source();
        for (std::size_t k = 0; k < 4; ++k)
            g.bytes_[i + k] = static_cast<std::byte>((v >> (8 * k)) & 0xFF);
    }
    // Version 4 in the high nibble of the third group (stored little-endian),
    // variant 10 in the first byte of the fourth group.
    g.bytes_[7] = (g.bytes_[7] & std::byte {0x0F}) | std::byte {0x40};
    g.bytes_[8] = (g.bytes_[8] & std::byte {0x3F}) | std::byte {0x80};
    return g;
}

void Guid::store(std::span<std::byte> sixteen) const
{
    std::copy(bytes_.begin(), bytes_.end(), sixteen.begin());
}

std::string Guid::toString() const
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        auto v = std::to_integer<unsigned>(bytes_[static_cast<std::size_t>(kTextOrder[i])]);
        out += digits[v >> 4];
        out += digits[v & 0xF];
    }
    return out;
}

bool Guid::isZero() const
{
    return std::all_of(bytes_.begin(), bytes_.end(), [](std::byte b) { return b == std::byte {0}; });
}

} // namespace korvane::partmap
