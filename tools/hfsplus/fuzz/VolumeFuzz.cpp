// Fuzzes the volume readers: a small valid volume (plain or in an HFS
// wrapper) is built once, the input patches bytes of its metadata, and the
// readers open the result and walk every tree and fork. Input: a flag byte
// (bit 0 picks the wrapped volume), then patches of a 3-byte offset into
// the first 256 KiB, a length byte and that many bytes.
#include "hfsplus/RecordDecoder.h"
#include "hfsplus/VolumeBuilder.h"
#include "hfsplus/VolumeReader.h"

#include "device/Device.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace korvane::hfsplus;
using korvane::device::MemoryDevice;

namespace {

MemoryDevice build(bool wrapper)
{
    VolumeOptions o;
    o.size = 2 << 20;
    o.blockSize = 512;
    o.name = "Fuzz";
    o.wrapper = wrapper;
    o.journaled = !wrapper;
    o.journalBytes = 512 * 1024;
    o.catalogNodeSize = 4096;
    o.extentsNodeSize = 512;
    o.attributesNodeSize = 4096;
    VolumeBuilder b(o);
    FileOptions split;
    split.data.placement = Placement::Fragmented;
    split.data.fragments = 20;
    split.resource.content = Content::pattern(3000, 2);
    split.attributes.push_back({"com.example.a", Content::text("value")});
    split.attributes.push_back({"com.example.big", Content::pattern(5000, 3)});
    bool ok = b.valid() && b.addFile("/split", Content::pattern(40000, 1), split);
    for (int i = 0; ok && i < 60; ++i)
        ok = b.addFile("/dir/file number " + std::to_string(i), Content::pattern(100 + i, 4 + i)).ok();
    MemoryDevice dev(o.size);
    if (!ok || !b.write(dev))
        std::abort(); // the base image must build
    return dev;
}

void walk(MemoryDevice& dev)
{
    VolumeReader volume;
    if (!VolumeReader::open(dev, &volume))
        return;
    AllocationBitmap bitmap;
    (void)volume.bitmap(&bitmap);
    BTreeReader extents, attributes, catalog;
    BTreeCounts counts;
    if (volume.extentsTree(&extents))
        (void)extents.verify(&counts);
    if (volume.attributesTree(&attributes)) {
        (void)attributes.verify(&counts);
        (void)attributes.forEachLeafRecord([](const KeyedRecord& r, std::uint32_t, std::uint16_t) {
            AttributeKeyView k;
            return RecordDecoder::attributeKey(r.key, &k).ok();
        });
    }
    if (!volume.catalogTree(&catalog))
        return;
    (void)catalog.verify(&counts);
    int forks = 0;
    (void)catalog.forEachLeafRecord([&](const KeyedRecord& r, std::uint32_t, std::uint16_t) {
        CatalogKeyView key;
        CatalogRecordView rec;
        if (!RecordDecoder::catalogKey(r.key, &key) || !RecordDecoder::catalogRecord(r.data, &rec))
            return true;
        if (rec.type != kHFSPlusFileRecord || ++forks > 200)
            return true;
        for (int which = 0; which < 2; ++which) {
            ForkMap map;
            const HFSPlusForkData& f = which == 0 ? rec.file.dataFork : rec.file.resourceFork;
            if (!volume.fork(f, rec.file.fileID, which == 0 ? 0x00 : 0xFF, &map))
                continue;
            std::vector<std::byte> head(static_cast<std::size_t>(std::min<std::uint64_t>(map.logicalSize(), 4096)));
            (void)map.read(dev, 0, head);
        }
        return true;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const MemoryDevice plain = build(false);
    static const MemoryDevice wrapped = build(true);
    if (size < 1)
        return 0;
    MemoryDevice dev = (data[0] & 1) ? wrapped : plain;
    std::size_t at = 1;
    while (at + 4 <= size) {
        const std::size_t offset = ((std::size_t(data[at]) << 16) | (std::size_t(data[at + 1]) << 8) | data[at + 2]) % (256 * 1024);
        const std::size_t length = std::min<std::size_t>(data[at + 3], size - at - 4);
        std::memcpy(dev.bytes().data() + offset, data + at + 4, length);
        at += 4 + length;
    }
    walk(dev);
    return 0;
}
