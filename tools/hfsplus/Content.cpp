#include "Content.h"

#include <algorithm>
#include <cstring>

namespace korvane::hfsplus {

std::uint64_t Content::mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

Content Content::bytes(std::vector<std::byte> data)
{
    Content c;
    c.size_ = data.size();
    c.data_ = std::make_shared<const std::vector<std::byte>>(std::move(data));
    return c;
}

Content Content::text(std::string_view text)
{
    std::vector<std::byte> data(text.size());
    std::memcpy(data.data(), text.data(), text.size());
    return bytes(std::move(data));
}

Content Content::pattern(std::uint64_t size, std::uint64_t seed)
{
    Content c;
    c.size_ = size;
    c.seed_ = Content::mix(seed);
    return c;
}

void Content::read(std::uint64_t offset, std::span<std::byte> out) const
{
    std::fill(out.begin(), out.end(), std::byte(0));
    if (offset >= size_)
        return;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
    if (data_) {
        std::memcpy(out.data(), data_->data() + offset, n);
        return;
    }
    // Word w of the stream is Content::mix(seed + w), stored little-endian.
    std::size_t i = 0;
    while (i < n) {
        const std::uint64_t pos = offset + i;
        const std::uint64_t word = Content::mix(seed_ + pos / 8);
        const std::size_t within = static_cast<std::size_t>(pos % 8);
        const std::size_t take = std::min<std::size_t>(8 - within, n - i);
        for (std::size_t k = 0; k < take; ++k)
            out[i + k] = std::byte((word >> (8 * (within + k))) & 0xff);
        i += take;
    }
}

} // namespace korvane::hfsplus
