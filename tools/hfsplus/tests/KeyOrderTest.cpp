// Catalog name order: case folding, ignorable characters and NUL on HFS Plus,
// code unit order on HFSX; and the key orders of the other trees.
#include "hfsplus/KeyOrder.h"
#include "hfsplus/UnicodeName.h"

#include <gtest/gtest.h>

using korvane::hfsplus::KeyOrder;

namespace {

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

struct NameCase {
    std::u16string a, b;
    bool caseSensitive;
    int expected;
};

} // namespace

TEST(KeyOrder, Names)
{
    const NameCase cases[] = {
        {u"abc", u"abd", false, -1},
        {u"ABC", u"abc", false, 0},
        {u"ABC", u"abc", true, -1},        // binary: 'A' < 'a'
        {u"b", u"A", false, 1},            // folded: 'b' > 'a'
        {u"b", u"A", true, 1},
        {u"Zebra", u"apple", true, -1},    // binary puts upper case first
        {u"Zebra", u"apple", false, 1},
        {u"", u"a", false, -1},
        {u"ab", u"abc", false, -1},
        {u"a\u200Cb", u"ab", false, 0},    // zero width non-joiner is ignored
        {u"a\uFEFFb", u"ab", false, 0},    // so is the byte order mark
        {u"a\u200Cb", u"ab", true, 1},     // but not on HFSX
        {std::u16string(4, u'\0') + u"HFS+ Private Data", u"zzz", false, 1}, // NUL sorts after everything
        {std::u16string(1, u'\0'), u"\uFFFE", false, 1},
        {u"\u03A9", u"\u03C9", false, 0},  // Greek capital and small omega
        {u"\u0416", u"\u0436", false, 0},  // Cyrillic zhe
        {u"\u0531", u"\u0561", false, 0},  // Armenian ayb
        {u"\u10A0", u"\u10D0", false, 0},  // Georgian an
        {u"\uFF21", u"\uFF41", false, 0},  // full-width A
        {u"\u00C9", u"\u00E9", false, 0},  // Latin-1 E acute
        {u"\u0100", u"\u0101", false, 0},  // Latin Extended-A A macron
        {u"\u1E00", u"\u1E01", false, -1}, // Latin Extended Additional is not folded
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(sign(KeyOrder::compareNames(c.a, c.b, c.caseSensitive)), c.expected)
            << korvane::hfsplus::utf16ToUtf8(c.a) << " vs " << korvane::hfsplus::utf16ToUtf8(c.b)
            << (c.caseSensitive ? " (HFSX)" : "");
        EXPECT_EQ(sign(KeyOrder::compareNames(c.b, c.a, c.caseSensitive)), -c.expected) << "not antisymmetric";
    }
}

TEST(KeyOrder, CatalogKeysCompareParentFirst)
{
    EXPECT_LT(KeyOrder::compareCatalog(2, u"zzz", 3, u"", false), 0);
    EXPECT_GT(KeyOrder::compareCatalog(17, u"a", 16, u"b", false), 0);
    EXPECT_LT(KeyOrder::compareCatalog(16, u"", 16, u"a", false), 0); // the thread record comes first
    EXPECT_LT(KeyOrder::compareCatalog(0x7FFFFFFF, u"a", 0x80000000u, u"a", false), 0); // unsigned
}

TEST(KeyOrder, ExtentAndAttributeKeys)
{
    EXPECT_LT(KeyOrder::compareExtents(5, 0xFF, 0, 6, 0, 0), 0);       // file first
    EXPECT_LT(KeyOrder::compareExtents(5, 0x00, 900, 5, 0xFF, 0), 0);  // then data before resource
    EXPECT_LT(KeyOrder::compareExtents(5, 0x00, 8, 5, 0x00, 16), 0);   // then start block
    EXPECT_EQ(KeyOrder::compareExtents(5, 0x00, 8, 5, 0x00, 8), 0);
    EXPECT_LT(KeyOrder::compareAttributes(20, u"b", 0, 21, u"a", 0), 0);
    EXPECT_LT(KeyOrder::compareAttributes(20, u"B", 0, 20, u"a", 0), 0); // binary names
    EXPECT_LT(KeyOrder::compareAttributes(20, u"a", 0, 20, u"a", 8), 0);
}

TEST(UnicodeName, RejectsMalformedUtf8AndLongNames)
{
    std::u16string out;
    const std::string bad[] = {"\xC3", "\xC3\x28", "\xE2\x82", "\xF0\x9F\x98", "\xC0\xAF", "\xED\xA0\x80", "\xFF",
                               "\xF4\x90\x80\x80"};
    for (const std::string& s : bad)
        EXPECT_FALSE(korvane::hfsplus::utf8ToUtf16(s, &out)) << "accepted a malformed sequence";
    ASSERT_TRUE(korvane::hfsplus::utf8ToUtf16("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", &out));
    EXPECT_EQ(out, u"\u00E9t\u00E9 \U0001F600");
    EXPECT_EQ(korvane::hfsplus::utf16ToUtf8(out), "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_TRUE(korvane::hfsplus::utf8ToUtf16(std::string(255, 'a'), &out));
    EXPECT_FALSE(korvane::hfsplus::utf8ToUtf16(std::string(256, 'a'), &out));
}

TEST(UnicodeName, DecomposesAsHfsPlusStoresNames)
{
    struct Case {
        std::u16string in, out;
    };
    const Case cases[] = {
        {u"plain", u"plain"},
        {u"caf\u00E9", u"cafe\u0301"},
        {u"\u00C5ngstr\u00F6m", u"A\u030Angstro\u0308m"},
        {u"\u1EC7", u"e\u0323\u0302"},                 // two marks, in canonical order
        {u"a\u0301\u0323", u"a\u0323\u0301"},         // reordered: dot below (220) before acute (230)
        {u"\uD55C", u"\u1112\u1161\u11AB"},           // Hangul syllable to jamo
        {u"\uAC00", u"\u1100\u1161"},                  // no trailing consonant
        {u"\u2126", u"\u2126"},                         // ohm sign: in the range left alone
        {u"\uF900", u"\uF900"},                         // CJK compatibility: left alone
        {u"\u212B", u"\u212B"},                         // angstrom sign: left alone too
        {u"\u01D5", u"U\u0308\u0304"},                 // decomposed all the way down
        {u"\U0001F600", u"\U0001F600"},                 // outside the plane: as it is
    };
    for (const Case& c : cases)
        EXPECT_EQ(korvane::hfsplus::hfsDecompose(c.in), c.out) << korvane::hfsplus::utf16ToUtf8(c.in);
}
