#include "MapCommand.h"

namespace korvane::partmap {

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool control(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

} // namespace

MapCommand MapCommand::parse(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    MapCommand c;
    std::vector<std::string> all;
    std::vector<bool> quoted;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i]))
            ++i;
        if (i >= line.size())
            break;
        if (line[i] != '"') {
            std::size_t j = i;
            while (j < line.size() && !blank(line[j]))
                ++j;
            all.emplace_back(line.substr(i, j - i));
            quoted.push_back(false);
            i = j;
            continue;
        }
        std::string text;
        bool closed = false;
        for (++i; i < line.size(); ++i) {
            const char ch = line[i];
            if (ch == '"') {
                closed = true;
                ++i;
                break;
            }
            if (control(static_cast<unsigned char>(ch))) {
                c.malformed = "a quoted word holds a control character";
                return c;
            }
            if (ch == '\\') {
                if (i + 1 >= line.size() || (line[i + 1] != '"' && line[i + 1] != '\\')) {
                    c.malformed = "a backslash in a quoted word escapes only a double quote or a backslash";
                    return c;
                }
                ++i;
            }
            text += line[i];
        }
        if (!closed) {
            c.malformed = "a quoted word is not closed";
            return c;
        }
        if (i < line.size() && !blank(line[i])) {
            c.malformed = "a quoted word runs on past its closing quote";
            return c;
        }
        all.push_back(std::move(text));
        quoted.push_back(true);
    }
    if (all.empty())
        return c;
    c.letter = all[0].size() == 1 && !quoted[0] ? all[0][0] : '?';
    c.words.assign(all.begin() + 1, all.end());
    return c;
}

std::string quotedWord(std::string_view text)
{
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    out += '"';
    return out;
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
