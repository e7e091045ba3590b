// The journal info block and the journal header (Apple TN1150). The journal
// info block is big-endian like the rest of the volume; the journal header is
// written in the byte order of the machine that wrote it, which its endian
// field tells (Mac OS X on Intel writes it little-endian).
#pragma once

#include "BigEndian.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane::hfsplus {

enum : std::uint32_t {
    kJIJournalInFSMask = 0x00000001,
    kJIJournalOnOtherDeviceMask = 0x00000002,
    kJIJournalNeedInitMask = 0x00000004,
};

struct JournalInfoBlock {
    /*000*/ be32 flags;
    /*004*/ be32 deviceSignature[8];
    /*036*/ be64 offset; // bytes from the start of the volume
    /*044*/ be64 size;   // bytes
    /*052*/ be32 reserved[32];
};
static_assert(sizeof(JournalInfoBlock) == 180);
static_assert(offsetof(JournalInfoBlock, offset) == 36);
static_assert(offsetof(JournalInfoBlock, size) == 44);

constexpr std::uint32_t kJournalHeaderMagic = 0x4a4e4c78; // "JNLx"
constexpr std::uint32_t kJournalHeaderEndian = 0x12345678;

// Field offsets of the journal header; the fields are native-endian.
struct JournalHeaderLayout {
    static constexpr std::size_t magic = 0;      // u32
    static constexpr std::size_t endian = 4;     // u32
    static constexpr std::size_t start = 8;      // u64, byte offset of the oldest transaction
    static constexpr std::size_t end = 16;       // u64, byte offset after the newest one
    static constexpr std::size_t size = 24;      // u64, journal size in bytes
    static constexpr std::size_t blhdrSize = 32; // u32, size of a block list header
    static constexpr std::size_t checksum = 36;  // u32
    static constexpr std::size_t jhdrSize = 40;  // u32, size of this header's sector
    static constexpr std::size_t length = 44;
};

// Field offsets of a block list header, which opens each run of blocks in
// the journal's buffer; native-endian like the journal header. The block
// info array follows at blockInfo: its first entry only says whether the
// transaction goes on in the next block list, each further one names a
// block that follows the header in the buffer, in the same order.
struct BlockListHeaderLayout {
    static constexpr std::size_t maxBlocks = 0;    // u16
    static constexpr std::size_t numBlocks = 2;    // u16, block info entries, the first one included
    static constexpr std::size_t bytesUsed = 4;    // u32, header and blocks, in the journal's buffer
    static constexpr std::size_t checksum = 8;     // u32, over the header and the first block info
    static constexpr std::size_t flags = 12;       // u32
    static constexpr std::size_t blockInfo = 16;   // the first block info entry
    static constexpr std::size_t checksummed = 32; // bytes the header's checksum covers
};
struct BlockInfoLayout {
    static constexpr std::size_t sector = 0; // u64, where the block goes, in journal sectors from the device's start
    static constexpr std::size_t bytes = 8;  // u32
    static constexpr std::size_t next = 12;  // u32: in the first entry, non-zero when the transaction goes on;
                                             // in the others, the block's checksum (with kBlockListChecksBlocks)
    static constexpr std::size_t length = 16;
};
constexpr std::uint32_t kBlockListChecksBlocks = 0x00000001;

// A field of the journal header, of `bytes` bytes, in the byte order its
// writer used. The caller has checked that offset + bytes lies inside s.
inline std::uint64_t loadJournalField(std::span<const std::byte> s, std::size_t offset, int bytes, bool little)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const int at = little ? bytes - 1 - i : i;
        v = (v << 8) | std::to_integer<std::uint64_t>(s[offset + static_cast<std::size_t>(at)]);
    }
    return v;
}

// Stores a field of the journal header or a block list header.
inline void storeJournalField(std::span<std::byte> s, std::size_t offset, int bytes, bool little, std::uint64_t v)
{
    for (int i = 0; i < bytes; ++i) {
        const int at = little ? i : bytes - 1 - i;
        s[offset + static_cast<std::size_t>(at)] = std::byte((v >> (8 * i)) & 0xff);
    }
}

// The journal's checksum over a header or block list header whose checksum
// field is zero.
inline std::uint32_t journalChecksum(std::span<const std::byte> bytes)
{
    std::int32_t sum = 0;
    for (std::byte b : bytes)
        sum = static_cast<std::int32_t>((static_cast<std::uint32_t>(sum) << 8) ^
                                        static_cast<std::uint32_t>(sum + std::to_integer<std::int32_t>(b)));
    return ~static_cast<std::uint32_t>(sum);
}

} // namespace korvane::hfsplus
