// Fuzzes the changeable B-tree two ways. With the first byte even, the input
// is a tree file of its own and the changes the end of it asks for must end
// in results, never a crash, a hang or a write outside the file. With it odd,
// the input is a script of inserts, replaces and removes on a sound tree:
// after each commit the tree must read back, in order, exactly as a plain
// map of the same records says, or the target aborts.
#include "hfsplus/BTreeFile.h"
#include "hfsplus/BTreeReader.h"
#include "hfsplus/BTreeWriter.h"

#include "device/Device.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

using namespace korvane::hfsplus;
using korvane::Status;

namespace {

using Bytes = std::vector<std::byte>;

Bytes makeRecord(std::uint32_t key, std::size_t dataBytes, std::uint8_t fill)
{
    Bytes r(8 + dataBytes, std::byte(fill));
    store16(r, 0, 6);
    store32(r, 2, key);
    store16(r, 6, 0);
    return r;
}

Status numberOrder(std::span<const std::byte> a, std::span<const std::byte> b, int* order)
{
    if (a.size() < 6 || b.size() < 6)
        return Status::failure("key too short");
    const std::uint32_t x = load32(a, 2), y = load32(b, 2);
    *order = x < y ? -1 : (x > y ? 1 : 0);
    return Status::success();
}

struct Script {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t next()
    {
        if (n == 0)
            return 0;
        --n;
        return *p++;
    }
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void damagedTree(const std::uint8_t* data, std::size_t size)
{
    const std::size_t treeBytes = size / 512 * 512;
    if (treeBytes < 1024)
        return;
    korvane::device::MemoryDevice device(treeBytes);
    std::memcpy(device.bytes().data(), data, treeBytes);
    const auto blocks = static_cast<std::uint32_t>(treeBytes / 512);
    ForkMap fork(0, 512, {{0, blocks}}, treeBytes);
    BTreeFile tree;
    if (!BTreeFile::open(device, fork, numberOrder, &tree))
        return;
    Script s {data + treeBytes, size - treeBytes};
    for (int i = 0; i < 64 && s.n > 0; ++i) {
        const std::uint8_t op = s.next();
        const std::uint32_t key = s.next() | (std::uint32_t(s.next()) << 8);
        const Bytes record = makeRecord(key, s.next() % 120, op);
        Bytes found;
        bool present = false;
        switch (op % 4) {
        case 0: (void)tree.insert(record); break;
        case 1: (void)tree.remove(std::span<const std::byte>(record).first(8)); break;
        case 2: (void)tree.replace(record); break;
        default: (void)tree.find(std::span<const std::byte>(record).first(8), &found, &present); break;
        }
    }
    (void)tree.commit();
    check(device.size() == treeBytes);
}

void scriptedChanges(const std::uint8_t* data, std::size_t size)
{
    Script s {data, size};
    const std::uint32_t nodeSize = 512;
    const std::uint32_t totalNodes = 64 + s.next() * 4;
    std::map<std::uint32_t, Bytes> model;
    std::vector<Bytes> records;
    const int initial = s.next();
    for (int i = 0; i < initial; ++i) {
        const std::uint32_t key = std::uint32_t(i) * 7;
        model[key] = makeRecord(key, 20, 1);
        records.push_back(model[key]);
    }
    BTreeSpec spec;
    spec.nodeSize = nodeSize;
    spec.maxKeyLength = 6;
    spec.variableIndexKeys = (size & 1) != 0;
    korvane::device::MemoryDevice device(std::uint64_t(totalNodes) * nodeSize);
    if (!BTreeWriter(spec).write(records, totalNodes, device.bytes(), nullptr))
        return;
    const ForkMap fork(0, nodeSize, {{0, totalNodes}}, std::uint64_t(totalNodes) * nodeSize);

    while (s.n > 0) {
        BTreeFile tree;
        check(BTreeFile::open(device, fork, numberOrder, &tree).ok());
        std::map<std::uint32_t, Bytes> staged = model;
        const int count = 1 + s.next() % 64;
        for (int i = 0; i < count && s.n > 0; ++i) {
            const std::uint8_t op = s.next();
            const std::uint32_t key = s.next() % 200;
            const Bytes record = makeRecord(key, s.next() % 200 & ~1u, op); // records in nodes are of even size
            const auto key8 = std::span<const std::byte>(record).first(8);
            const bool there = staged.count(key) != 0;
            if (op % 3 == 1) {
                const Status r = tree.remove(key8);
                check(r.ok() == there);
                staged.erase(key);
                continue;
            }
            // An insert needs the key absent, a replace present.
            const bool inserting = op % 3 == 0;
            const Status r = inserting ? tree.insert(record) : tree.replace(record);
            if (inserting == there)
                check(!r.ok());
            else if (r)
                staged[key] = record;
            else
                check(r.message().find("no free node") != std::string::npos);
        }
        if (s.next() % 5 == 0) {
            tree.discard();
            check(tree.commit().ok());
        } else {
            check(tree.commit().ok());
            model = std::move(staged);
        }
        BTreeReader reader;
        check(BTreeReader::open(device, fork, &reader).ok());
        BTreeCounts counts;
        check(reader.verify(&counts).ok());
        check(reader.header().leafRecords.get() == model.size());
        auto it = model.begin();
        const Status walk = reader.forEachLeafRecord([&](const KeyedRecord& r, std::uint32_t, std::uint16_t) {
            check(it != model.end());
            Bytes whole(r.key.begin(), r.key.end());
            whole.insert(whole.end(), r.data.begin(), r.data.end());
            check(whole == it->second);
            ++it;
            return true;
        });
        check(walk.ok() && it == model.end());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    if (data[0] % 2 == 0)
        damagedTree(data + 1, size - 1);
    else
        scriptedChanges(data + 1, size - 1);
    return 0;
}
