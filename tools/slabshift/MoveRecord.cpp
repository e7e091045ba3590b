#include "MoveRecord.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace korvane::slabshift {

namespace {

constexpr char kMagic[8] = {'K', 'V', 'S', 'L', 'A', 'B', 'R', '1'};
constexpr std::size_t kFields = 10; // after the magic, before the identity
constexpr std::size_t kChecksumAt = kSlotBytes - 8;

void put64(std::byte* at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<std::byte>(v >> (8 * i));
}

std::uint64_t get64(const std::byte* at)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= std::uint64_t(std::to_integer<unsigned>(at[i])) << (8 * i);
    return v;
}

std::uint64_t checksum(const std::byte* bytes, std::size_t n)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= std::to_integer<unsigned>(bytes[i]);
        h *= 1099511628211ull;
    }
    return h;
}

template <typename T> bool number(std::string_view text, T* value)
{
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0'))
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size() && *value >= 0;
}

} // namespace

std::vector<std::byte> encodeSlot(const MoveState& s)
{
    std::vector<std::byte> slot(kSlotBytes);
    std::memcpy(slot.data(), kMagic, 8);
    const std::uint64_t fields[kFields] = {s.sequence,
                                           s.offset,
                                           static_cast<std::uint64_t>(s.request.count),
                                           static_cast<std::uint64_t>(static_cast<std::uint32_t>(s.request.unitSize)),
                                           static_cast<std::uint64_t>(s.request.source),
                                           static_cast<std::uint64_t>(s.request.destination),
                                           static_cast<std::uint64_t>(s.done),
                                           static_cast<std::uint64_t>(s.journalUnits),
                                           s.journalArea,
                                           std::min<std::uint64_t>(s.identity.size(), kMaxIdentityBytes)};
    for (std::size_t i = 0; i < kFields; ++i)
        put64(slot.data() + 8 + 8 * i, fields[i]);
    std::memcpy(slot.data() + 8 + 8 * kFields, s.identity.data(), fields[kFields - 1]);
    put64(slot.data() + kChecksumAt, checksum(slot.data(), kChecksumAt));
    return slot;
}

std::optional<MoveState> decodeSlot(std::span<const std::byte> b)
{
    if (b.size() < kSlotBytes || std::memcmp(b.data(), kMagic, 8) != 0 ||
        get64(b.data() + kChecksumAt) != checksum(b.data(), kChecksumAt))
        return std::nullopt;
    std::uint64_t f[kFields];
    for (std::size_t i = 0; i < kFields; ++i)
        f[i] = get64(b.data() + 8 + 8 * i);
    if (f[9] > kMaxIdentityBytes || f[3] == 0 || f[3] > INT32_MAX || f[8] > 1)
        return std::nullopt;
    MoveState s;
    s.sequence = f[0];
    s.offset = f[1];
    s.request = MoveRequest{static_cast<std::int64_t>(f[2]), static_cast<std::int32_t>(f[3]),
                            static_cast<std::int64_t>(f[4]), static_cast<std::int64_t>(f[5])};
    s.done = static_cast<std::int64_t>(f[6]);
    s.journalUnits = static_cast<std::int64_t>(f[7]);
    s.journalArea = static_cast<std::uint32_t>(f[8]);
    s.identity.assign(reinterpret_cast<const char*>(b.data() + 8 + 8 * kFields), f[9]);
    if (s.request.count < 0 || s.request.source < 0 || s.request.destination < 0 || s.done < 0 ||
        s.journalUnits < 0 || s.done > s.request.count || s.journalUnits > s.request.count - s.done)
        return std::nullopt;
    return s;
}

std::string RecordName::text() const
{
    return diskKey + "-" + std::to_string(offset) + "-" + std::to_string(request.count) + "-" +
           std::to_string(request.unitSize) + "-" + std::to_string(request.source) + "-" +
           std::to_string(request.destination) + (done ? ".done" : ".move");
}

std::optional<RecordName> RecordName::parse(std::string_view text)
{
    RecordName n;
    if (text.size() > 5 && text.substr(text.size() - 5) == ".done")
        n.done = true;
    else if (!(text.size() > 5 && text.substr(text.size() - 5) == ".move"))
        return std::nullopt;
    text.remove_suffix(5);
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t dash = text.find('-', at);
        parts.push_back(text.substr(at, dash == std::string_view::npos ? std::string_view::npos : dash - at));
        if (dash == std::string_view::npos)
            break;
        at = dash + 1;
    }
    if (parts.size() != 6 || parts[0].size() != 16 ||
        !std::all_of(parts[0].begin(), parts[0].end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;
    n.diskKey = std::string(parts[0]);
    std::int64_t unit = 0;
    if (!number(parts[1], &n.offset) || !number(parts[2], &n.request.count) || !number(parts[3], &unit) ||
        !number(parts[4], &n.request.source) || !number(parts[5], &n.request.destination) || unit <= 0 ||
        unit > INT32_MAX)
        return std::nullopt;
    n.request.unitSize = static_cast<std::int32_t>(unit);
    return n;
}

bool runsOverlap(std::uint64_t offsetA, const MoveRequest& a, std::uint64_t offsetB, const MoveRequest& b)
{
    // The bytes either run of a move covers, as one span from the lower
    // start to the higher end (what lies between is touched as well when
    // the runs overlap, and a wider span only refuses more).
    // (Both moves were checked to end within 64-bit byte offsets.)
    auto span = [](std::uint64_t offset, const MoveRequest& r) {
        const auto unit = static_cast<std::uint64_t>(r.unitSize);
        const std::uint64_t first = offset + unit * static_cast<std::uint64_t>(std::min(r.source, r.destination));
        const std::uint64_t end =
            offset + unit * (static_cast<std::uint64_t>(std::max(r.source, r.destination)) +
                             static_cast<std::uint64_t>(r.count));
        return std::pair{first, end};
    };
    const auto [a0, a1] = span(offsetA, a);
    const auto [b0, b1] = span(offsetB, b);
    return a0 < b1 && b0 < a1;
}

} // namespace korvane::slabshift
