// The GUID partition table header, little-endian, at block 1 (primary) and at
// the last block of the device (backup).
#pragma once

#include "Endian.h"
#include "Guid.h"

#include <cstdint>

namespace korvane::partmap {

struct GptHeader {
    // Byte offsets of the fields.
    static constexpr std::size_t kSignature = 0;          // u64 "EFI PART"
    static constexpr std::size_t kRevision = 8;           // u32 0x00010000
    static constexpr std::size_t kHeaderSize = 12;        // u32 92
    static constexpr std::size_t kHeaderCrc = 16;         // u32 over kHeaderSize bytes, this field 0
    static constexpr std::size_t kReserved = 20;          // u32 0
    static constexpr std::size_t kMyLba = 24;             // u64
    static constexpr std::size_t kAlternateLba = 32;      // u64
    static constexpr std::size_t kFirstUsableLba = 40;    // u64
    static constexpr std::size_t kLastUsableLba = 48;     // u64 (inclusive)
    static constexpr std::size_t kDiskGuid = 56;          // 16 bytes
    static constexpr std::size_t kEntryLba = 72;          // u64
    static constexpr std::size_t kEntryCount = 80;        // u32
    static constexpr std::size_t kEntrySize = 84;         // u32
    static constexpr std::size_t kEntryArrayCrc = 88;     // u32
    static constexpr std::size_t kSize = 92;

    static constexpr std::uint64_t kSignatureValue = 0x5452415020494645ull; // "EFI PART"
    static constexpr std::uint32_t kRevisionValue = 0x00010000u;

    std::uint32_t revision = kRevisionValue;
    std::uint32_t headerSize = kSize;
    std::uint64_t myLba = 0;
    std::uint64_t alternateLba = 0;
    std::uint64_t firstUsableLba = 0;
    std::uint64_t lastUsableLba = 0;
    Guid diskGuid;
    std::uint64_t entryLba = 0;
    std::uint32_t entryCount = 0;
    std::uint32_t entrySize = 0;
    std::uint32_t entryArrayCrc = 0;

    // True when block holds the signature and a header whose size and CRC are right.
    static bool valid(Bytes block);
    static GptHeader decode(Bytes block);
    // Writes the header into the start of block (which must be zeroed past
    // kSize) and fills in its CRC.
    void encode(MutableBytes block) const;
};

static_assert(GptHeader::kDiskGuid + 16 == GptHeader::kEntryLba);
static_assert(GptHeader::kEntryArrayCrc + 4 == GptHeader::kSize);
static_assert(GptHeader::kSize == 92);

} // namespace korvane::partmap
