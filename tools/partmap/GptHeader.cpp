#include "GptHeader.h"

#include "Crc32.h"

#include <algorithm>
#include <vector>

namespace korvane::partmap {

bool GptHeader::valid(Bytes block)
{
    if (block.size() < kSize || getLE<std::uint64_t>(block, kSignature) != kSignatureValue)
        return false;
    std::uint32_t size = getLE<std::uint32_t>(block, kHeaderSize);
    if (size < kSize || size > block.size())
        return false;
    std::vector<std::byte> copy(block.begin(), block.begin() + size);
    putLE<std::uint32_t>(copy, kHeaderCrc, 0);
    return crc32(copy) == getLE<std::uint32_t>(block, kHeaderCrc);
}

GptHeader GptHeader::decode(Bytes block)
{
    GptHeader h;
    h.revision = getLE<std::uint32_t>(block, kRevision);
    h.headerSize = getLE<std::uint32_t>(block, kHeaderSize);
    h.myLba = getLE<std::uint64_t>(block, kMyLba);
    h.alternateLba = getLE<std::uint64_t>(block, kAlternateLba);
    h.firstUsableLba = getLE<std::uint64_t>(block, kFirstUsableLba);
    h.lastUsableLba = getLE<std::uint64_t>(block, kLastUsableLba);
    h.diskGuid = Guid::fromBytes(block.subspan(kDiskGuid, 16));
    h.entryLba = getLE<std::uint64_t>(block, kEntryLba);
    h.entryCount = getLE<std::uint32_t>(block, kEntryCount);
    h.entrySize = getLE<std::uint32_t>(block, kEntrySize);
    h.entryArrayCrc = getLE<std::uint32_t>(block, kEntryArrayCrc);
    return h;
}

void GptHeader::encode(MutableBytes block) const
{
    std::fill(block.begin(), block.begin() + kSize, std::byte {0});
    putLE<std::uint64_t>(block, kSignature, kSignatureValue);
    putLE<std::uint32_t>(block, kRevision, kRevisionValue);
    putLE<std::uint32_t>(block, kHeaderSize, static_cast<std::uint32_t>(kSize));
    putLE<std::uint64_t>(block, kMyLba, myLba);
    putLE<std::uint64_t>(block, kAlternateLba, alternateLba);
    putLE<std::uint64_t>(block, kFirstUsableLba, firstUsableLba);
    putLE<std::uint64_t>(block, kLastUsableLba, lastUsableLba);
    diskGuid.store(block.subspan(kDiskGuid, 16));
    putLE<std::uint64_t>(block, kEntryLba, entryLba);
    putLE<std::uint32_t>(block, kEntryCount, entryCount);
    putLE<std::uint32_t>(block, kEntrySize, entrySize);
    putLE<std::uint32_t>(block, kEntryArrayCrc, entryArrayCrc);
    putLE<std::uint32_t>(block, kHeaderCrc, crc32(block.first(kSize)));
}

} // namespace korvane::partmap
