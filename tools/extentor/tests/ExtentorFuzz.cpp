// Fuzzes opening a volume, building its extent table and checking its
// bitmap, with the reports that walk what they built. An input is either a
// list of byte changes to one of a few valid small volumes (so that the
// fuzzer reaches the trees), or a raw image.
#include "HFSPlus.h"
#include "LineWriter.h"
#include "TinyVolume.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace korvane;
using namespace korvane::extentor;
using namespace korvane::extentor::test;

namespace {

std::vector<std::byte> Image(int kind)
{
    TinyVolume v;
    v.files = {{16, {{10, 2}, {20, 1}}, {{30, 3}}}, {17, {{5, 1}}, {}}, {18, {{40, 1}}, {}}};
    if (kind == 0) {
        v.extentsFile = {{2, 2}};
        v.catalogFile = {{44, 2}};
        v.attributesFile = {{6, 2}};
        v.attributes = {{16, {{50, 2}}}};
        v.overflow = {{16, 0, 3, {{52, 1}}}};
    } else if (kind == 1) {
        v.blockSize = 512;
        v.nodeSize = 512;
        v.totalBlocks = 256;
        v.allocationFile = {{3, 1}};
        v.extentsFile = {{4, 1}};
        v.catalogFile = {{60, 2}, {64, 2}};
        v.recordsPerLeaf = 2;
    } else {
        v.wrapped = true;
        v.recordsPerLeaf = 1;
        v.catalogFile = {{44, 5}};
    }
    return v.Build()->bytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<std::byte> images[3] = {Image(0), Image(1), Image(2)};
    if (size < 2)
        return 0;
    int kind = data[0] % 4;
    std::unique_ptr<device::MemoryDevice> device;
    if (kind < 3) {
        const std::vector<std::byte>& base = images[kind];
        device = std::make_unique<device::MemoryDevice>(base.size());
        device->bytes() = base;
        // Each change: a 24-bit offset and the byte to store there.
        for (std::size_t i = 2; i + 4 <= size; i += 4) {
            std::size_t offset = (std::size_t(data[i]) << 16 | std::size_t(data[i + 1]) << 8 | data[i + 2]) % base.size();
            device->bytes()[offset] = static_cast<std::byte>(data[i + 3]);
        }
    } else {
        std::size_t length = std::min<std::size_t>(size - 2, 1 << 20);
        device = std::make_unique<device::MemoryDevice>(length);
        if (length > 0)
            std::memcpy(device->bytes().data(), data + 2, length);
    }

    StringLineWriter out;
    HFSPlus volume(device.get(), 1, out);
    if (!volume.mHeaders.header)
        return 0;
    volume.PrintVDB();
    volume.PrintMDB();
    volume.GetExtents();
    volume.AnalyseBitmap();
    volume.PrintExtents();
    volume.PrintBlankSpace();
    volume.PrintBoundaries();
    volume.Test(data[1], 1 + data[1] % 4);
    volume.ZoomBitmap(static_cast<long long>(data[1] % 16) - 1);
    volume.PrintBitmap();
    return 0;
}
