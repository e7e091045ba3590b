// B-tree nodes: the checked view refuses damaged nodes; the writer's trees
// read back in order through the reader, with index levels, links and maps.
#include "hfsplus/BTreeNode.h"
#include "hfsplus/BTreeNodeBuilder.h"
#include "hfsplus/BTreeNodeCache.h"
#include "hfsplus/BTreeReader.h"
#include "hfsplus/BTreeWriter.h"

#include "device/Device.h"
#include "device/FaultDevice.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvane::hfsplus;
using korvane::device::MemoryDevice;

namespace {

std::vector<std::byte> validNode(std::size_t size = 512)
{
    std::vector<std::byte> node(size);
    BTreeNodeBuilder b(node, kBTLeafNode, 1);
    std::vector<std::byte> rec(20, std::byte(7));
    store16(rec, 0, 6);
    EXPECT_TRUE(b.append(rec));
    EXPECT_TRUE(b.append(rec));
    return node;
}

// A record: a big key of keyBytes bytes (its length field included) holding
// the index, then dataBytes bytes.
std::vector<std::byte> makeRecord(std::uint32_t index, std::size_t keyBytes, std::size_t dataBytes)
{
    std::vector<std::byte> r(keyBytes + dataBytes, std::byte(0x5A));
    store16(r, 0, static_cast<std::uint16_t>(keyBytes - 2));
    store32(r, 2, index);
    return r;
}

struct Tree {
    MemoryDevice device {0};
    BTreeReader reader;
};

korvane::Status buildTree(const BTreeSpec& spec, const std::vector<std::vector<std::byte>>& records,
                          std::uint32_t minimumNodes, std::unique_ptr<Tree>* out)
{
    BTreeWriter writer(spec);
    std::uint32_t total = 0;
    if (auto s = writer.totalNodesFor(records, minimumNodes, 1, &total); !s)
        return s;
    auto t = std::make_unique<Tree>();
    t->device = MemoryDevice(std::uint64_t(total) * spec.nodeSize);
    if (auto s = writer.write(records, total, t->device.bytes(), nullptr); !s)
        return s;
    ForkMap fork(0, spec.nodeSize, {{0, total}}, std::uint64_t(total) * spec.nodeSize);
    if (auto s = BTreeReader::open(t->device, fork, &t->reader); !s)
        return s;
    *out = std::move(t);
    return korvane::Status::success();
}

} // namespace

TEST(BTreeNode, ParsesRecordsOfAValidNode)
{
    auto node = validNode();
    BTreeNode view;
    ASSERT_TRUE(BTreeNode::parse(node, &view));
    EXPECT_EQ(view.kind(), kBTLeafNode);
    EXPECT_EQ(view.numRecords(), 2);
    EXPECT_EQ(view.record(0).size(), 20u);
    EXPECT_EQ(view.record(1).data() - node.data(), 34);
    EXPECT_TRUE(view.record(2).empty());
    EXPECT_EQ(view.freeSpace(), 512u - 14 - 40 - 6);
}

TEST(BTreeNode, RefusesDamagedNodes)
{
    struct Damage {
        const char* what;
        void (*apply)(std::vector<std::byte>&);
        std::size_t size;
    };
    const Damage cases[] = {
        {"node of 500 bytes", [](std::vector<std::byte>&) {}, 500},
        {"numRecords past the node", [](std::vector<std::byte>& n) { store16(n, 10, 300); }, 512},
        {"record offset past the offset table", [](std::vector<std::byte>& n) { store16(n, 512 - 4, 600); }, 512},
        {"offsets going backwards", [](std::vector<std::byte>& n) { store16(n, 512 - 4, 10); }, 512},
        {"free space offset before the last record", [](std::vector<std::byte>& n) { store16(n, 512 - 6, 20); }, 512},
        {"first record inside the descriptor", [](std::vector<std::byte>& n) { store16(n, 512 - 2, 4); }, 512},
        {"empty record", [](std::vector<std::byte>& n) { store16(n, 512 - 4, 14); }, 512},
        {"unknown kind", [](std::vector<std::byte>& n) { n[8] = std::byte(5); }, 512},
    };
    for (const Damage& d : cases) {
        auto node = validNode();
        d.apply(node);
        node.resize(d.size);
        BTreeNode view;
        EXPECT_FALSE(BTreeNode::parse(node, &view)) << d.what;
    }
}

// The lenient view keeps the descriptor of a node parse() refuses and tells
// its records apart: those inside the record area, and the damaged ones.
TEST(BTreeNode, InspectTellsDamageRecordByRecord)
{
    struct Case {
        const char* what;
        void (*apply)(std::vector<std::byte>&);
        bool parses;
        std::uint16_t records;
        bool sound0, sound1;
    };
    const Case cases[] = {
        {"valid", [](std::vector<std::byte>&) {}, true, 2, true, true},
        {"numRecords past the node", [](std::vector<std::byte>& n) { store16(n, 10, 300); }, false, 300, false, false},
        {"second record past the offset table", [](std::vector<std::byte>& n) { store16(n, 512 - 6, 600); }, false, 2,
         true, false},
        {"offsets going backwards", [](std::vector<std::byte>& n) { store16(n, 512 - 4, 10); }, false, 2, false, false},
        {"first record after a gap", [](std::vector<std::byte>& n) { store16(n, 512 - 2, 20); }, false, 2, true, true},
        {"empty record", [](std::vector<std::byte>& n) { store16(n, 512 - 4, 14); }, false, 2, true, true},
        {"unknown kind", [](std::vector<std::byte>& n) { n[8] = std::byte(5); }, false, 2, true, true},
    };
    for (const Case& c : cases) {
        auto node = validNode();
        store32(node, 0, 77);
        c.apply(node);
        BTreeNode strict, view;
        EXPECT_EQ(bool(BTreeNode::parse(node, &strict)), c.parses) << c.what;
        ASSERT_TRUE(BTreeNode::inspect(node, &view)) << c.what;
        EXPECT_EQ(view.fLink(), 77u) << c.what;
        EXPECT_EQ(view.numRecords(), c.records) << c.what;
        EXPECT_EQ(view.sound(0), c.sound0) << c.what;
        EXPECT_EQ(view.sound(1), c.sound1) << c.what;
        EXPECT_FALSE(view.sound(2)) << c.what;
        EXPECT_EQ(view.record(0).empty(), !c.sound0 || std::string(c.what) == "empty record") << c.what;
    }
    std::vector<std::byte> small(500);
    BTreeNode view;
    EXPECT_FALSE(BTreeNode::inspect(small, &view));
}

namespace {

// A tree of 512-byte nodes on a device that counts its writes: records of
// 60 bytes, several leaves.
struct CachedTree {
    std::shared_ptr<MemoryDevice> memory;
    std::unique_ptr<korvane::device::FaultDevice> device;
    BTreeNodeCache cache;
    BTHeaderRec header {};
};

void buildCachedTree(CachedTree& t)
{
    BTreeSpec spec;
    spec.nodeSize = 512;
    spec.maxKeyLength = 6;
    std::vector<std::vector<std::byte>> records;
    for (std::uint32_t i = 0; i < 40; ++i)
        records.push_back(makeRecord(i, 8, 52));
    BTreeWriter writer(spec);
    std::uint32_t total = 0;
    ASSERT_TRUE(writer.totalNodesFor(records, 16, 1, &total));
    // The tree file in two extents, with a block between them.
    t.memory = std::make_shared<MemoryDevice>(std::uint64_t(total + 1) * 512);
    std::vector<std::byte> image(std::uint64_t(total) * 512);
    ASSERT_TRUE(writer.write(records, total, image, nullptr));
    std::copy(image.begin(), image.begin() + 4 * 512, t.memory->bytes().begin());
    std::copy(image.begin() + 4 * 512, image.end(), t.memory->bytes().begin() + 5 * 512);
    t.device = std::make_unique<korvane::device::FaultDevice>(t.memory);
    ForkMap fork(0, 512, {{0, 4}, {5, total - 4}}, std::uint64_t(total) * 512);
    ASSERT_TRUE(BTreeNodeCache::readHeader(*t.device, fork, &t.header));
    ASSERT_EQ(t.header.nodeSize.get(), 512);
    t.cache = BTreeNodeCache(*t.device, fork, 512, t.header.totalNodes);
}

// Sets the last four bytes of a record.
BTreeNodeCache::RecordEdit stamp(std::uint32_t value)
{
    return [value](std::span<std::byte> record) {
        store32(record, record.size() - 4, value);
        return korvane::Status::success();
    };
}

} // namespace

TEST(BTreeNodeCache, ChangesToOneNodeAreWrittenOnce)
{
    CachedTree t;
    ASSERT_NO_FATAL_FAILURE(buildCachedTree(t));
    const std::uint32_t first = t.header.firstLeafNode;
    BTreeNode leaf;
    ASSERT_TRUE(t.cache.inspect(first, &leaf));
    const std::uint32_t second = leaf.fLink();
    ASSERT_NE(second, 0u);
    ASSERT_GE(leaf.numRecords(), 3);
    ASSERT_TRUE(t.cache.editRecord(first, 0, stamp(0xA0)));
    ASSERT_TRUE(t.cache.editRecord(first, 2, stamp(0xA2)));
    ASSERT_TRUE(t.cache.editRecord(second, 1, stamp(0xB1)));
    ASSERT_TRUE(t.cache.editRecord(first, 0, stamp(0xA3)));
    EXPECT_EQ(t.device->writes(), 0u);
    EXPECT_EQ(t.cache.changedNodes(), 2u);
    // Reads see the changes before they are written.
    ASSERT_TRUE(t.cache.inspect(first, &leaf));
    EXPECT_EQ(load32(leaf.record(0), 56), 0xA3u);

    ASSERT_TRUE(t.cache.write());
    EXPECT_EQ(t.device->writes(), 2u);
    EXPECT_EQ(t.cache.changedNodes(), 0u);
    // What lies on the device: the tree reads back whole with the changes.
    ForkMap fork = t.cache.fork();
    BTreeReader reader;
    ASSERT_TRUE(BTreeReader::open(*t.device, fork, &reader));
    BTreeCounts counts;
    ASSERT_TRUE(reader.verify(&counts));
    std::vector<std::uint32_t> stamps;
    ASSERT_TRUE(reader.forEachLeafRecord([&](const KeyedRecord& r, std::uint32_t node, std::uint16_t i) {
        const std::uint32_t v = load32(r.data, r.data.size() - 4);
        if (v != 0x5A5A5A5Au)
            stamps.push_back(v);
        (void)node, (void)i;
        return true;
    }));
    EXPECT_EQ(stamps, (std::vector<std::uint32_t> {0xA3, 0xA2, 0xB1}));
    ASSERT_TRUE(t.cache.write()); // nothing left: no write
    EXPECT_EQ(t.device->writes(), 2u);
}

TEST(BTreeNodeCache, RefusedChangesLeaveNothingToWrite)
{
    CachedTree t;
    ASSERT_NO_FATAL_FAILURE(buildCachedTree(t));
    const std::uint32_t leaf = t.header.firstLeafNode;
    auto failing = [](std::span<std::byte> record) {
        store32(record, 0, 0xDEAD); // changed, then refused
        return korvane::Status::failure("no");
    };
    EXPECT_FALSE(t.cache.editRecord(leaf, 0, failing));
    EXPECT_FALSE(t.cache.editRecord(leaf, 500, stamp(1)));             // no such record
    EXPECT_FALSE(t.cache.editRecord(t.header.totalNodes, 0, stamp(1))); // past the tree
    EXPECT_EQ(t.cache.changedNodes(), 0u);
    // A failure after an accepted change keeps that change only, the record
    // byte for byte as the accepted change left it.
    ASSERT_TRUE(t.cache.editRecord(leaf, 1, stamp(7)));
    std::span<const std::byte> bytes;
    ASSERT_TRUE(t.cache.read(leaf, &bytes));
    const std::vector<std::byte> accepted(bytes.begin(), bytes.end());
    EXPECT_FALSE(t.cache.editRecord(leaf, 1, failing));
    ASSERT_TRUE(t.cache.read(leaf, &bytes));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), accepted.begin(), accepted.end()));
    BTreeNode view;
    ASSERT_TRUE(BTreeNode::parse(bytes, &view));
    EXPECT_EQ(load32(view.record(1), 56), 7u);
    t.cache.discard();
    ASSERT_TRUE(t.cache.write());
    EXPECT_EQ(t.device->writes(), 0u);
}

TEST(BTreeNodeCache, AFailedWriteKeepsTheNodeForAnotherTry)
{
    CachedTree t;
    ASSERT_NO_FATAL_FAILURE(buildCachedTree(t));
    const std::uint32_t leaf = t.header.firstLeafNode;
    ASSERT_TRUE(t.cache.editRecord(leaf, 0, stamp(9)));
    t.device->failAtOffset(korvane::device::FaultDevice::Op::Write, 0);
    EXPECT_FALSE(t.cache.write());
    EXPECT_EQ(t.cache.changedNodes(), 1u);
    t.device->clear();
    ASSERT_TRUE(t.cache.write());
    std::vector<std::byte> buffer;
    BTreeReader reader;
    ASSERT_TRUE(BTreeReader::open(*t.device, t.cache.fork(), &reader));
    BTreeNode view;
    ASSERT_TRUE(reader.readNode(leaf, buffer, &view));
    EXPECT_EQ(load32(view.record(0), 56), 9u);
}

TEST(BTreeNodeCache, NodesFollowTheForkWhenTheFileMoves)
{
    CachedTree t;
    ASSERT_NO_FATAL_FAILURE(buildCachedTree(t));
    // The second extent copied one block on, then the fork says so.
    const std::uint32_t total = t.header.totalNodes;
    auto& bytes = t.memory->bytes();
    bytes.resize(bytes.size() + 512);
    std::copy_backward(bytes.begin() + 5 * 512, bytes.begin() + (total + 1) * 512, bytes.end());
    ForkMap moved(0, 512, {{0, 4}, {6, total - 4}}, std::uint64_t(total) * 512);
    t.cache.setFork(moved);
    const std::uint32_t last = t.header.lastLeafNode;
    ASSERT_GE(last, 4u);
    ASSERT_TRUE(t.cache.editRecord(last, 0, stamp(5)));
    ASSERT_TRUE(t.cache.write());
    BTreeReader reader;
    ASSERT_TRUE(BTreeReader::open(*t.device, moved, &reader));
    BTreeCounts counts;
    ASSERT_TRUE(reader.verify(&counts));
    std::vector<std::byte> buffer;
    BTreeNode view;
    ASSERT_TRUE(reader.readNode(last, buffer, &view));
    EXPECT_EQ(load32(view.record(0), 56), 5u);
}

TEST(BTreeNode, SplitRecordChecksTheKeyLength)
{
    std::vector<std::byte> r(8);
    store16(r, 0, 6);
    KeyedRecord kr;
    ASSERT_TRUE(splitRecord(r, true, &kr));
    EXPECT_EQ(kr.key.size(), 8u);
    EXPECT_TRUE(kr.data.empty());
    store16(r, 0, 7);
    EXPECT_FALSE(splitRecord(r, true, &kr));
    // One-byte key lengths: data starts on the next even offset.
    std::vector<std::byte> small(10);
    small[0] = std::byte(6); // key of 7 bytes, then a pad byte
    ASSERT_TRUE(splitRecord(small, false, &kr));
    EXPECT_EQ(kr.key.size(), 7u);
    EXPECT_EQ(kr.data.size(), 2u);
}

TEST(BTreeWriter, TreesReadBackInOrderAtEveryDepth)
{
    struct Shape {
        std::uint32_t nodeSize;
        std::uint32_t records;
        std::size_t keyBytes;
        bool variable;
        std::uint16_t depth;
    };
    const Shape shapes[] = {
        {4096, 0, 12, false, 0},   // empty: the header node only
        {4096, 3, 12, false, 1},   // one leaf, which is the root
        {512, 200, 12, false, 2},  // fixed 10-byte keys
        {512, 3000, 40, true, 4},  // long variable keys: four levels
        {4096, 5000, 100, true, 3},
    };
    for (const Shape& sh : shapes) {
        std::vector<std::vector<std::byte>> records;
        for (std::uint32_t i = 0; i < sh.records; ++i)
            records.push_back(makeRecord(i, sh.keyBytes, 10 + 2 * (i % 19))); // records are kept even
        BTreeSpec spec;
        spec.nodeSize = sh.nodeSize;
        spec.maxKeyLength = static_cast<std::uint16_t>(sh.keyBytes - 2);
        spec.variableIndexKeys = sh.variable;
        std::unique_ptr<Tree> t;
        ASSERT_TRUE(buildTree(spec, records, 8, &t)) << sh.records;
        EXPECT_EQ(t->reader.header().treeDepth.get(), sh.depth) << sh.records;
        BTreeCounts counts;
        auto v = t->reader.verify(&counts);
        ASSERT_TRUE(v) << v.message();
        EXPECT_EQ(counts.leafRecords, sh.records);
        std::uint32_t next = 0;
        ASSERT_TRUE(t->reader.forEachLeafRecord([&](const KeyedRecord& r, std::uint32_t, std::uint16_t) {
            EXPECT_EQ(load32(r.key, 2), next);
            EXPECT_EQ(r.data.size(), 10 + 2 * (next % 19));
            ++next;
            return true;
        }));
        EXPECT_EQ(next, sh.records);
    }
}

TEST(BTreeWriter, MapNodesCoverEveryNodeOfALargeFile)
{
    // 512-byte nodes: the header's map record covers 2048 nodes, each map
    // node 3936 more; 9000 nodes need three map nodes.
    BTreeSpec spec;
    spec.nodeSize = 512;
    spec.maxKeyLength = 10;
    BTreeWriter writer(spec);
    EXPECT_EQ(writer.mapNodesFor(2048), 0u);
    EXPECT_EQ(writer.mapNodesFor(2049), 1u);
    EXPECT_EQ(writer.mapNodesFor(9000), 2u);
    std::vector<std::vector<std::byte>> records;
    for (std::uint32_t i = 0; i < 40; ++i)
        records.push_back(makeRecord(i, 12, 30));
    const std::uint32_t total = 9000;
    std::vector<std::byte> file(std::size_t(total) * 512);
    BTreeShape shape;
    ASSERT_TRUE(writer.write(records, total, file, &shape));
    ASSERT_EQ(shape.mapNodes, 2u);
    // Gather the bitmap from the header node and the chain of map nodes.
    std::vector<bool> bits;
    auto take = [&](std::span<const std::byte> rec) {
        for (std::byte b : rec)
            for (int k = 7; k >= 0; --k)
                bits.push_back(((std::to_integer<int>(b) >> k) & 1) != 0);
    };
    BTreeNode head;
    ASSERT_TRUE(BTreeNode::parse(std::span<const std::byte>(file).first(512), &head));
    take(head.record(2));
    for (std::uint32_t link = head.fLink(); link != 0;) {
        BTreeNode map;
        ASSERT_TRUE(BTreeNode::parse(std::span<const std::byte>(file).subspan(std::size_t(link) * 512, 512), &map));
        ASSERT_EQ(map.kind(), kBTMapNode);
        take(map.record(0));
        link = map.fLink();
    }
    ASSERT_GE(bits.size(), total);
    for (std::uint32_t n = 0; n < total; ++n)
        ASSERT_EQ(bits[n], n < shape.usedNodes) << "node " << n;
    const BTHeaderRec h = loadStruct<BTHeaderRec>(head.record(0));
    EXPECT_EQ(h.freeNodes.get(), total - shape.usedNodes);
}

TEST(BTreeReader, DamagedTreesEndInAFailure)
{
    std::vector<std::vector<std::byte>> records;
    for (std::uint32_t i = 0; i < 400; ++i)
        records.push_back(makeRecord(i, 12, 20));
    BTreeSpec spec;
    spec.nodeSize = 512;
    spec.maxKeyLength = 10;
    struct Damage {
        const char* what;
        void (*apply)(std::vector<std::byte>& file, const BTHeaderRec& h);
    };
    const Damage cases[] = {
        {"leaf chain loops", [](std::vector<std::byte>& f, const BTHeaderRec& h) {
             store32(f, std::size_t(h.lastLeafNode.get()) * 512, h.firstLeafNode.get());
         }},
        {"leaf link past the tree", [](std::vector<std::byte>& f, const BTHeaderRec& h) {
             store32(f, std::size_t(h.firstLeafNode.get()) * 512, 100000);
         }},
        {"header claims absurd node count", [](std::vector<std::byte>& f, const BTHeaderRec&) {
             store32(f, 14 + 22, 0x7FFFFFFF);
         }},
        {"root past the tree", [](std::vector<std::byte>& f, const BTHeaderRec&) { store32(f, 14 + 2, 999999); }},
        {"index points at itself", [](std::vector<std::byte>& f, const BTHeaderRec& h) {
             const std::size_t root = std::size_t(h.rootNode.get()) * 512;
             const std::size_t first = load16(f, root + 510);
             store32(f, root + first + 12, h.rootNode.get());
         }},
        {"leaf of the wrong height", [](std::vector<std::byte>& f, const BTHeaderRec& h) {
             f[std::size_t(h.firstLeafNode.get()) * 512 + 9] = std::byte(3);
         }},
    };
    for (const Damage& d : cases) {
        std::unique_ptr<Tree> t;
        ASSERT_TRUE(buildTree(spec, records, 8, &t));
        const BTHeaderRec h = t->reader.header();
        d.apply(t->device.bytes(), h);
        ForkMap fork(0, 512, {{0, static_cast<std::uint32_t>(t->device.size() / 512)}}, t->device.size());
        BTreeReader reader;
        auto opened = BTreeReader::open(t->device, fork, &reader);
        if (!opened)
            continue; // refused at the header: also a failure, as wanted
        BTreeCounts counts;
        const bool walked = reader.forEachLeafRecord([](const KeyedRecord&, std::uint32_t, std::uint16_t) { return true; }).ok();
        const bool verified = reader.verify(&counts).ok();
        EXPECT_FALSE(walked && verified) << d.what;
    }
}
