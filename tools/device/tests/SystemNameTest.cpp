#include "device/SystemName.h"

#include <gtest/gtest.h>

namespace korvane::device {
namespace {

struct NameCase {
    const char* text;
    bool valid;
    std::uint64_t disk;
    std::uint32_t partition;
    bool raw;
};

class SystemNameParse : public ::testing::TestWithParam<NameCase> {};

TEST_P(SystemNameParse, ReadsOrRejects)
{
    const NameCase& c = GetParam();
    auto name = SystemName::parse(c.text);
    ASSERT_EQ(name.has_value(), c.valid) << c.text;
    if (!c.valid)
        return;
    EXPECT_EQ(name->disk, c.disk);
    EXPECT_EQ(name->partition, c.partition);
    EXPECT_EQ(name->raw, c.raw);
}

INSTANTIATE_TEST_SUITE_P(Names, SystemNameParse,
                         ::testing::Values(NameCase{"disk5", true, 5, 0, false},
                                           NameCase{"disk5s2", true, 5, 2, false},
                                           NameCase{"/dev/disk5s2", true, 5, 2, false},
                                           NameCase{"/dev/rdisk5s2", true, 5, 2, true},
                                           NameCase{"rdisk12", true, 12, 0, true},
                                           NameCase{"disk0", true, 0, 0, false},
                                           NameCase{"disk18446744073709551615", true, UINT64_MAX, 0, false},
                                           NameCase{"disk4294967296s4294967295", true, 4294967296ull, 4294967295u, false},
                                           NameCase{"disk5s0", false}, NameCase{"disk5s4294967296", false},
                                           NameCase{"disk05", false}, NameCase{"disk5s02", false},
                                           NameCase{"disk", false}, NameCase{"disks2", false},
                                           NameCase{"disk5s", false}, NameCase{"disk5s2s1", false},
                                           NameCase{"disk5p2", false}, NameCase{"/dev/sda", false},
                                           NameCase{"/dev/loop0p2", false}, NameCase{"dev/disk5", false},
                                           NameCase{"/dev//disk5", false}, NameCase{"disk-5", false},
                                           NameCase{"disk5 ", false}, NameCase{"", false},
                                           NameCase{"disk99999999999999999999", false}));

TEST(MediaName, OneGrammarForEveryListedMedium)
{
    const struct {
        const char* text;
        bool valid;
        const char* whole;
        std::size_t slices;
    } cases[] = {
        {"disk5", true, "disk5", 0},         {"disk5s2", true, "disk5", 1},
        {"disk10s2s1", true, "disk10", 2},   {"disk0", true, "disk0", 0},
        {"disk1\n", false},                  {"disk1\r", false},
        {" disk1", false},                   {"disk1s2 ", false},
        {"/dev/disk1", false},               {"rdisk1", false},
        {"disk01", false},                   {"disk1s0", false},
        {"disk1s", false},                   {"disk1ss2", false},
        {"DISK1", false},                    {"disk1;rm", false},
        {"disk-1", false},                   {"", false},
    };
    for (const auto& c : cases) {
        const auto name = MediaName::parse(c.text);
        ASSERT_EQ(name.has_value(), c.valid) << c.text;
        if (!c.valid)
            continue;
        EXPECT_EQ(name->wholeDisk(), c.whole) << c.text;
        EXPECT_EQ(name->slices.size(), c.slices) << c.text;
        EXPECT_EQ(name->text(), c.text);
    }
    std::string nested = "disk1";
    for (int i = 0; i < 29; ++i)
        nested += "s1";
    EXPECT_TRUE(MediaName::parse(nested)) << nested.size(); // 63 characters
    EXPECT_FALSE(MediaName::parse(nested + "s1"));           // 65
}

TEST(SystemName, WritesTheSystemForms)
{
    EXPECT_EQ((SystemName{5, 0, false}.text()), "disk5");
    EXPECT_EQ((SystemName{5, 2, true}.text()), "disk5s2");
    EXPECT_EQ((SystemName{5, 2, true}.path()), "/dev/rdisk5s2");
    EXPECT_EQ((SystemName{5, 2, false}.path()), "/dev/disk5s2");
    EXPECT_EQ((SystemName{5, 2, true}.wholeDiskName().text()), "disk5");
}

} // namespace
} // namespace korvane::device
