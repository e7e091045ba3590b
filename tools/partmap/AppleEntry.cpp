#include "AppleEntry.h"

#include <algorithm>

namespace korvane::partmap {

namespace {

std::string getText(Bytes block, std::size_t offset)
{
    std::string out;
    for (std::size_t i = 0; i < AppleEntry::kTextBytes; ++i) {
        auto c = std::to_integer<char>(block[offset + i]);
        if (c == '\0')
            break;
        out += c;
    }
    return out;
}

void putText(MutableBytes block, std::size_t offset, const std::string& text)
{
    std::fill_n(block.begin() + static_cast<std::ptrdiff_t>(offset), AppleEntry::kTextBytes, std::byte {0});
    for (std::size_t i = 0; i < text.size() && i < AppleEntry::kTextBytes; ++i)
        block[offset + i] = static_cast<std::byte>(text[i]);
}

} // namespace

AppleEntry AppleEntry::decode(Bytes block)
{
    AppleEntry e;
    std::copy_n(block.begin(), kSize, e.raw.begin());
    e.mapBlockCount = getBE<std::uint32_t>(block, kMapBlockCount);
    e.start = getBE<std::uint32_t>(block, kStart);
    e.count = getBE<std::uint32_t>(block, kBlockCount);
    e.name = getText(block, kName);
    e.type = getText(block, kType);
    e.dataStart = getBE<std::uint32_t>(block, kDataStart);
    e.dataCount = getBE<std::uint32_t>(block, kDataCount);
    e.status = getBE<std::uint32_t>(block, kStatus);
    return e;
}

void AppleEntry::encode(MutableBytes block) const
{
    std::copy(raw.begin(), raw.end(), block.begin());
    putBE<std::uint16_t>(block, kSignature, kSignatureValue);
    putBE<std::uint32_t>(block, kMapBlockCount, mapBlockCount);
    putBE<std::uint32_t>(block, kStart, static_cast<std::uint32_t>(start));
    putBE<std::uint32_t>(block, kBlockCount, static_cast<std::uint32_t>(count));
    putText(block, kName, name);
    putText(block, kType, type);
    putBE<std::uint32_t>(block, kDataStart, dataStart);
    putBE<std::uint32_t>(block, kDataCount, dataCount);
    putBE<std::uint32_t>(block, kStatus, status);
}

} // namespace korvane::partmap
