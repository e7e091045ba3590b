// The changeable B-tree against a plain ordered map: random inserts, replaces
// and removes over trees the writer built, each batch committed and then read
// back through the read-only reader (structure, counts, every record in
// order). Failures leave the tree as it was.
#include "hfsplus/BTreeFile.h"
#include "hfsplus/BTreeReader.h"
#include "hfsplus/BTreeWriter.h"

#include "device/Device.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace korvane::hfsplus;
using korvane::Status;
using korvane::device::MemoryDevice;

namespace {

using Bytes = std::vector<std::byte>;

// A record keyed by a number: a big key of keyBytes bytes (length field
// included) holding the number, then data bytes that hold it too.
Bytes makeRecord(std::uint32_t key, std::size_t keyBytes, std::size_t dataBytes, std::uint8_t fill = 0x5A)
{
    Bytes r(keyBytes + dataBytes, std::byte(fill));
    store16(r, 0, static_cast<std::uint16_t>(keyBytes - 2));
    store32(r, 2, key);
    return r;
}

Bytes keyOf(std::uint32_t key, std::size_t keyBytes) { return makeRecord(key, keyBytes, 0); }

Status numberOrder(std::span<const std::byte> a, std::span<const std::byte> b, int* order)
{
    if (a.size() < 6 || b.size() < 6)
        return Status::failure("key too short");
    const std::uint32_t x = load32(a, 2), y = load32(b, 2);
    *order = x < y ? -1 : (x > y ? 1 : 0);
    return Status::success();
}

struct Shape {
    const char* name;
    std::uint32_t nodeSize;
    std::size_t keyBytes;
    std::size_t dataBytes;
    bool variableIndexKeys;
    std::uint32_t totalNodes;
    std::uint32_t initialRecords = 50;
    int newLevels = 2; // levels the inserts add at least
    bool pastHeaderMap = false; // nodes in use past what the header node's map covers
};

class TreeFixture {
public:
    explicit TreeFixture(const Shape& shape, std::uint32_t initialRecords) : shape_(shape)
    {
        BTreeSpec spec;
        spec.nodeSize = shape.nodeSize;
        spec.maxKeyLength = static_cast<std::uint16_t>(shape.keyBytes - 2);
        spec.variableIndexKeys = shape.variableIndexKeys;
        std::vector<Bytes> records;
        for (std::uint32_t i = 0; i < initialRecords; ++i) {
            records.push_back(makeRecord(i * 10, shape.keyBytes, shape.dataBytes));
            model_[i * 10] = records.back();
        }
        device_ = MemoryDevice(std::uint64_t(shape.totalNodes) * shape.nodeSize);
        built_ = BTreeWriter(spec).write(records, shape.totalNodes, device_.bytes(), nullptr);
    }

    Status built() const { return built_; }
    ForkMap fork() const
    {
        return ForkMap(0, shape_.nodeSize, {{0, shape_.totalNodes}}, std::uint64_t(shape_.totalNodes) * shape_.nodeSize);
    }
    Status open(BTreeFile* out) { return BTreeFile::open(device_, fork(), numberOrder, out); }

    // Reads the tree back from the device and compares it with the model.
    void expectMatchesModel(BTreeCounts* countsOut = nullptr)
    {
        BTreeReader reader;
        Status s = BTreeReader::open(device_, fork(), &reader);
        ASSERT_TRUE(s) << s.message();
        BTreeCounts counts;
        s = reader.verify(&counts);
        ASSERT_TRUE(s) << s.message();
        EXPECT_EQ(reader.header().leafRecords.get(), model_.size());
        auto it = model_.begin();
        std::size_t seen = 0;
        std::uint32_t previousNode = 0;
        Status walk = reader.forEachLeafRecord([&](const KeyedRecord& r, std::uint32_t node, std::uint16_t) {
            EXPECT_NE(it, model_.end());
            if (it == model_.end())
                return false;
            Bytes whole(r.key.begin(), r.key.end());
            whole.resize(r.key.size() + (r.key.size() & 1));
            whole.insert(whole.end(), r.data.begin(), r.data.end());
            EXPECT_EQ(whole, it->second) << "record " << seen << " (key " << it->first << ")";
            previousNode = node;
            ++it;
            ++seen;
            return true;
        });
        ASSERT_TRUE(walk) << walk.message();
        EXPECT_EQ(seen, model_.size());
        // Every node the tree does not use is free in its map, and no more.
        EXPECT_EQ(reader.header().freeNodes.get(),
                  shape_.totalNodes - 1 - counts.leafNodes - counts.indexNodes - mapNodes());
        if (countsOut)
            *countsOut = counts;
    }

    std::uint32_t mapNodes() const
    {
        BTreeSpec spec;
        spec.nodeSize = shape_.nodeSize;
        return BTreeWriter(spec).mapNodesFor(shape_.totalNodes);
    }

    std::map<std::uint32_t, Bytes>& model() { return model_; }
    MemoryDevice& device() { return device_; }
    const Shape& shape() const { return shape_; }

private:
    Shape shape_;
    MemoryDevice device_ {0};
    std::map<std::uint32_t, Bytes> model_;
    Status built_;
};

const Shape kShapes[] = {
    // Small nodes and long keys give deep trees quickly.
    {"small nodes, long keys", 512, 40, 60, true, 6000},
    {"padded index keys", 512, 20, 100, false, 6000},
    {"catalog-sized nodes", 4096, 200, 300, true, 1500},
    // Enough nodes in use that new ones lie in the part of the map that
    // map nodes hold.
    {"map nodes", 512, 12, 20, true, 9000, 30000, 0, true},
};

class BTreeFileShapes : public ::testing::TestWithParam<Shape> {};

} // namespace

TEST_P(BTreeFileShapes, RandomChangesReadBackInOrder)
{
    const Shape& shape = GetParam();
    TreeFixture t(shape, shape.initialRecords);
    ASSERT_TRUE(t.built()) << t.built().message();
    std::mt19937 rng(7);
    std::uint16_t deepest = 0, initialDepth = 0;
    {
        BTreeCounts c;
        t.expectMatchesModel(&c);
        initialDepth = c.depth;
    }
    // Grow: batches of inserts at random keys, so splits happen everywhere.
    for (int batch = 0; batch < 6; ++batch) {
        BTreeFile tree;
        Status s = t.open(&tree);
        ASSERT_TRUE(s) << s.message();
        for (int i = 0; i < 300; ++i) {
            const std::uint32_t key = rng() % 100000;
            const Bytes record = makeRecord(key, shape.keyBytes, shape.dataBytes, static_cast<std::uint8_t>(batch));
            s = tree.insert(record);
            if (t.model().count(key)) {
                EXPECT_FALSE(s) << "a second record of key " << key;
                continue;
            }
            ASSERT_TRUE(s) << s.message();
            t.model()[key] = record;
        }
        ASSERT_TRUE(tree.commit());
        BTreeCounts c;
        t.expectMatchesModel(&c);
        if (HasFatalFailure())
            return;
        deepest = std::max(deepest, c.depth);
    }
    EXPECT_GE(deepest, initialDepth + shape.newLevels) << "the root should have split";
    if (shape.pastHeaderMap) {
        BTreeReader reader;
        ASSERT_TRUE(BTreeReader::open(t.device(), t.fork(), &reader));
        EXPECT_GT(shape.totalNodes - reader.header().freeNodes.get(), headerMapRecordSize(shape.nodeSize) * 8)
            << "nodes past the header node's map should be in use";
    }

    // Replace some records with longer and shorter ones, then find them.
    {
        BTreeFile tree;
        ASSERT_TRUE(t.open(&tree));
        int n = 0;
        for (auto& [key, record] : t.model()) {
            if (n++ % 7)
                continue;
            const Bytes longer = makeRecord(key, shape.keyBytes, shape.dataBytes + (n % 2 ? 30 : 0), 0xEE);
            Status s = tree.replace(longer);
            ASSERT_TRUE(s) << s.message();
            record = longer;
        }
        const auto& some = *std::next(t.model().begin(), std::ptrdiff_t(t.model().size() / 2));
        Bytes found;
        bool present = false;
        ASSERT_TRUE(tree.find(keyOf(some.first, shape.keyBytes), &found, &present));
        EXPECT_TRUE(present);
        EXPECT_EQ(found, some.second);
        ASSERT_TRUE(tree.find(keyOf(100001, shape.keyBytes), &found, &present));
        EXPECT_FALSE(present);
        ASSERT_TRUE(tree.commit());
        t.expectMatchesModel();
        if (HasFatalFailure())
            return;
    }

    // Shrink: remove in random order until few remain; merges and the
    // root's collapse bring the depth back down.
    std::vector<std::uint32_t> keys;
    for (const auto& [key, record] : t.model())
        keys.push_back(key);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::size_t next = 0;
    std::uint32_t lowestUsed = 0xFFFFFFFF;
    while (next < keys.size()) {
        BTreeFile tree;
        ASSERT_TRUE(t.open(&tree));
        for (int i = 0; i < 400 && next < keys.size(); ++i, ++next) {
            Status s = tree.remove(keyOf(keys[next], shape.keyBytes));
            ASSERT_TRUE(s) << s.message();
            t.model().erase(keys[next]);
        }
        ASSERT_TRUE(tree.commit());
        BTreeCounts c;
        t.expectMatchesModel(&c);
        if (HasFatalFailure())
            return;
        lowestUsed = std::min(lowestUsed, c.leafNodes + c.indexNodes);
    }
    BTreeReader reader;
    ASSERT_TRUE(BTreeReader::open(t.device(), t.fork(), &reader));
    EXPECT_EQ(reader.header().treeDepth.get(), 0) << "every record was removed";
    EXPECT_EQ(reader.header().rootNode.get(), 0u);
    EXPECT_EQ(reader.header().firstLeafNode.get(), 0u);

    // And it grows again from nothing.
    BTreeFile tree;
    ASSERT_TRUE(t.open(&tree));
    for (std::uint32_t k : {5u, 3u, 9u}) {
        const Bytes record = makeRecord(k, shape.keyBytes, shape.dataBytes);
        ASSERT_TRUE(tree.insert(record));
        t.model()[k] = record;
    }
    ASSERT_TRUE(tree.commit());
    t.expectMatchesModel();
}

INSTANTIATE_TEST_SUITE_P(Shapes, BTreeFileShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

TEST(BTreeFile, FailedChangesLeaveTheTreeAsItWas)
{
    const Shape shape {"full", 512, 40, 60, true, 40};
    TreeFixture t(shape, 100);
    ASSERT_TRUE(t.built()) << t.built().message();
    const Bytes before = t.device().bytes();
    BTreeFile tree;
    ASSERT_TRUE(t.open(&tree));

    // A key that is there already, a key that is not, a record too large.
    EXPECT_FALSE(tree.insert(makeRecord(10, shape.keyBytes, shape.dataBytes)));
    EXPECT_FALSE(tree.remove(keyOf(11, shape.keyBytes)));
    EXPECT_FALSE(tree.replace(makeRecord(11, shape.keyBytes, shape.dataBytes)));
    EXPECT_FALSE(tree.insert(makeRecord(11, shape.keyBytes, 400)));
    EXPECT_FALSE(tree.changed());

    // Insert until the file is full: the insert that needs a node it does
    // not have fails and undoes its own part, the earlier ones stay.
    Status s;
    std::uint32_t key = 1;
    for (; key < 2000; key += 10) {
        s = tree.insert(makeRecord(key, shape.keyBytes, shape.dataBytes));
        if (!s)
            break;
        t.model()[key] = makeRecord(key, shape.keyBytes, shape.dataBytes);
    }
    ASSERT_FALSE(s) << "a 40-node file must fill up";
    EXPECT_NE(s.message().find("no free node"), std::string::npos) << s.message();
    EXPECT_EQ(tree.header().freeNodes.get() <= 3, true);
    EXPECT_EQ(t.device().bytes(), before) << "nothing is written before commit";
    ASSERT_TRUE(tree.commit());
    t.expectMatchesModel();

    // discard() drops what was not committed.
    BTreeFile again;
    ASSERT_TRUE(t.open(&again));
    ASSERT_TRUE(again.remove(keyOf(10, shape.keyBytes)));
    again.discard();
    const Bytes committed = t.device().bytes();
    ASSERT_TRUE(again.commit());
    EXPECT_EQ(t.device().bytes(), committed);
    t.expectMatchesModel();
}

TEST(BTreeFile, RefusesTreesWhoseMapDisagrees)
{
    const Shape shape {"map", 512, 40, 60, true, 200};
    TreeFixture t(shape, 300);
    ASSERT_TRUE(t.built());
    BTreeFile tree;
    ASSERT_TRUE(t.open(&tree));

    // The header's free count off by one.
    Bytes saved = t.device().bytes();
    store32(t.device().bytes(), kBTHeaderRecordOffset + 26, load32(saved, kBTHeaderRecordOffset + 26) + 1);
    Status s = t.open(&tree);
    EXPECT_FALSE(s);
    EXPECT_NE(s.message().find("free nodes"), std::string::npos) << s.message();

    // A node of the tree marked free (and the free count raised to match):
    // an insert could overwrite it, so the tree is refused.
    t.device().bytes() = saved;
    BTreeReader reader;
    ASSERT_TRUE(BTreeReader::open(t.device(), t.fork(), &reader));
    const std::uint32_t leaf = reader.header().lastLeafNode;
    const std::size_t mapAt = kBTHeaderMapRecordOffset + leaf / 8;
    t.device().bytes()[mapAt] &= ~std::byte(0x80 >> (leaf % 8));
    store32(t.device().bytes(), kBTHeaderRecordOffset + 26, load32(saved, kBTHeaderRecordOffset + 26) + 1);
    s = t.open(&tree);
    EXPECT_FALSE(s);
    EXPECT_NE(s.message().find("free though the tree uses it"), std::string::npos) << s.message();
}

TEST(BTreeFile, WritesNothingToAReadOnlyDevice)
{
    const Shape shape {"ro", 512, 40, 60, true, 200};
    TreeFixture t(shape, 30);
    ASSERT_TRUE(t.built());
    MemoryDevice readOnly(t.device().size(), 512, false);
    readOnly.bytes() = t.device().bytes();
    BTreeFile tree;
    ASSERT_TRUE(BTreeFile::open(readOnly, t.fork(), numberOrder, &tree));
    ASSERT_TRUE(tree.insert(makeRecord(7, shape.keyBytes, shape.dataBytes)));
    EXPECT_FALSE(tree.commit());
    EXPECT_EQ(readOnly.bytes(), t.device().bytes());
}
