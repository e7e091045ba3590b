#include "MapCommand.h"

namespace korvane::partmap {

MapCommand MapCommand::parse(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    std::vector<std::string> all;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n' || line[i] == '\r'))
            ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\n' && line[j] != '\r')
            ++j;
        if (j > i)
            all.emplace_back(line.substr(i, j - i));
        i = j;
    }
    MapCommand c;
    if (all.empty())
        return c;
    c.letter = all[0].size() == 1 ? all[0][0] : '?';
    c.words.assign(all.begin() + 1, all.end());
    return c;
}

std::optional<std::uint64_t> MapCommand::number(std::size_t i) const
{
    if (i >= words.size() || words[i].empty() || words[i].size() > 20)
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : words[i]) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

} // namespace korvane::partmap
