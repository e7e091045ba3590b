// A GUID partition table: protective MBR in block 0, the primary header in
// block 1 and its entry array after it, the backup array and header at the
// end of the device. Read from either copy, edited in memory, written whole.
#pragma once

#include "EditableMap.h"
#include "GptEntry.h"
#include "GptHeader.h"

#include <array>
#include <optional>

namespace korvane::partmap {

class GptTable final : public EditableMap {
public:
    static constexpr std::uint32_t kDefaultEntryCount = 128;

    // The type GUIDs behind the tool's type words.
    static constexpr const char* kTypeHfs = "48465300-0000-11AA-AA11-00306543ECAC";
    static constexpr const char* kTypeHidden = "48465300-0000-11AA-AA11-00306543EC1C";
    static constexpr const char* kTypeWindows = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
    static constexpr const char* kTypeUfs = "55465300-0000-11AA-AA11-00306543ECAC";

    // A new, empty table for a device of totalBlocks blocks, or nothing when
    // such a device cannot hold one (why says so).
    static std::unique_ptr<GptTable> empty(std::uint32_t blockSize, std::uint64_t totalBlocks, Status* why);
    // Reads the table from device: the primary copy, or the backup when the
    // primary is damaged. Nothing when neither copy is sound (why says so);
    // *unusable is set when a table is there but made for other blocks than
    // the device's.
    static std::unique_ptr<GptTable> read(device::Device& device, Status* why, bool* unusable = nullptr);

    // Set when the table was read from its backup copy.
    bool fromBackup() const { return fromBackup_; }
    const std::vector<GptEntry>& entries() const { return entries_; }
    const Guid& diskGuid() const { return diskGuid_; }
    std::uint64_t firstUsable() const { return firstUsable_; }
    std::uint64_t lastUsable() const;

    Scheme scheme() const override { return Scheme::Gpt; }
    std::uint32_t blockSize() const override { return blockSize_; }
    std::uint64_t sizeBlocks() const override { return totalBlocks_; }
    std::vector<MapRow> rows() const override;
    // Besides what was wrong when it was read (neither copy sound): entries
    // that end before they begin, overlap, or lie outside the usable blocks.
    std::vector<std::string> damage(std::uint64_t deviceBlocks) const override;
    Status remove(std::uint32_t number) override;
    Status create(std::uint64_t start, std::uint64_t length, std::string_view name,
                  std::string_view typeArgument) override;
    Status initialise() override;
    Status setSize(std::uint64_t blocks) override;
    Status write(device::Device& device) const override;
    std::vector<BlockRange> structureBlocks() const override;
    std::vector<BlockRange> dataRanges() const override;
    std::vector<KernelPartition> kernelPartitions() const override;

    // The type GUID for one of the words hfs, windows, ufs, hide (any case).
    static std::optional<Guid> typeForWord(std::string_view word);

private:
    GptTable() = default;
    // Neither copy is sound but a table is there: its entries as far as
    // they can be read, and damage_ says what is wrong.
    static std::unique_ptr<GptTable> readDamaged(device::Device& device, std::uint64_t alternate,
                                                 std::vector<std::string> damage);
    std::uint64_t arrayBlocks() const;
    std::uint64_t backupArrayLba() const { return totalBlocks_ - 1 - arrayBlocks(); }
    Status checkLayout() const;
    std::vector<std::byte> encodeArray() const;

    std::uint32_t blockSize_ = 512;
    std::uint64_t totalBlocks_ = 0;
    Guid diskGuid_;
    std::uint64_t firstUsable_ = 0;
    std::uint64_t primaryArrayLba_ = 2;
    std::uint32_t entryCount_ = kDefaultEntryCount;
    std::uint32_t entrySize_ = GptEntry::kSize;
    std::vector<GptEntry> entries_; // used entries only, in slot order
    // Entries removed in this run, newest last; a create at the same start
    // takes over the unique GUID, attributes and slot of one of them.
    struct Removed {
        GptEntry entry;
        bool byDelete = false; // removed by a delete (not by initialise)
    };
    std::vector<Removed> removed_;
    std::optional<std::array<std::byte, 440>> bootCode_; // kept from an MBR that was there
    bool fromBackup_ = false;
    std::vector<std::string> damage_; // what was wrong when it was read
};

} // namespace korvane::partmap
