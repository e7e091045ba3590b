// Renaming a volume in place: the root folder's record, its thread, the
// index keys above them and the wrapper's name change, nodes splitting where
// the longer name needs room; a bad name changes nothing.
#include "hfsplus/KeyOrder.h"
#include "hfsplus/RecordDecoder.h"
#include "hfsplus/VolumeBuilder.h"
#include "hfsplus/VolumeReader.h"
#include "hfsplus/UnicodeName.h"
#include "hfsplus/VolumeRename.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvane::hfsplus;
using korvane::device::MemoryDevice;

namespace {

// What a rename may and may not change, gathered in one pass so that a test can compare the volume
// before and after.
struct Found {
    std::u16string rootName, threadName;
    std::size_t records = 0;
    bool ordered = true;
    std::u16string firstIndexName; // of the root node, when it is an index node
};

// Besides collecting the names this checks the tree itself, so each call also proves that the
// nodes are still well linked after a rename that split some of them.
Found inspect(MemoryDevice& dev)
{
    Found f;
    VolumeReader volume;
    EXPECT_TRUE(VolumeReader::open(dev, &volume));
    BTreeReader tree;
    EXPECT_TRUE(volume.catalogTree(&tree));
    BTreeCounts counts;
    EXPECT_TRUE(tree.verify(&counts));
    CatalogKeyView last;
    bool haveLast = false;
    EXPECT_TRUE(tree.forEachLeafRecord([&](const KeyedRecord& r, std::uint32_t, std::uint16_t) {
        CatalogKeyView key;
        CatalogRecordView rec;
        EXPECT_TRUE(RecordDecoder::catalogKey(r.key, &key));
        EXPECT_TRUE(RecordDecoder::catalogRecord(r.data, &rec));
        // The root folder is the sole child of this parent ID, and its name in the key is the
        // volume's name.
        if (key.parentID == kHFSRootParentID)
            f.rootName = key.name;
        // The root's thread has the root's own ID and an empty name as its key; the volume's name
        // is in its data. A rename that changed the key alone would leave this copy old.
        if (key.parentID == kHFSRootFolderID && key.name.empty())
            f.threadName = rec.threadName;
        // Zero counts as a failure too, since a key found twice would mean that a record was
        // inserted again without the old one being removed.
        if (haveLast && KeyOrder::compareCatalog(last.parentID, last.name, key.parentID, key.name, volume.caseSensitive()) >= 0)
            f.ordered = false;
        last = key;
        haveLast = true;
        ++f.records;
        return true;
    }));
    // At depth one the root node is a leaf and there is no index key to read, so the name stays
    // empty.
    if (tree.header().treeDepth.get() > 1) {
        std::vector<std::byte> buffer;
        BTreeNode root;
        EXPECT_TRUE(tree.readNode(tree.header().rootNode, buffer, &root));
        KeyedRecord first;
        // The first index key of the root node leads to the leftmost leaf, whose first record is
        // the root folder's. It must therefore carry the new name as well.
        EXPECT_TRUE(splitRecord(root.record(0), true, &first));
        CatalogKeyView key;
        EXPECT_TRUE(RecordDecoder::catalogKey(first.key, &key));
        f.firstIndexName = key.name;
    }
    return f;
}

} // namespace

TEST(VolumeRename, RenamesEveryCopyOfTheName)
{
    struct Case {
        const char* what;
        bool wrapper, hfsx;
        int files;
        std::string name;
    };
    // The 600 files are there to give the tree index nodes; the five of the other rows serve the
    // leaf records and the wrapper. The 200-letter name makes the index key grow as well as the
    // leaf's.
    const Case cases[] = {
        {"plain, to a longer name", false, false, 5, "A much longer name than before"},
        {"plain, to a shorter name", false, false, 5, "B"},
        {"wrapped", true, false, 5, "Wrapped Again"},
        {"HFSX", false, true, 5, "Case Sensitive"},
        {"with index nodes", false, false, 600, std::string(200, 'x')},
        {"non-ASCII", false, false, 5, "Caf\xC3\xA9 \xE2\x98\x95"},
    };
    for (const Case& c : cases) {
        VolumeOptions o;
        o.size = 8 << 20;
        o.name = "Original";
        o.wrapper = c.wrapper;
        o.caseSensitive = c.hfsx;
        o.catalogNodeSize = 4096;
        o.leafFillPercent = 70; // room to grow, as in a catalog grown by insertion
        VolumeBuilder b(o);
        ASSERT_TRUE(b.valid()) << c.what;
        for (int i = 0; i < c.files; ++i)
            ASSERT_TRUE(b.addFile("/file " + std::to_string(i), Content::text("x")));
        MemoryDevice dev(o.size);
        ASSERT_TRUE(b.write(dev));
        const Found before = inspect(dev);
        EXPECT_EQ(before.rootName, u"Original");

        korvane::Status s = VolumeRename::rename(dev, c.name);
        ASSERT_TRUE(s) << c.what << ": " << s.message();
        const Found after = inspect(dev);
        std::u16string want;
        // The expected name goes through the library's own conversion, so the accent and the
        // symbol are compared in UTF-16 as they are stored.
        ASSERT_TRUE(utf8ToUtf16(c.name, &want));
        EXPECT_EQ(after.rootName, want) << c.what;
        EXPECT_EQ(after.threadName, want) << c.what;
        // The root's record and thread are replaced, not added to, so the number of records stays
        // the same even when nodes split.
        EXPECT_EQ(after.records, before.records) << c.what;
        EXPECT_TRUE(after.ordered) << c.what;
        // Tested for the large volume alone, because the name of an index key means something just
        // where the root node is an index node.
        if (c.files > 100) {
            EXPECT_EQ(after.firstIndexName, want) << c.what;
        }
        VolumeReader volume;
        ASSERT_TRUE(VolumeReader::open(dev, &volume));
        if (c.wrapper) {
            ASSERT_TRUE(volume.wrapper().has_value());
            const auto& vn = volume.wrapper()->drVN;
            // A Pascal string: the first byte is the length and the characters follow without a
            // closing zero. The name in this row is ASCII, so its bytes can be compared directly.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(vn + 1), vn[0]), c.name);
            // The alternate master directory block says the same.
            const std::size_t alt = dev.size() / 512 * 512 - 1024;
            EXPECT_EQ(std::memcmp(dev.bytes().data() + 1024, dev.bytes().data() + alt, 162), 0);
        }
    }
}

TEST(VolumeRename, ALongNameSplitsAFullLeafAndBadNamesChangeNothing)
{
    VolumeOptions o;
    o.size = 8 << 20;
    // From one letter to 255 the name grows by 254 UTF-16 units, or 508 bytes, in the key and
    // again in the thread: 1016 bytes more in a 4096-byte node.
    o.name = "A";
    o.catalogNodeSize = 4096;
    VolumeBuilder b(o);
    ASSERT_TRUE(b.valid());
    // Root-level files fill the first leaf node to the brim.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(b.addFile("/f" + std::to_string(i), Content()));
    MemoryDevice dev(o.size);
    ASSERT_TRUE(b.write(dev));
    const MemoryDevice before = dev;
    // Bad names are refused before anything is read.
    EXPECT_FALSE(VolumeRename::rename(dev, ""));
    EXPECT_FALSE(VolumeRename::rename(dev, "a:b"));
    // One character over the limit; the rename further down uses 255, the longest name allowed.
    EXPECT_FALSE(VolumeRename::rename(dev, std::string(256, 'n')));
    // The whole device is compared, so even a changed write count or a cleared mark in the header
    // would be noticed.
    EXPECT_TRUE(dev.bytes() == before.bytes());
    // Not an HFS Plus volume: refused.
    MemoryDevice blank(1 << 20);
    EXPECT_FALSE(VolumeRename::rename(blank, "X"));

    const Found old = inspect(dev);
    const korvane::Status s = VolumeRename::rename(dev, std::string(255, 'n'));
    ASSERT_TRUE(s) << s.message();
    const Found after = inspect(dev);
    EXPECT_EQ(after.rootName, std::u16string(255, u'n'));
    EXPECT_EQ(after.threadName, std::u16string(255, u'n'));
    // A split moves records between nodes and must neither lose nor repeat one.
    EXPECT_EQ(after.records, old.records);
    EXPECT_TRUE(after.ordered);
    VolumeReader volume;
    ASSERT_TRUE(VolumeReader::open(dev, &volume));
    // The mark is set again at the end, so the next mount finds a volume that was cleanly closed.
    EXPECT_TRUE(volume.header().attributes.get() & kHFSVolumeUnmountedMask);
}
