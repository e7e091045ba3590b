/*
 * Each comparison works field by field, and the first difference decides. Catalog and attribute
 * keys end up in one of two name comparisons, either plain code unit order or an order over folded
 * characters from a table built on first use. The functions taking raw keys decode both sides,
 * then pass the fields to the matching typed comparison, so both forms give the same order.
 */
#include "KeyOrder.h"

#include "RecordDecoder.h"

#include <array>

namespace korvane::hfsplus {

namespace {

#include "CaseFoldingData.inc"

// One folded value for every UTF-16 code unit. The constructor's steps depend on their order:
// identity first, then the case pairs, then the ignorables set to 0, and NUL last, since its
// identity value of 0 would make it look ignorable.
struct FoldTable {
    std::array<std::uint16_t, 65536> map {};
    FoldTable()
    {
        // The counter is wider than 16 bits, as a 16-bit one would wrap to 0 and never reach
        // 65536.
        for (std::size_t c = 0; c < map.size(); ++c)
            map[c] = static_cast<std::uint16_t>(c);
        for (const auto& pair : kFoldPairs)
            map[pair[0]] = pair[1];
        for (std::uint16_t c : kIgnorable)
            map[c] = 0;
        map[0] = 0xFFFF;
    }
};

const FoldTable& foldTable()
{
    static const FoldTable table;
    return table;
}

int sign(long long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Where one name is the start of the other, the shorter sorts first: "ab" comes before "abc".
// Units compare as unsigned 16-bit values, so surrogates sort below U+E000 and above.
int binaryCompare(std::u16string_view a, std::u16string_view b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return sign(static_cast<long long>(a.size()) - static_cast<long long>(b.size()));
}

} // namespace

std::uint16_t KeyOrder::fold(std::uint16_t c) { return foldTable().map[c]; }

int KeyOrder::compareNames(std::u16string_view a, std::u16string_view b, bool caseSensitive)
{
    if (caseSensitive)
        return binaryCompare(a, b);
    const auto& map = foldTable().map;
    std::size_t i = 0, j = 0;
    for (;;) {
        // The next character of each name that is not ignorable; 0 at its end.
        std::uint16_t ca = 0, cb = 0;
        while (ca == 0 && i < a.size())
            ca = map[a[i++]];
        while (cb == 0 && j < b.size())
            cb = map[b[j++]];
        // 0 now means the name has ended, and it is lower than any folded character. For "a" and
        // "ab" the first round matches, the second compares 0 with 'b' and gives -1. A name made
        // only of ignorable characters therefore equals an empty one.
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

int KeyOrder::compareCatalog(std::uint32_t parentA, std::u16string_view nameA, std::uint32_t parentB,
                             std::u16string_view nameB, bool caseSensitive)
{
    // The parent ID decides first, which keeps a folder's entries together. A thread record, keyed
    // by an empty name, sorts ahead of the named entries under the same ID.
    if (parentA != parentB)
        return parentA < parentB ? -1 : 1;
    return compareNames(nameA, nameB, caseSensitive);
}

int KeyOrder::compareExtents(std::uint32_t fileA, std::uint8_t forkA, std::uint32_t startA, std::uint32_t fileB,
                             std::uint8_t forkB, std::uint32_t startB)
{
    // Compared rather than subtracted, here and below, because the difference of two unsigned
    // 32-bit values may not fit an int: 0 and 0xFFFFFFFF would come out the wrong way round.
    if (fileA != fileB)
        return fileA < fileB ? -1 : 1;
    if (forkA != forkB)
        return forkA < forkB ? -1 : 1;
    if (startA != startB)
        return startA < startB ? -1 : 1;
    return 0;
}

int KeyOrder::compareAttributes(std::uint32_t fileA, std::u16string_view nameA, std::uint32_t startA,
                                std::uint32_t fileB, std::u16string_view nameB, std::uint32_t startB)
{
    if (fileA != fileB)
        return fileA < fileB ? -1 : 1;
    // Attribute names have no case-insensitive form here, so "A" and "a" are different keys on
    // every volume.
    if (int c = binaryCompare(nameA, nameB); c != 0)
        return c;
    if (startA != startB)
        return startA < startB ? -1 : 1;
    return 0;
}

// order is set only on success: if either key fails to decode, the caller's value is left
// untouched and must not be used.
Status KeyOrder::compareCatalogKeys(std::span<const std::byte> a, std::span<const std::byte> b, bool caseSensitive,
                                    int* order)
{
    CatalogKeyView ka, kb;
    if (Status s = RecordDecoder::catalogKey(a, &ka); !s)
        return s;
    if (Status s = RecordDecoder::catalogKey(b, &kb); !s)
        return s;
    *order = compareCatalog(ka.parentID, ka.name, kb.parentID, kb.name, caseSensitive);
    return Status::success();
}

Status KeyOrder::compareExtentKeys(std::span<const std::byte> a, std::span<const std::byte> b, int* order)
{
    ExtentKeyView ka, kb;
    if (Status s = RecordDecoder::extentKey(a, &ka); !s)
        return s;
    if (Status s = RecordDecoder::extentKey(b, &kb); !s)
        return s;
    *order = compareExtents(ka.fileID, ka.forkType, ka.startBlock, kb.fileID, kb.forkType, kb.startBlock);
    return Status::success();
}

Status KeyOrder::compareAttributeKeys(std::span<const std::byte> a, std::span<const std::byte> b, int* order)
{
    AttributeKeyView ka, kb;
    if (Status s = RecordDecoder::attributeKey(a, &ka); !s)
        return s;
    if (Status s = RecordDecoder::attributeKey(b, &kb); !s)
        return s;
    *order = compareAttributes(ka.fileID, ka.name, ka.startBlock, kb.fileID, kb.name, kb.startBlock);
    return Status::success();
}

} // namespace korvane::hfsplus
