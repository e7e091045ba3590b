// One entry of the Apple partition map, big-endian, one per device block
// starting at block 1. Only the first 512 bytes of a block hold the entry;
// fields that this code does not interpret are kept as they were read.
#pragma once

#include "Endian.h"

#include <array>
#include <cstdint>
#include <string>

namespace korvane::partmap {

struct AppleEntry {
    static constexpr std::size_t kSignature = 0;      // u16 "PM"
    static constexpr std::size_t kSignaturePad = 2;   // u16
    static constexpr std::size_t kMapBlockCount = 4;  // u32 entries in the map
    static constexpr std::size_t kStart = 8;          // u32 first block
    static constexpr std::size_t kBlockCount = 12;    // u32 length in blocks
    static constexpr std::size_t kName = 16;          // char[32], NUL padded
    static constexpr std::size_t kType = 48;          // char[32], NUL padded
    static constexpr std::size_t kDataStart = 80;     // u32 first data block, relative
    static constexpr std::size_t kDataCount = 84;     // u32 data blocks
    static constexpr std::size_t kStatus = 88;        // u32 status bits
    static constexpr std::size_t kBootStart = 92;     // u32 ... boot fields to kProcessor
    static constexpr std::size_t kProcessor = 120;    // char[16]
    static constexpr std::size_t kPad = 136;          // reserved to kSize
    static constexpr std::size_t kSize = 512;
    static constexpr std::size_t kTextBytes = 32;

    static constexpr std::uint16_t kSignatureValue = 0x504D; // "PM"

    std::uint32_t mapBlockCount = 0;
    std::uint64_t start = 0;
    std::uint64_t count = 0;
    std::string name;
    std::string type;
    std::uint32_t dataStart = 0;
    std::uint32_t dataCount = 0;
    std::uint32_t status = 0;
    std::array<std::byte, kSize> raw {}; // the entry as read; encode() updates the fields above

    static bool valid(Bytes block) { return block.size() >= kSize && getBE<std::uint16_t>(block, kSignature) == kSignatureValue; }
    static AppleEntry decode(Bytes block);
    // Writes the entry into the first kSize bytes of block.
    void encode(MutableBytes block) const;
};

static_assert(AppleEntry::kType + AppleEntry::kTextBytes == AppleEntry::kDataStart);
static_assert(AppleEntry::kName + AppleEntry::kTextBytes == AppleEntry::kType);
static_assert(AppleEntry::kProcessor + 16 == AppleEntry::kPad);

// Block 0 of a disk with an Apple partition map: the driver descriptor record.
struct DriverDescriptor {
    static constexpr std::size_t kSignature = 0;   // u16 "ER"
    static constexpr std::size_t kBlockSize = 2;   // u16 bytes per block
    static constexpr std::size_t kBlockCount = 4;  // u32 blocks on the device
    static constexpr std::size_t kDeviceType = 8;  // u16
    static constexpr std::size_t kDeviceId = 10;   // u16
    static constexpr std::size_t kData = 12;       // u32
    static constexpr std::size_t kDriverCount = 16; // u16, then 8-byte driver descriptors
    static constexpr std::size_t kDrivers = 18;
    static constexpr std::size_t kSize = 512;

    static constexpr std::uint16_t kSignatureValue = 0x4552; // "ER"
};

static_assert(DriverDescriptor::kDriverCount + 2 == DriverDescriptor::kDrivers);

} // namespace korvane::partmap
