// Fuzzes the B-tree readers with arbitrary tree files: the header check, the
// node views (checked and lenient), the node cache's in-place edits, the
// leaf walk, the structure check and the record decoders must
// end every input with a result, never a crash, a hang or a read outside
// their buffers.
#include "hfsplus/BTreeNodeCache.h"
#include "hfsplus/BTreeReader.h"
#include "hfsplus/RecordDecoder.h"

#include "device/Device.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace korvane::hfsplus;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 512 || size > (1u << 22))
        return 0;
    korvane::device::MemoryDevice device(size);
    std::memcpy(device.bytes().data(), data, size);

    // Each node on its own.
    for (std::size_t at = 0; at + 512 <= size; at += 512) {
        BTreeNode node;
        if (BTreeNode::parse(std::span<const std::byte>(device.bytes()).subspan(at, 512), &node).ok())
            for (std::uint16_t i = 0; i < node.numRecords(); ++i) {
                KeyedRecord r;
                (void)splitRecord(node.record(i), true, &r);
                (void)splitRecord(node.record(i), false, &r);
            }
        BTreeNode lenient;
        if (BTreeNode::inspect(std::span<const std::byte>(device.bytes()).subspan(at, 512), &lenient).ok())
            for (std::uint16_t i = 0; i < lenient.numRecords(); ++i)
                if (lenient.sound(i) && !lenient.record(i).empty())
                    (void)std::to_integer<int>(lenient.record(i).back());
    }

    // Every record of every node changed in place through the cache, then
    // written (on a copy): the tree file keeps its size and each node its
    // frame, so the write always succeeds.
    {
        korvane::device::MemoryDevice copy(size);
        copy.bytes() = device.bytes();
        const std::uint32_t nodes = static_cast<std::uint32_t>(size / 512);
        BTreeNodeCache cache(copy, ForkMap(0, 512, {{0, nodes}}, size), 512, nodes);
        for (std::uint32_t n = 0; n < nodes; ++n) {
            BTreeNode view;
            if (!cache.inspect(n, &view))
                continue;
            for (std::uint16_t i = 0; i < view.numRecords(); ++i)
                (void)cache.editRecord(n, i, [](std::span<std::byte> record) {
                    for (std::byte& b : record)
                        b = ~b;
                    return korvane::Status::success();
                });
        }
        if (!cache.write())
            __builtin_trap();
    }

    // The tree as a whole.
    const std::uint32_t blocks = static_cast<std::uint32_t>(size / 512);
    ForkMap fork(0, 512, {{0, blocks}}, size);
    BTreeReader tree;
    if (!BTreeReader::open(device, fork, &tree))
        return 0;
    BTreeCounts counts;
    (void)tree.verify(&counts);
    (void)tree.forEachLeafRecord([](const KeyedRecord& r, std::uint32_t, std::uint16_t) {
        CatalogKeyView ck;
        CatalogRecordView cr;
        ExtentKeyView ek;
        HFSPlusExtentRecord er;
        AttributeKeyView ak;
        (void)RecordDecoder::catalogKey(r.key, &ck);
        (void)RecordDecoder::catalogRecord(r.data, &cr);
        (void)RecordDecoder::extentKey(r.key, &ek);
        (void)RecordDecoder::extentRecord(r.data, &er);
        (void)RecordDecoder::attributeKey(r.key, &ak);
        return true;
    });
    return 0;
}
