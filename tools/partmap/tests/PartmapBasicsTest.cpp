#include "partmap/Crc32.h"
#include "partmap/Guid.h"
#include "partmap/MapCommand.h"
#include "partmap/TextRules.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvane::partmap;

TEST(Crc32, MatchesTheStandardCheckValue)
{
    const char* text = "123456789";
    EXPECT_EQ(crc32(std::as_bytes(std::span(text, std::strlen(text)))), 0xCBF43926u);
    EXPECT_EQ(crc32({}), 0u);
}

TEST(Guid, StoresTheFirstThreeGroupsLittleEndian)
{
    auto g = Guid::parse("48465300-0000-11aa-AA11-00306543ECAC");
    ASSERT_TRUE(g);
    std::array<std::byte, 16> stored {};
    g->store(stored);
    const std::uint8_t expected[16] = {0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11,
                                       0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(std::to_integer<std::uint8_t>(stored[i]), expected[i]) << i;
    EXPECT_EQ(g->toString(), "48465300-0000-11AA-AA11-00306543ECAC");
    EXPECT_EQ(Guid::fromBytes(stored), *g);
}

TEST(Guid, RejectsMalformedText)
{
    for (const char* bad : {"", "48465300-0000-11AA-AA11-00306543ECA", "48465300x0000-11AA-AA11-00306543ECAC",
                            "4846530G-0000-11AA-AA11-00306543ECAC", "48465300-0000-11AA-AA11-00306543ECAC0"})
        EXPECT_FALSE(Guid::parse(bad)) << bad;
}

TEST(Guid, RandomGuidsAreVersionFourAndDiffer)
{
    Guid a = Guid::random();
    Guid b = Guid::random();
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.isZero());
    EXPECT_EQ(a.toString()[14], '4');
    EXPECT_NE(std::string("89AB").find(a.toString()[19]), std::string::npos);
}

TEST(ListingField, ReplacesWhatCouldShiftFieldsOrStartALine)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"Macintosh HD", "Macintosh HD"},
        {"a,b", "a_b"},
        {"x\rMapsmith,Partition,Finished", "x_Mapsmith_Partition_Finished"},
        {std::string("n\0ul", 4), "n_ul"},
        {"tab\there\n", "tab_here_"},
        {"del\x7f", "del_"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},                 // é stays
        {"next\xc2\x85line", "next_line"},              // U+0085
        {"sep\xe2\x80\xa8x", "sep_x"},                  // U+2028
        {"bad\xff\xfe", "bad__"},                       // not UTF-8
        {"over\xc0\xac", "over__"},                     // overlong comma
        {"cut\xe2\x80", "cut__"},                       // truncated sequence
        {"\xf0\x9f\x92\xbe disk", "\xf0\x9f\x92\xbe disk"}, // four-byte form stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(listingField(c.in), c.out) << c.in;
}

TEST(MapCommand, SplitsWordsAndKeepsAnEmptyType)
{
    MapCommand c = MapCommand::parse("C 40 1000 Partition \r\n");
    EXPECT_EQ(c.letter, 'C');
    ASSERT_EQ(c.words.size(), 3u);
    EXPECT_EQ(c.word(2), "Partition");
    EXPECT_EQ(c.word(3), "");
    EXPECT_EQ(c.number(0), 40u);
    EXPECT_EQ(c.number(1), 1000u);

    MapCommand full = MapCommand::parse("C 4294967296000 8 Hidden hide");
    EXPECT_EQ(full.number(0), 4294967296000u);
    EXPECT_EQ(full.word(3), "hide");
}

TEST(MapCommand, NumbersAreWholeDecimalsOnly)
{
    struct Case {
        const char* word;
        bool ok;
        std::uint64_t value;
    } cases[] = {{"0", true, 0},          {"18446744073709551615", true, UINT64_MAX},
                 {"18446744073709551616", false, 0}, {"-1", false, 0}, {"1e3", false, 0},
                 {"12.5", false, 0},      {"0x10", false, 0},         {"1,000", false, 0}};
    for (const auto& c : cases) {
        MapCommand m = MapCommand::parse(std::string("s ") + c.word + " 0 0 0");
        auto n = m.number(0);
        EXPECT_EQ(n.has_value(), c.ok) << c.word;
        if (c.ok && n) {
            EXPECT_EQ(*n, c.value) << c.word;
        }
    }
    EXPECT_EQ(MapCommand::parse("   ").letter, 0);
    EXPECT_EQ(MapCommand::parse("pq 0 0 0 0").letter, '?');
}
