#include "SystemName.h"

namespace korvane::device {

namespace {

// Reads a decimal number without a leading zero (0 itself is allowed) from
// the front of text; nothing on an empty or overlong number.
std::optional<std::uint64_t> takeNumber(std::string_view& text)
{
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
        ++n;
    if (n == 0 || (n > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    text.remove_prefix(n);
    return value;
}

} // namespace

std::string SystemName::text() const
{
    std::string s = "disk" + std::to_string(disk);
    if (partition != 0)
        s += "s" + std::to_string(partition);
    return s;
}

std::string SystemName::path() const
{
    return (raw ? "/dev/r" : "/dev/") + text();
}

std::optional<SystemName> SystemName::parse(std::string_view text)
{
    SystemName name;
    if (text.starts_with("/dev/"))
        text.remove_prefix(5);
    if (text.starts_with("r")) {
        name.raw = true;
        text.remove_prefix(1);
    }
    if (!text.starts_with("disk"))
        return std::nullopt;
    text.remove_prefix(4);
    auto disk = takeNumber(text);
    if (!disk)
        return std::nullopt;
    name.disk = *disk;
    if (!text.empty()) {
        if (text[0] != 's')
            return std::nullopt;
        text.remove_prefix(1);
        auto part = takeNumber(text);
        if (!part || *part == 0 || *part > 0xFFFFFFFFu || !text.empty())
            return std::nullopt;
        name.partition = static_cast<std::uint32_t>(*part);
    }
    return name;
}

std::optional<MediaName> MediaName::parse(std::string_view text)
{
    if (text.size() > 64 || !text.starts_with("disk"))
        return std::nullopt;
    text.remove_prefix(4);
    MediaName name;
    const auto disk = takeNumber(text);
    if (!disk)
        return std::nullopt;
    name.disk = *disk;
    while (!text.empty()) {
        if (text[0] != 's')
            return std::nullopt;
        text.remove_prefix(1);
        const auto slice = takeNumber(text);
        if (!slice || *slice == 0 || *slice > 0xFFFFFFFFu)
            return std::nullopt;
        name.slices.push_back(static_cast<std::uint32_t>(*slice));
    }
    return name;
}

std::string MediaName::wholeDisk() const
{
    return "disk" + std::to_string(disk);
}

std::string MediaName::text() const
{
    std::string s = wholeDisk();
    for (const std::uint32_t slice : slices)
        s += "s" + std::to_string(slice);
    return s;
}

} // namespace korvane::device
