// Feeds arbitrary bytes to both map readers as a small device, with the first
// byte choosing the block size, and lists whatever they accept.
#include "partmap/MapSession.h"
#include "partmap/PartitionMap.h"
#include "partmap/TextRules.h"

#include <cstring>

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint32_t blockSize = (data[0] & 1) ? 4096 : 512;
    const std::uint64_t blocks = std::max<std::uint64_t>(3, (size - 1 + blockSize - 1) / blockSize);
    device::MemoryDevice device(blocks * blockSize, blockSize, true);
    std::memcpy(device.bytes().data(), data + 1, size - 1);

    partmap::PartitionMapInfo info = partmap::readPartitionMap(device);
    for (const auto& e : info.entries)
        (void)partmap::listingField(e.name);

    // A whole session over what was read: list it, edit it, never write.
    for (partmap::Scheme scheme : {partmap::Scheme::Gpt, partmap::Scheme::Apple}) {
        Status why;
        auto session = partmap::MapSession::open(device, scheme, &why);
        if (!session)
            continue;
        std::vector<std::string> out;
        session->handle("p 0 0 0 0", out);
        session->handle("d 2 0 0 0", out);
        session->handle("C 64 8 Partition ", out);
        session->handle("p 0 0 0 0", out);
    }
    return 0;
}
