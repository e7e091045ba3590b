#include "HFSPlusArrayItem.h"

namespace korvane::extentor {

void SetExtent(HFSPlusArrayItem& item, std::uint32_t fileID, std::uint32_t startBlock, std::uint32_t blockCount,
               std::uint32_t fork, std::uint32_t extentIndex, std::uint32_t node, std::uint32_t record,
               std::uint32_t where, std::uint32_t fileOffset)
{
    item.fileID = fileID;
    item.startBlock = startBlock;
    item.blockCount = blockCount;
    item.fork = fork;
    item.extentIndex = extentIndex;
    item.node = node;
    item.record = record;
    item.where = where;
    item.fileOffset = fileOffset;
}

} // namespace korvane::extentor
