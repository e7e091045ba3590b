// The Apple partition map: the driver descriptor record in block 0, then one
// entry per block from block 1 on, the first of them usually the map's own
// entry ("Apple_partition_map"). Every block of the device after block 0 is
// covered by an entry; free space is an "Apple_Free" entry. Entries are
// numbered by their place in the map (the M of diskNsM).
//
// An edited map is kept in the form Apple's tools keep it: entries in block
// order, each run of free space one "Apple_Free" entry, so a create splits a
// free entry and a delete merges its free neighbours. Numbers of the entries
// after an edit may therefore change; the listing shows them.
#pragma once

#include "AppleEntry.h"
#include "EditableMap.h"

#include <vector>

namespace korvane::partmap {

class AppleMap final : public EditableMap {
public:
    static constexpr std::uint64_t kDefaultMapBlocks = 63; // blocks 1 to 63
    static constexpr const char* kMapType = "Apple_partition_map";
    static constexpr const char* kFreeType = "Apple_Free";

    static std::unique_ptr<AppleMap> empty(std::uint32_t blockSize, std::uint64_t totalBlocks, Status* why);
    // Reads the map. Nothing when there is no sound map (why says so);
    // *unusable is set when a map is there but cannot be edited here: its
    // blocks are not the device's blocks.
    static std::unique_ptr<AppleMap> read(device::Device& device, Status* why, bool* unusable = nullptr);

    const std::vector<AppleEntry>& entries() const { return entries_; }

    Scheme scheme() const override { return Scheme::Apple; }
    std::uint32_t blockSize() const override { return blockSize_; }
    std::uint64_t sizeBlocks() const override { return totalBlocks_; }
    std::vector<MapRow> rows() const override;
    Status remove(std::uint32_t number) override;
    Status create(std::uint64_t start, std::uint64_t length, std::string_view name,
                  std::string_view typeArgument) override;
    Status initialise() override;
    Status setSize(std::uint64_t blocks) override;
    Status write(device::Device& device) const override;
    std::vector<BlockRange> structureBlocks() const override;
    std::vector<BlockRange> dataRanges() const override;
    std::vector<KernelPartition> kernelPartitions() const override;

    static bool blockSizeSupported(std::uint32_t size);

    // What makes this map impossible on a device of deviceBlocks blocks,
    // one sentence each: what was wrong when it was read (a driver
    // descriptor of other blocks or none, an entry count that is not the
    // number of entries, an entry without its signature, no entry of its
    // own), entries past the end of the disk, entries that overlap, a data
    // area outside its entry. Empty for a sound map.
    std::vector<std::string> damage(std::uint64_t deviceBlocks) const override;

private:
    AppleMap() = default;
    const AppleEntry* mapEntry() const;
    // Reads the entries from block 1 on (first is block 1); what is wrong
    // with them is added to damage. Fails only when no entry can be read.
    Status readEntries(device::Device& device, Bytes first, std::vector<std::string>& damage);
    // The partition number of entries_[i]: its block, as read.
    std::uint32_t numberOf(std::size_t i) const;
    // Rebuilds the free entries around the others, in block order; fails when
    // the map's own area has too few blocks for the entries.
    Status normalise();

    std::uint32_t blockSize_ = 512;
    std::uint64_t totalBlocks_ = 0;
    std::vector<std::byte> block0_; // the driver descriptor block as read, or zeros
    std::vector<AppleEntry> entries_;
    // The block of each entry of a damaged map as it was read (entries
    // without their signature leave gaps); empty once the entries are in
    // the form the edits keep them in.
    std::vector<std::uint32_t> numbers_;
    std::vector<std::string> readDamage_;
    struct Removed {
        AppleEntry entry;
        bool byDelete = false;
    };
    std::vector<Removed> removed_;
};

} // namespace korvane::partmap
