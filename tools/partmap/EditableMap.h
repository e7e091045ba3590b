// The edit model that both map tools share. A map is listed as rows (its
// entries and its free space, in block order), edited one command at a time,
// and written in one go. Every edit either succeeds completely or leaves the
// map exactly as it was and says why.
#pragma once

#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::partmap {

enum class Scheme { None, Gpt, Apple };

// "GUID_partition_scheme", "Apple_partition_scheme", or "" for None: the
// names the system registry gives a whole disk's content.
std::string schemeContentName(Scheme scheme);

// One listing row, as the map tools print it. Free space has free == true.
struct MapRow {
    std::uint32_t number = 0; // the M of diskNsM; 0 for GPT free space
    std::string type;         // "Apple_HFS", "GPT_Part-<GUID>", "" for GPT free space
    std::string name;         // UTF-8, as stored (not yet made safe for a listing)
    std::uint64_t start = 0;  // device blocks
    std::uint64_t length = 0; // device blocks
    bool free = false;
};

// A run of device blocks.
struct BlockRange {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
    std::uint64_t end() const { return start + count; }
    bool overlaps(const BlockRange& o) const { return start < o.end() && o.start < end(); }
};

// A partition as the kernel is told about it after a write.
struct KernelPartition {
    std::uint32_t number = 0;
    std::uint64_t start = 0;  // device blocks
    std::uint64_t length = 0; // device blocks
};

class EditableMap {
public:
    virtual ~EditableMap() = default;

    virtual Scheme scheme() const = 0;
    virtual std::uint32_t blockSize() const = 0;
    // The size of the device the map describes, in blocks.
    virtual std::uint64_t sizeBlocks() const = 0;

    virtual std::vector<MapRow> rows() const = 0;
    // What makes the map impossible on a device of deviceBlocks blocks, one
    // sentence each; empty for a sound map. A map with damage is listed as
    // far as it can be read and never written back.
    virtual std::vector<std::string> damage(std::uint64_t deviceBlocks) const = 0;

    // The edit commands. Each validates completely before it changes anything.
    virtual Status remove(std::uint32_t number) = 0;
    // typeArgument is the tool's type word; empty keeps the type of the entry
    // that this create replaces (an entry deleted earlier in the same run).
    virtual Status create(std::uint64_t start, std::uint64_t length, std::string_view name,
                          std::string_view typeArgument) = 0;
    virtual Status initialise() = 0;
    virtual Status setSize(std::uint64_t blocks) = 0;

    // Writes the whole map to the device and flushes it.
    virtual Status write(device::Device& device) const = 0;

    // Blocks that the map's own structures occupy on the device.
    virtual std::vector<BlockRange> structureBlocks() const = 0;
    // Blocks of the entries that hold data: neither free space nor the map itself.
    virtual std::vector<BlockRange> dataRanges() const = 0;
    virtual std::vector<KernelPartition> kernelPartitions() const = 0;
};

} // namespace korvane::partmap
