// Fuzzes the volume check on damaged volumes: a small volume from the
// builder (folders, files with overflow extents, attributes, a journal) is
// patched at the places the input names, then checked on a read-only
// device. Every input must end in a result, never a crash, a hang or a
// write; an input of its own size is also taken as a whole volume.
#include "hfsplus/VolumeBuilder.h"
#include "hfsplus/VolumeCheck.h"

#include "device/Device.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace korvane::hfsplus;
using korvane::device::MemoryDevice;

namespace {

constexpr std::uint64_t kVolumeBytes = 2 << 20;

const std::vector<std::byte>& sound()
{
    static const std::vector<std::byte> image = [] {
        VolumeOptions o;
        o.size = kVolumeBytes;
        o.blockSize = 512;
        o.journaled = true;
        o.catalogNodeSize = 4096;
        VolumeBuilder b(o);
        (void)b.addFile("/Docs/readme.txt", Content::text("hello"));
        FileOptions split;
        split.data.placement = Placement::Fragmented;
        split.data.fragments = 12;
        (void)b.addFile("/split.bin", Content::pattern(40000, 7), split);
        FileOptions attr;
        attr.attributes.push_back({"com.example.note", Content::text("note")});
        (void)b.addFile("/a", Content::pattern(100, 2), attr);
        for (int i = 0; i < 60; ++i)
            (void)b.addFile("/many/f" + std::to_string(i), Content::pattern(10, i));
        MemoryDevice d(kVolumeBytes);
        if (!b.write(d))
            std::abort();
        return d.bytes();
    }();
    return image;
}

void check(std::vector<std::byte> bytes)
{
    MemoryDevice device(bytes.size(), 512, false);
    device.bytes() = std::move(bytes);
    VolumeCheck c(device);
    (void)c.run({});
    (void)c.repairable();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == kVolumeBytes) {
        check(std::vector<std::byte>(reinterpret_cast<const std::byte*>(data), reinterpret_cast<const std::byte*>(data) + size));
        return 0;
    }
    // Patches: a 3-byte place and a byte, at most 64 of them, all within the
    // volume's first MiB, where its headers, bitmap, journal and B-trees lie.
    std::vector<std::byte> image = sound();
    for (std::size_t i = 0; i + 4 <= size && i < 4 * 64; i += 4) {
        const std::uint32_t at = (std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8 | data[i + 2]);
        const std::uint64_t offset = (std::uint64_t(at) * 8 + (data[i + 3] & 7)) % (1 << 20);
        image[offset] = std::byte(data[i + 3]);
    }
    check(std::move(image));
    return 0;
}
