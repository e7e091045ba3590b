// The volume-name rule and the printed form of names, on tables of cases.

#include "names/VolumeName.h"

#include <gtest/gtest.h>

#include <string>

using korvane::names::VolumeNameProblem;

namespace {

TEST(VolumeName, TheOneRuleOnATableOfNames)
{
    const std::string u255(255, 'a');
    std::string e255;  // 255 characters of two bytes each: 255 UTF-16 units
    for (int i = 0; i < 255; ++i)
        e255 += "\xC3\xA9";
    std::string clef127;  // 127 characters outside the BMP: 254 units, then one more
    for (int i = 0; i < 127; ++i)
        clef127 += "\xF0\x9D\x84\x9E";
    const struct {
        std::string name;
        VolumeNameProblem expected;
    } cases[] = {
        {"Macintosh HD", VolumeNameProblem::None},
        {"Demo HD 2", VolumeNameProblem::None},
        {"COMPLETED", VolumeNameProblem::None},  // a marker word is a name like any other
        {"Mapsmith,Error,Cannot Open", VolumeNameProblem::None},
        {"\xC3\xA9t\xC3\xA9", VolumeNameProblem::None},
        {"a/b", VolumeNameProblem::None},
        {"...", VolumeNameProblem::None},
        {".hidden", VolumeNameProblem::None},
        {u255, VolumeNameProblem::None},
        {e255, VolumeNameProblem::None},
        {clef127 + "a", VolumeNameProblem::None},
        {"", VolumeNameProblem::Empty},
        {"Vol\nADDPARTITIONCREATED", VolumeNameProblem::ControlCharacter},
        {"Vol\r", VolumeNameProblem::ControlCharacter},
        {std::string("a\0b", 3), VolumeNameProblem::ControlCharacter},
        {"tab\there", VolumeNameProblem::ControlCharacter},
        {"esc\x1b[2J", VolumeNameProblem::ControlCharacter},
        {"\x1f", VolumeNameProblem::ControlCharacter},
        {"del\x7f", VolumeNameProblem::ControlCharacter},
        {"a:b", VolumeNameProblem::Colon},
        {":", VolumeNameProblem::Colon},
        {".", VolumeNameProblem::Dots},
        {"..", VolumeNameProblem::Dots},
        {u255 + "a", VolumeNameProblem::TooLong},
        {e255 + "a", VolumeNameProblem::TooLong},
        {clef127 + "ab", VolumeNameProblem::TooLong},
        {"bad\xFF", VolumeNameProblem::NotUtf8},
        {"\xC0\xAF", VolumeNameProblem::NotUtf8},        // an overlong "/"
        {"\xED\xA0\x80", VolumeNameProblem::NotUtf8},    // a surrogate
        {"cut\xE2\x82", VolumeNameProblem::NotUtf8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(korvane::names::volumeNameProblem(c.name), c.expected) << c.name;
        EXPECT_EQ(std::string(korvane::names::describe(c.expected)).empty(), c.expected == VolumeNameProblem::None);
    }
}

TEST(VolumeName, ControlCharactersInAPartitionName)
{
    const struct {
        std::string name;
        bool control;
    } cases[] = {{"Partition", false}, {"Hidden HFS", false}, {"\xC3\xA9", false}, {"", false},
                 {"a\nb", true},       {"a\x03", true},         {"\x7f", true},      {"a\xFF", true}};
    for (const auto& c : cases)
        EXPECT_EQ(korvane::names::hasControlCharacter(c.name), c.control) << c.name;
}

TEST(VolumeName, PrintedNamesStayOnOneLine)
{
    const struct {
        std::string text, printed;
    } cases[] = {
        {"Demo HD", "Demo HD"},
        {"Vol\nADDPARTITIONCREATED", "Vol_ADDPARTITIONCREATED"},
        {"a\rb\tc\x7f", "a_b_c_"},
        {"\xC2\x85next", "_next"},              // NEL
        {"line\xE2\x80\xA8sep", "line_sep"},    // U+2028
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"bad\xFF\xFE", "bad__"},
        {"comma,stays", "comma,stays"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvane::names::printable(c.text), c.printed) << c.text;
}

} // namespace
