// Feeds arbitrary bytes to both map readers as a small device, lists what
// they accept and runs an edit session over it, writes included.
//
// Input: byte 0 holds flags (bit 0: 4096-byte blocks, else 512; bit 1: make
// the CRCs of GUID headers and arrays right, so that the fuzzer gets past
// them), byte 1 the device size (3 + byte 1 blocks), the rest the device's
// first bytes. The remainder of the device is zero.
#include "partmap/Crc32.h"
#include "partmap/Endian.h"
#include "partmap/GptHeader.h"
#include "partmap/MapSession.h"
#include "partmap/PartitionMap.h"
#include "partmap/TextRules.h"

#include <algorithm>
#include <cstring>

using namespace korvane;
using namespace korvane::partmap;

namespace {

void fixGptCrcs(device::MemoryDevice& device, std::uint64_t lba)
{
    const std::uint32_t bs = device.blockSize();
    const std::uint64_t blocks = device.size() / bs;
    if (lba >= blocks)
        return;
    std::span<std::byte> header(device.bytes().data() + lba * bs, bs);
    if (getLE<std::uint64_t>(header, GptHeader::kSignature) != GptHeader::kSignatureValue)
        return;
    const std::uint64_t entryLba = getLE<std::uint64_t>(header, GptHeader::kEntryLba);
    const std::uint64_t arrayBytes = std::uint64_t(getLE<std::uint32_t>(header, GptHeader::kEntryCount)) *
                                     getLE<std::uint32_t>(header, GptHeader::kEntrySize);
    if (entryLba < blocks && arrayBytes <= (blocks - entryLba) * bs)
        putLE<std::uint32_t>(header, GptHeader::kEntryArrayCrc,
                             crc32(std::span<const std::byte>(device.bytes().data() + entryLba * bs, arrayBytes)));
    const std::uint32_t size = getLE<std::uint32_t>(header, GptHeader::kHeaderSize);
    if (size >= GptHeader::kSize && size <= bs) {
        putLE<std::uint32_t>(header, GptHeader::kHeaderCrc, 0);
        putLE<std::uint32_t>(header, GptHeader::kHeaderCrc, crc32(header.first(size)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint32_t blockSize = (data[0] & 1) ? 4096 : 512;
    const std::uint64_t blocks = 3 + data[1];
    device::MemoryDevice device(blocks * blockSize, blockSize, true);
    std::memcpy(device.bytes().data(), data + 2, std::min<std::size_t>(size - 2, device.size()));
    if (data[0] & 2) {
        fixGptCrcs(device, 1);
        fixGptCrcs(device, blocks - 1);
    }

    PartitionMapInfo info = readPartitionMap(device);
    for (const auto& e : info.entries)
        (void)listingField(e.name);

    for (Scheme scheme : {Scheme::Gpt, Scheme::Apple}) {
        device::MemoryDevice copy(device.size(), blockSize, true);
        copy.bytes() = device.bytes();
        Status why;
        auto session = MapSession::open(copy, scheme, &why);
        if (!session)
            continue;
        std::vector<std::string> out;
        for (const char* line : {"p 0 0 0 0", "d 2 0 0 0", "C 70 4 Partition ", "C 90 4 Hidden hide",
                                 "C 100 2 Partition Apple_HFS", "s 200 0 0 0", "p 0 0 0 0", "q 0 0 0 0"})
            session->handle(line, out);
        for (const auto& l : out)
            if (l.find('\n') != std::string::npos || l.find('\r') != std::string::npos)
                __builtin_trap();
        (void)readPartitionMap(copy);
    }
    return 0;
}
