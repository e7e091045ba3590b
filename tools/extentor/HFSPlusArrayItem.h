// One extent of the volume, as the engine's tables hold it.
#pragma once

#include <cstdint>

namespace korvane::extentor {

enum EWhichFork : std::uint32_t { kDataFork = 0, kResourceFork = 255 };

// Who holds the descriptor of an extent; with node, record, fork and
// extentIndex it is the address by which a move rewrites that descriptor.
enum EWhere : std::uint32_t {
    kWhereCatalog = 0,        // a catalog file record
    kWhereExtents = 1,        // an extents overflow record
    kWhereAllocationFile = 2, // the volume header's forks, 2 to 6
    kWhereExtentsFile = 3,
    kWhereCatalogFile = 4,
    kWhereAttributesFile = 5,
    kWhereStartupFile = 6,
    // A fork data or extents record in the attributes B-tree (the data of a
    // large extended attribute). Its blocks are in use; an operation that moves
    // extents must rewrite that record, or leave such an extent where it is.
    kWhereAttributes = 7,
};

struct HFSPlusArrayItem {
    std::uint32_t fileID;
    std::uint32_t startBlock;
    std::uint32_t blockCount;
    std::uint32_t fork;
    std::uint32_t extentIndex;
    std::uint32_t node;
    std::uint32_t record;
    std::uint32_t where;
    std::uint32_t fileOffset;
};

void SetExtent(HFSPlusArrayItem& item, std::uint32_t fileID, std::uint32_t startBlock, std::uint32_t blockCount,
               std::uint32_t fork, std::uint32_t extentIndex, std::uint32_t node, std::uint32_t record,
               std::uint32_t where, std::uint32_t fileOffset);

} // namespace korvane::extentor
