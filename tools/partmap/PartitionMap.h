// Reading a disk's partition map without editing it: which scheme the disk
// carries and its entries. This is what the drive list asks of a disk.
//
//   korvane::partmap::PartitionMapInfo info = korvane::partmap::readPartitionMap(device);
//   info.content()  -> "GUID_partition_scheme", "Apple_partition_scheme" or ""
//   info.entries    -> number (the M of diskNsM), startBlock, blockCount,
//                      type, name, free
//
// type is what the system registry shows as a partition's Content: the type
// GUID in upper case for a GUID partition table
// ("48465300-0000-11AA-AA11-00306543ECAC"), the type name for an Apple map
// ("Apple_HFS", "Apple_partition_map", "Apple_Free"). Names are UTF-8 as
// stored on the disk, not filtered. A GUID table lists its used slots only;
// an Apple map lists every entry, its own and the free ones included (free
// is set for "Apple_Free"). A map made for blocks of another size than the
// device's gives its scheme and no entries.
#pragma once

#include "AppleMap.h"
#include "GptTable.h"

#include "device/Blkpg.h"

namespace korvane::partmap {

struct PartitionInfo {
    std::uint32_t number = 0;
    std::uint64_t startBlock = 0;
    std::uint64_t blockCount = 0;
    std::string type;
    std::string name;
    bool free = false;
};

struct PartitionMapInfo {
    Scheme scheme = Scheme::None;
    std::uint32_t blockSize = 512;
    std::uint64_t totalBlocks = 0; // of the device
    std::vector<PartitionInfo> entries;
    std::string content() const { return schemeContentName(scheme); }
};

// Never fails: a disk without a map it can read has Scheme::None.
PartitionMapInfo readPartitionMap(device::Device& device);

// Every map found on a device, current or stale.
struct FoundMaps {
    std::unique_ptr<GptTable> gpt;
    // A GUID table found only as its backup copy on a disk whose first
    // blocks hold an Apple map: what is left of an earlier table.
    bool gptStale = false;
    // A GUID table is there but made for other blocks than the device's.
    bool gptUnusable = false;
    Status gptProblem;
    std::unique_ptr<AppleMap> apple;
    // An Apple map is there but cannot be edited on this device.
    bool appleUnusable = false;
    Status appleProblem;
};

FoundMaps findMaps(device::Device& device);

// Where partition number lies on wholeDisk, in bytes, as the disk's map says:
// a locator for device::DeviceResolver::setDefaultLocator.
Status locatePartition(device::Device& wholeDisk, std::uint32_t number, device::PartitionSpan* span);

} // namespace korvane::partmap
