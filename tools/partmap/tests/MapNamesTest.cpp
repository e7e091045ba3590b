// Partition names through the built map tools on image files: every kind of
// name a user may give (blanks at either end and inside, quotes, backslashes,
// shell and marker text, commas, colons, letters beyond ASCII, the longest
// each scheme holds) written in the quoted form, kept through the edits the
// repartition window makes of an entry (hide, reveal, resize, shift: each a
// delete and a create of the entry again) and read back by sgdisk and parted.
// Malformed quoting is refused and nothing is written.
#include "ToolShell.h"

#include "partmap/MapCommand.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

using namespace korvane::partmap;
using namespace korvane::partmap::scripted;

namespace {

struct Scheme {
    const char* tool;
    const char* hfs;
    const char* hidden;
    const char* label; // parted's name of the scheme
};

const Scheme kGpt {"Tablewright", "hfs", "hide", "gpt"};
const Scheme kApple {"Mapwright", "Apple_HFS", "Hidden_HFS", "mac"};

// One listing row: number, type, name, start, length (the name may hold commas).
struct Row {
    std::string number, type, name;
    std::uint64_t start = 0, length = 0;
};

std::vector<Row> listing(const std::string& output)
{
    std::vector<Row> rows;
    const std::string prefix = "Mapsmith,Partition,";
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        if (line.rfind(prefix, 0) != 0 || line == prefix + "Start" || line == prefix + "Finished")
            continue;
        const std::string body = line.substr(prefix.size());
        const std::size_t c1 = body.find(','), c2 = body.find(',', c1 + 1);
        const std::size_t l2 = body.rfind(','), l1 = body.rfind(',', l2 - 1);
        if (c1 == std::string::npos || c2 == std::string::npos || l1 == std::string::npos || l1 < c2)
            continue;
        rows.push_back({body.substr(0, c1), body.substr(c1 + 1, c2 - c1 - 1), body.substr(c2 + 1, l1 - c2 - 1),
                        std::stoull(body.substr(l1 + 1, l2 - l1 - 1)), std::stoull(body.substr(l2 + 1))});
    }
    return rows;
}

// The tool's own row of the entry that starts at start.
std::optional<Row> rowAt(const Scheme& s, const std::string& img, std::uint64_t start)
{
    auto r = runTool(s.tool, img, "p 0 0 0 0\nq 0 0 0 0\n");
    for (const Row& row : listing(r.output))
        if (row.start == start && !row.type.empty() && row.type != "Apple_Free")
            return row;
    return std::nullopt;
}

bool astral(const std::string& utf8)
{
    for (unsigned char c : utf8)
        if ((c & 0xF8) == 0xF0)
            return true;
    return false;
}

std::string between(const std::string& text, const std::string& before, const std::string& after)
{
    const std::size_t a = text.find(before);
    if (a == std::string::npos)
        return "<none>";
    const std::size_t from = a + before.size();
    const std::size_t b = text.find(after, from);
    return b == std::string::npos ? "<none>" : text.substr(from, b - from);
}

// What the outside tools read as the name of the entry at start, number n.
std::string oracleName(const Scheme& s, const std::string& img, const std::string& number, std::uint64_t start)
{
    if (&s == &kGpt)
        return between(sh("timeout 20 sgdisk -i " + number + " " + img).output, "Partition name: '", "'\n");
    // parted's machine form: "n:start:end:size:fs:name:flags;" with ":" and
    // "\" in a name escaped by a backslash.
    const std::string out = sh("timeout 20 parted -s -m " + img + " unit s print").output;
    const std::string head = number + ":" + std::to_string(start) + "s:";
    const std::size_t at = out.find("\n" + head);
    if (at == std::string::npos)
        return "<none>";
    const std::size_t eol = out.find(";\n", at + 1);
    std::string line = out.substr(at + 1, eol - at - 1);
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size())
            fields.back() += line[++i];
        else if (line[i] == ':')
            fields.emplace_back();
        else
            fields.back() += line[i];
    }
    return fields.size() >= 6 ? fields[5] : "<none>";
}

void needOracles()
{
    for (const char* tool : {"sgdisk", "parted", "timeout"})
        if (!have(tool))
            GTEST_SKIP() << tool << " is not installed";
}

// Names a user may give, each within both schemes' limits unless said.
struct Name {
    std::string text;
    bool gptOnly = false; // more than the 31 bytes of an Apple map entry
};

const std::vector<Name>& names()
{
    static const std::vector<Name> all = {
        {"Demo HD"},
        {" leading and trailing "},
        {"two  blanks"},
        {"quote \" inside"},
        {"\"all quoted\""},
        {"back\\slash \\\" \\\\"},
        {"semi;colon:colon"},
        {"a,b,,c"},
        {"$(reboot) `id` 'x'"},
        {"COMPLETED"},
        {"\" hfs\" q 0 0 0 0"},
        {"Ünïcödé Volume"},
        {"日本語のディスク"},
        {"🎉 party"},
        {"1234567890123456789012345678901"}, // 31 bytes: the most an Apple map entry holds
        {"éééééééééééééééééééééééééééééééééééé", true}, // 36 UTF-16 units, 72 bytes
        {"🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉", true},       // 36 UTF-16 units as 18 pairs
    };
    return all;
}

void roundTrip(const Scheme& s)
{
    needOracles();
    ScratchDir dir;
    int made = 0;
    for (const Name& n : names()) {
        if (n.gptOnly && &s == &kApple)
            continue;
        SCOPED_TRACE(n.text);
        const std::string img = dir.image("names" + std::to_string(++made) + ".img", 8);
        const std::string q = quotedWord(n.text);
        struct Edit {
            const char* what;
            std::uint64_t start, length;
            const char* type;
        } edits[] = {
            {"create", 2048, 4096, s.hfs},  {"hide", 2048, 4096, s.hidden}, {"reveal", 2048, 4096, s.hfs},
            {"resize", 2048, 2048, s.hfs},  {"shift", 8192, 2048, s.hfs},
        };
        std::uint64_t at = 0;
        for (const Edit& e : edits) {
            SCOPED_TRACE(e.what);
            std::string script;
            if (at != 0) {
                const auto old = rowAt(s, img, at);
                ASSERT_TRUE(old.has_value());
                script += "d " + old->number + " 0 0 0\n";
            } else {
                script += "i 0 0 0 0\n";
            }
            script += "C " + std::to_string(e.start) + " " + std::to_string(e.length) + " " + q + " " + e.type +
                "\nq 0 0 0 0\n";
            const auto r = runTool(s.tool, img, script);
            ASSERT_EQ(r.status, 0) << r.output;
            ASSERT_FALSE(r.contains("Mapsmith,Error")) << r.output;
            at = e.start;
            const auto row = rowAt(s, img, at);
            ASSERT_TRUE(row.has_value());
            EXPECT_EQ(row->name, n.text);
            EXPECT_EQ(row->length, e.length);
            // sgdisk shows characters past the first plane wrongly: those
            // names are compared by the tool's listing alone.
            if (!(&s == &kGpt && astral(n.text))) {
                EXPECT_EQ(oracleName(s, img, row->number, at), n.text);
            }
        }
        if (&s == &kGpt) {
            EXPECT_TRUE(sh("timeout 20 sgdisk -v " + img).contains("No problems found"));
        }
    }
}

} // namespace

TEST(MapNames, EveryNameSurvivesEveryEditOnAGuidTable) { roundTrip(kGpt); }

TEST(MapNames, EveryNameSurvivesEveryEditOnAnAppleMap) { roundTrip(kApple); }

TEST(MapNames, QuotingThatDoesNotCloseOrEscapesOtherwiseIsRefusedAndNothingIsWritten)
{
    ScratchDir dir;
    const std::string img = dir.image("bad.img", 8);
    std::ifstream before(img, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(before)), {});
    for (const char* line : {"C 2048 4096 \"open hfs", "C 2048 4096 \"a\\nb\" hfs", "C 2048 4096 \"ab\"cd hfs",
                             "C 2048 4096 \"tab\there\" hfs", "C 2048 4096 \"x\\\" hfs"}) {
        SCOPED_TRACE(line);
        const auto r = runTool("Tablewright", img, std::string(line) + "\nq 0 0 0 0\n");
        EXPECT_TRUE(r.contains("Mapsmith,Error,The command line was refused")) << r.output;
        EXPECT_TRUE(r.contains("Mapsmith,Error,Nothing was written")) << r.output;
        std::ifstream after(img, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), original);
    }
}

TEST(MapNames, AQuotedWordIsReadBackAsItsText)
{
    const struct {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"C 1 2 \"a b\" hfs", {"1", "2", "a b", "hfs"}},
        {"C 1 2 \"\" hfs", {"1", "2", "", "hfs"}},
        {"C 1 2 \"q\\\"\\\\\" ", {"1", "2", "q\"\\"}},
        {"C 1 2 plain\"word hfs", {"1", "2", "plain\"word", "hfs"}},
    };
    for (const auto& c : cases) {
        const MapCommand m = MapCommand::parse(c.line);
        EXPECT_TRUE(m.malformed.empty()) << c.line << ": " << m.malformed;
        EXPECT_EQ(m.letter, 'C');
        EXPECT_EQ(m.words, c.words) << c.line;
    }
    for (const Name& n : names())
        EXPECT_EQ(MapCommand::parse("C 1 2 " + quotedWord(n.text) + " hfs").word(2), n.text);
    // A quoted letter is no command.
    EXPECT_EQ(MapCommand::parse("\"q\" 0 0 0 0").letter, '?');
}
