// One entry of the GUID partition entry array, little-endian. Entries may be
// larger than 128 bytes; the bytes past the standard fields are kept as they
// were read.
#pragma once

#include "Endian.h"
#include "Guid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::partmap {

struct GptEntry {
    static constexpr std::size_t kTypeGuid = 0;    // 16 bytes; all zero for an unused entry
    static constexpr std::size_t kUniqueGuid = 16; // 16 bytes
    static constexpr std::size_t kFirstLba = 32;   // u64
    static constexpr std::size_t kLastLba = 40;    // u64 (inclusive)
    static constexpr std::size_t kAttributes = 48; // u64
    static constexpr std::size_t kName = 56;       // 36 UTF-16LE code units
    static constexpr std::size_t kNameUnits = 36;
    static constexpr std::size_t kSize = 128;

    std::uint32_t slot = 0; // index in the array; the partition number is slot + 1
    Guid type;
    Guid unique;
    std::uint64_t firstLba = 0;
    std::uint64_t lastLba = 0;
    std::uint64_t attributes = 0;
    std::u16string name;
    std::vector<std::byte> tail; // entry bytes past kSize

    bool used() const { return !type.isZero(); }
    std::uint64_t length() const { return lastLba >= firstLba ? lastLba - firstLba + 1 : 0; }

    static GptEntry decode(Bytes entry, std::uint32_t slot);
    // entry is the entry's whole size (kSize plus the tail).
    void encode(MutableBytes entry) const;
};

static_assert(GptEntry::kName + 2 * GptEntry::kNameUnits == GptEntry::kSize);
static_assert(GptEntry::kAttributes + 8 == GptEntry::kName);

// UTF-16 name to UTF-8 and back. Unpaired surrogates decode as U+FFFD.
std::string utf16ToUtf8(const std::u16string& text);
std::u16string utf8ToUtf16(std::string_view text);

} // namespace korvane::partmap
