// The builder's volumes read back through the library's own readers: the
// catalog is in key order and complete, forks map to the extents the
// builder chose (overflow records included), the bitmap marks exactly the
// used blocks, both headers agree. Bad options and bad additions are
// refused without changing what was built so far.
#include "hfsplus/KeyOrder.h"
#include "hfsplus/RecordDecoder.h"
#include "hfsplus/VolumeBuilder.h"
#include "hfsplus/VolumeReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace korvane::hfsplus;
using korvane::device::MemoryDevice;

namespace {

// The size is fixed at 4 MiB, so the block size decides the block count: 1024 blocks at 4096
// bytes, 8192 at 512. Tests that name block numbers rely on this.
VolumeOptions smallVolume(std::uint32_t blockSize = 4096)
{
    VolumeOptions o;
    o.size = 4 << 20;
    o.blockSize = blockSize;
    o.name = "Unit";
    return o;
}

struct CatalogEntry {
    CatalogKeyView key;
    CatalogRecordView record;
};

// Failures here are recorded with EXPECT rather than ASSERT, since a function that returns a value
// cannot use ASSERT. A bad record therefore still yields an entry and the walk goes on; callers
// compare the size of the result with what they built.
std::vector<CatalogEntry> readCatalog(const VolumeReader& volume)
{
    BTreeReader tree;
    EXPECT_TRUE(volume.catalogTree(&tree));
    std::vector<CatalogEntry> out;
    auto walked = tree.forEachLeafRecord([&](const KeyedRecord& r, std::uint32_t, std::uint16_t) {
        CatalogEntry e;
        EXPECT_TRUE(RecordDecoder::catalogKey(r.key, &e.key));
        EXPECT_TRUE(RecordDecoder::catalogRecord(r.data, &e.record));
        out.push_back(std::move(e));
        // True asks the walk for the next record; false would end it early and leave the list
        // short.
        return true;
    });
    EXPECT_TRUE(walked) << walked.message();
    return out;
}

std::vector<BlockRun> runsOf(const ForkMap& map) { return map.extents(); }

// Order and splitting both count: {10, 2} followed by {12, 1} differs from {10, 3} although the
// blocks are the same. That is intended, because the tests check the extents themselves and not
// merely the set of blocks.
bool sameRuns(const std::vector<BlockRun>& a, const std::vector<BlockRun>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].count != b[i].count)
            return false;
    return true;
}

} // namespace

TEST(VolumeBuilder, RefusesImpossibleOptions)
{
    struct Bad {
        const char* what;
        // A lambda without captures converts to a plain function pointer, so each row can carry
        // its own change to the options.
        void (*apply)(VolumeOptions&);
    };
    // Each row breaks one limit of the 4 MiB volume. For example 3072 is a multiple of 512 but no
    // power of two, the byte 0xFF never occurs in UTF-8, 40 KiB is just ten blocks of 4096 bytes,
    // and a 3 MiB journal exceeds the 2 MiB that are half the volume.
    const Bad cases[] = {
        {"block size not a power of two", [](VolumeOptions& o) { o.blockSize = 3072; }},
        {"block size above 64 KiB", [](VolumeOptions& o) { o.blockSize = 131072; }},
        {"catalog nodes below 4 KiB", [](VolumeOptions& o) { o.catalogNodeSize = 2048; }},
        {"extents nodes above 32 KiB", [](VolumeOptions& o) { o.extentsNodeSize = 65536; }},
        {"empty name", [](VolumeOptions& o) { o.name.clear(); }},
        {"malformed name", [](VolumeOptions& o) { o.name = "\xFF"; }},
        {"too small", [](VolumeOptions& o) { o.size = 40 * 1024; }},
        {"journal larger than half the volume", [](VolumeOptions& o) { o.journaled = true; o.journalBytes = 3 << 20; }},
        {"wrapper without room", [](VolumeOptions& o) { o.wrapper = true; o.size = 20 * 1024; }},
        {"leaf fill below half", [](VolumeOptions& o) { o.leafFillPercent = 10; }},
    };
    for (const Bad& b : cases) {
        // Starting from fresh, good options in each round keeps the faults apart, so a refusal can
        // only come from the change under test.
        VolumeOptions o = smallVolume();
        b.apply(o);
        VolumeBuilder builder(o);
        EXPECT_FALSE(builder.valid()) << b.what;
        // A builder with refused options must stay unusable: an ordinary addition that a good
        // builder would accept has to fail too.
        EXPECT_FALSE(builder.addFile("/x", Content::text("x"))) << b.what;
    }
}

TEST(VolumeBuilder, RefusedAdditionsChangeNothing)
{
    // The three files give the refused additions something to clash with: a plain name, a name
    // with a precomposed accent, and a fixed place on the disk.
    VolumeBuilder b(smallVolume());
    ASSERT_TRUE(b.valid());
    ASSERT_TRUE(b.addFile("/file", Content::text("x")));
    ASSERT_TRUE(b.addFile("/caf\xC3\xA9", Content::text("x")));
    FileOptions at;
    at.data.placement = Placement::At;
    at.data.startBlock = 900;
    // 8192 bytes are two blocks of 4096, so this file holds blocks 900 and 901.
    ASSERT_TRUE(b.addFile("/placed", Content::pattern(8192, 1), at));
    // Both numbers are taken after the good additions and before the first bad one; they are the
    // state that every refusal has to leave behind.
    const std::uint32_t free = b.freeBlocks();
    const std::size_t count = b.items().size();

    FileOptions withHugeResource;
    // 64 MiB is sixteen times the volume. The data fork used with it is one block and fits, so the
    // refusal comes when that block may already have been taken and has to be given back.
    withHugeResource.resource.content = Content::pattern(64 << 20, 2);
    FileOptions collide = at;
    // One block starting at 901 meets the second block of /placed. Overlap has to be found even
    // though the start differs from that file's own start.
    collide.data.startBlock = 901;
    FileOptions badAttribute;
    badAttribute.attributes.push_back({"", Content::text("v")});
    struct Bad {
        const char* what;
        std::string path;
        Content data;
        FileOptions options;
    };
    // Names are compared and measured in decomposed form. U+00E9 becomes two UTF-16 units, so 200
    // of them make 400 and pass the limit of 255, though the name has 200 characters as written.
    // Likewise "e" followed by U+0301 is the same name as the precomposed one added above. The
    // last four rows have good paths and fail on space, placement or attributes instead.
    const Bad cases[] = {
        {"duplicate", "/file", Content::text("y"), {}},
        {"duplicate differing in case", "/FILE", Content::text("y"), {}},
        {"parent is a file", "/file/child", Content::text("y"), {}},
        {"relative path", "file2", Content::text("y"), {}},
        {"empty component", "/a//b", Content::text("y"), {}},
        {"dot-dot", "/a/../b", Content::text("y"), {}},
        {"name too long", "/" + std::string(256, 'n'), Content::text("y"), {}},
        {"too long once decomposed", "/" + [] { std::string s; for (int i = 0; i < 200; ++i) s += "\xC3\xA9"; return s; }(),
         Content::text("y"), {}},
        {"precomposed twin of a decomposed name", "/cafe\xCC\x81", Content::text("y"), {}},
        {"data larger than the volume", "/big", Content::pattern(64 << 20, 3), {}},
        {"resource fork does not fit", "/res", Content::pattern(4096, 4), withHugeResource},
        {"placed over used blocks", "/over", Content::pattern(4096, 5), collide},
        {"attribute without a name", "/attr", Content::pattern(4096, 6), badAttribute},
    };
    for (const Bad& c : cases) {
        EXPECT_FALSE(b.addFile(c.path, c.data, c.options)) << c.what;
        // Checked after each refusal, so a leaked block is reported with the case that leaked it
        // and not at the end.
        EXPECT_EQ(b.freeBlocks(), free) << c.what;
    }
    // An addition can need parent folders that do not exist yet. This count would show a folder or
    // file left over from a refused path.
    EXPECT_EQ(b.items().size(), count);
    // Near the top of 32 bits: adding as little as 16 to this count wraps to zero, so a range
    // check made on a wrapped sum would let it through.
    EXPECT_FALSE(b.leaveFree(0xFFFFFFF0u));
    EXPECT_FALSE(b.moveAllocationTo(1 << 30));
}

TEST(VolumeBuilder, CatalogReadsBackInOrderAndComplete)
{
    // The same names go through both key orders, since HFSX compares names by their code units
    // while plain HFS Plus folds case first.
    for (bool hfsx : {false, true}) {
        VolumeOptions o = smallVolume();
        o.caseSensitive = hfsx;
        // Small nodes make 300 files enough to push the tree past a single leaf.
        o.catalogNodeSize = 4096;
        VolumeBuilder b(o);
        ASSERT_TRUE(b.valid());
        // Names that sort differently with and without case folding, and
        // enough of them for index nodes.
        for (int i = 0; i < 300; ++i) {
            // The product scatters the suffixes: i = 1 gives 919, i = 2 gives 838, i = 3 gives
            // 757. Files thus arrive out of key order and the builder has to sort them. /Mixed is
            // never added by itself; it comes into being as the parent of the first file.
            const std::string name = (i % 3 == 0 ? "/Mixed/Entry-" : (i % 3 == 1 ? "/Mixed/entry-" : "/Mixed/ENTRY_")) +
                                     std::to_string(i * 7919 % 1000);
            korvane::Status s = b.addFile(name, Content::text(name));
            if (!hfsx && !s)
                continue; // a case-only clash on HFS Plus is refused; tested elsewhere
            ASSERT_TRUE(s) << s.message();
        }
        MemoryDevice dev(o.size);
        ASSERT_TRUE(b.write(dev));
        VolumeReader volume;
        ASSERT_TRUE(VolumeReader::open(dev, &volume));
        EXPECT_EQ(volume.caseSensitive(), hfsx);
        BTreeReader tree;
        ASSERT_TRUE(volume.catalogTree(&tree));
        BTreeCounts counts;
        ASSERT_TRUE(tree.verify(&counts));
        // With a single leaf there would be no index keys to verify, and an error in building the
        // upper levels would go unseen.
        EXPECT_GE(counts.depth, 2) << "expected index nodes";
        // The catalog header names the comparison its keys were sorted by: 0xBC is binary, 0xCF
        // folds case. A reader that searched with the other one would miss records.
        EXPECT_EQ(tree.header().keyCompareType, hfsx ? 0xBC : 0xCF);

        const auto entries = readCatalog(volume);
        ASSERT_EQ(entries.size(), 2 * b.items().size()); // a record and a thread for each
        // Strictly less, so two equal keys fail as well as two in the wrong order. The comparison
        // must be the volume's own: names ordered by code unit need not be in order once case is
        // folded.
        for (std::size_t i = 1; i < entries.size(); ++i)
            ASSERT_LT(KeyOrder::compareCatalog(entries[i - 1].key.parentID, entries[i - 1].key.name,
                                               entries[i].key.parentID, entries[i].key.name, hfsx),
                      0)
                << "catalog out of order at record " << i;
        // Every item has its record under its parent and a thread naming it.
        std::map<std::uint32_t, const CatalogEntry*> threads, records;
        for (const CatalogEntry& e : entries) {
            if (e.record.type == kHFSPlusFolderThreadRecord || e.record.type == kHFSPlusFileThreadRecord)
                threads[e.key.parentID] = &e;
            else
                records[e.record.type == kHFSPlusFolderRecord ? e.record.folder.folderID.get() : e.record.file.fileID.get()] = &e;
        }
        for (const BuiltItem& item : b.items()) {
            // These assertions come before the lookups below because operator[] on a missing ID
            // would insert a null pointer, which would then be dereferenced.
            ASSERT_TRUE(records.count(item.cnid)) << item.path;
            ASSERT_TRUE(threads.count(item.cnid)) << item.path;
            EXPECT_EQ(records[item.cnid]->key.parentID, item.parent);
            EXPECT_EQ(threads[item.cnid]->record.threadParent, item.parent);
            // The name is stored twice, in the record's key and in the thread's data, and the two
            // must match exactly, case included.
            EXPECT_EQ(threads[item.cnid]->record.threadName, records[item.cnid]->key.name);
        }
        // The root folder's valence counts its children.
        EXPECT_EQ(records[kHFSRootFolderID]->record.folder.valence.get(), 3u); // two private folders and /Mixed
        // HFSX folders also count their child folders, and say so.
        std::map<std::uint32_t, std::uint32_t> childFolders;
        for (const BuiltItem& item : b.items())
            if (item.folder && item.cnid != kHFSRootFolderID)
                childFolders[item.parent]++;
        for (const BuiltItem& item : b.items()) {
            if (!item.folder)
                continue;
            const HFSPlusCatalogFolder& folder = records[item.cnid]->record.folder;
            // The flag tells a reader whether the count field means anything. Plain HFS Plus
            // folders must have it clear and the count at zero.
            EXPECT_EQ((folder.flags.get() & kHFSHasFolderCountMask) != 0, hfsx) << item.path;
            EXPECT_EQ(folder.folderCount.get(), hfsx ? childFolders[item.cnid] : 0u) << item.path;
        }
        // The root's three children are all folders, so on HFSX its folder count equals its
        // valence. Plain HFS Plus has no count to compare here.
        EXPECT_EQ(hfsx ? records[kHFSRootFolderID]->record.folder.folderCount.get() : 3u, 3u);
    }
}

TEST(VolumeBuilder, ForksBitmapAndHeadersAgreeWithTheLayout)
{
    // The two sizes differ in how the fixed areas fall into blocks: with 512 bytes the boot area
    // and header span several blocks, with 4096 they share one.
    for (std::uint32_t blockSize : {512u, 4096u}) {
        VolumeOptions o = smallVolume(blockSize);
        o.journaled = true;
        o.journalBytes = 512 * 1024;
        VolumeBuilder b(o);
        ASSERT_TRUE(b.valid()) << b.valid().message();
        FileOptions split;
        split.data.placement = Placement::Fragmented;
        split.data.fragments = 19; // three extent records: 8 in the catalog, 8 + 3 overflow
        // Twelve blocks in twelve fragments leave one block for each. Eight extents fit in the
        // file's record and four go to the extents tree, under the resource fork's own key.
        split.resource.content = Content::pattern(blockSize * 12, 1);
        split.resource.placement = Placement::Fragmented;
        split.resource.fragments = 12;
        ASSERT_TRUE(b.addFile("/split", Content::pattern(blockSize * 40, 2), split));
        // The free run and the holes around the fragments are what /filler, placed into gaps, has
        // to work with.
        ASSERT_TRUE(b.leaveFree(5));
        FileOptions fill;
        fill.data.placement = Placement::FillGaps;
        ASSERT_TRUE(b.addFile("/filler", Content::pattern(blockSize * 25, 3), fill));
        // One byte past three blocks takes a fourth, so the fork's size and its allocated space
        // differ.
        ASSERT_TRUE(b.addFile("/plain", Content::pattern(blockSize * 3 + 1, 4)));

        MemoryDevice dev(o.size);
        ASSERT_TRUE(b.write(dev));
        VolumeReader volume;
        ASSERT_TRUE(VolumeReader::open(dev, &volume));
        const HFSPlusVolumeHeader& h = volume.header();
        EXPECT_EQ(h.attributes.get() & kHFSVolumeJournaledMask, kHFSVolumeJournaledMask);
        // The header is compared with the count for the finished volume, taken after the write has
        // run.
        EXPECT_EQ(h.freeBlocks.get(), b.writtenFreeBlocks());
        // The alternate header is the primary one, 1024 bytes before the end.
        const std::uint64_t end = std::uint64_t(h.totalBlocks.get()) * blockSize;
        // 512 bytes is the whole volume header, so any field written to one copy alone shows up
        // here.
        EXPECT_EQ(std::memcmp(dev.bytes().data() + 1024, dev.bytes().data() + end - 1024, 512), 0);

        std::map<std::uint32_t, CatalogRecordView> files;
        for (const CatalogEntry& e : readCatalog(volume))
            if (e.record.type == kHFSPlusFileRecord)
                files[e.record.file.fileID] = e.record;
        // This bitmap starts empty and is filled from the extents found on the disk. Comparing it
        // with the stored one finds blocks in use but not marked as well as blocks marked that
        // nobody owns.
        AllocationBitmap expected(h.totalBlocks);
        // Each block is tested before its run is set; setting first would hide an overlap between
        // two forks. A failed assertion leaves just this lambda, and the test goes on with the
        // next fork.
        auto mark = [&](const std::vector<BlockRun>& runs) {
            for (const BlockRun& r : runs) {
                for (std::uint32_t k = 0; k < r.count; ++k)
                    ASSERT_FALSE(expected.used(r.start + k)) << "block " << r.start + k << " used twice";
                expected.set(r.start, r.count);
            }
        };
        for (const BuiltItem& item : b.items()) {
            if (item.folder)
                continue;
            ASSERT_TRUE(files.count(item.cnid));
            ForkMap data, rsrc;
            // The last number picks the fork, 0x00 for data and 0xFF for resource. It is part of
            // the overflow key, so mixing them up would attach the other fork's extents from the
            // ninth on.
            ASSERT_TRUE(volume.fork(files[item.cnid].file.dataFork, item.cnid, 0x00, &data));
            ASSERT_TRUE(volume.fork(files[item.cnid].file.resourceFork, item.cnid, 0xFF, &rsrc));
            EXPECT_TRUE(sameRuns(runsOf(data), item.dataExtents)) << item.path;
            EXPECT_TRUE(sameRuns(runsOf(rsrc), item.resourceExtents)) << item.path;
            // System items are marked like the others, before the content check skips them;
            // without that their blocks would look unowned.
            mark(data.extents());
            mark(rsrc.extents());
            if (item.path == "/split") {
                EXPECT_EQ(item.dataExtents.size(), 19u);
                EXPECT_EQ(item.resourceExtents.size(), 12u);
            }
            // Contents, through the fork.
            if (item.system)
                continue;
            // got is declared first, so its size is already known when want is made. Equal sizes
            // are needed for the comparison below.
            std::vector<std::byte> got(static_cast<std::size_t>(item.dataSize)), want(got.size());
            ASSERT_TRUE(data.read(dev, 0, got));
            item.data.read(0, want);
            EXPECT_EQ(got, want) << item.path;
        }
        // The special files have no catalog records, so their extents come from the header. Just
        // the eight held there are marked; a ninth would appear below as a block used on the disk
        // but not expected.
        for (const HFSPlusForkData* f : {&h.allocationFile, &h.extentsFile, &h.catalogFile, &h.attributesFile}) {
            std::vector<BlockRun> runs;
            for (const auto& e : f->extents.extents)
                if (e.blockCount.get())
                    runs.push_back({e.startBlock, e.blockCount});
            mark(runs);
        }
        // 1024 bytes of boot area and the 512-byte header, rounded up: three blocks of 512 bytes,
        // or one of 4096. The last 1024 bytes, which hold the alternate header, take two blocks or
        // one.
        expected.set(0, (1536 + blockSize - 1) / blockSize);
        const std::uint32_t tail = (1024 + blockSize - 1) / blockSize;
        expected.set(h.totalBlocks.get() - tail, tail);
        AllocationBitmap onDisk;
        ASSERT_TRUE(volume.bitmap(&onDisk));
        for (std::uint32_t blk = 0; blk < h.totalBlocks.get(); ++blk)
            ASSERT_EQ(onDisk.used(blk), expected.used(blk)) << "block " << blk << " with " << blockSize << "-byte blocks";
        EXPECT_EQ(onDisk.freeBlocks(), h.freeBlocks.get());
    }
}

TEST(VolumeBuilder, ACatalogGrownIntoGapsHasOverflowExtents)
{
    VolumeOptions o = smallVolume(512);
    o.catalogNodeSize = 4096;
    // Two nodes to begin with, far too few for the files below, so the catalog must grow while the
    // volume is being built.
    o.catalogBytes = 8192;
    o.treeGrowth = Placement::FillGaps;
    VolumeBuilder b(o);
    ASSERT_TRUE(b.valid());
    // Fragments with one-block holes between them: the holes are where the
    // catalog grows.
    FileOptions split;
    split.data.placement = Placement::Fragmented;
    // Sixty fragments for sixty blocks of content, hence one block of data between holes.
    split.data.fragments = 60;
    split.data.gapBlocks = 8; // one 4 KiB node per hole
    ASSERT_TRUE(b.addFile("/holes", Content::pattern(60 * 512, 1), split));
    // With a name near 50 characters a file's record, its thread and both keys take over 400
    // bytes. 150 of them need more than 60,000 bytes, or at least 15 nodes of 4 KiB; at one node
    // to a hole that is well past eight extents.
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(b.addFile("/f/a longer name so the catalog needs more nodes " + std::to_string(i), Content()));
    MemoryDevice dev(o.size);
    ASSERT_TRUE(b.write(dev));
    VolumeReader volume;
    ASSERT_TRUE(VolumeReader::open(dev, &volume));
    ForkMap catalogFork;
    // The mapping starts with the header's extents and has to find the others by the catalog's own
    // file ID.
    ASSERT_TRUE(volume.fork(volume.header().catalogFile, kHFSCatalogFileID, 0x00, &catalogFork));
    EXPECT_GT(catalogFork.extents().size(), 8u);
    // The first eight are in the volume header, the rest in the extents tree.
    BTreeReader extents;
    ASSERT_TRUE(volume.extentsTree(&extents));
    int catalogRecords = 0;
    ASSERT_TRUE(extents.forEachLeafRecord([&](const KeyedRecord& r, std::uint32_t, std::uint16_t) {
        ExtentKeyView key;
        EXPECT_TRUE(RecordDecoder::extentKey(r.key, &key));
        // One overflow record carries up to eight extents, so the number of records is lower than
        // the number of extra extents.
        catalogRecords += key.fileID == kHFSCatalogFileID ? 1 : 0;
        return true;
    }));
    EXPECT_GE(catalogRecords, 1);
    // Leaves lie in the overflow extents too, so a full count shows that the reader follows them
    // and not just the first eight.
    EXPECT_EQ(readCatalog(volume).size(), 2 * b.items().size());
}

TEST(VolumeReader, FindsTheEmbeddedVolumeOfAWrapper)
{
    VolumeOptions o = smallVolume(512);
    o.size = 6 << 20;
    o.wrapper = true;
    VolumeBuilder b(o);
    ASSERT_TRUE(b.valid());
    ASSERT_TRUE(b.addFile("/inside", Content::text("wrapped")));
    MemoryDevice dev(o.size);
    ASSERT_TRUE(b.write(dev));
    VolumeReader volume;
    ASSERT_TRUE(VolumeReader::open(dev, &volume));
    ASSERT_TRUE(volume.wrapper().has_value());
    // The offset must be what the builder planned and also nonzero; an equality between two zeros
    // would pass for a volume without a wrapper.
    EXPECT_EQ(volume.volumeOffset(), b.geometry().volumeOffset);
    EXPECT_GT(volume.volumeOffset(), 0u);
    EXPECT_EQ(volume.wrapper()->drEmbedSigWord.get(), kHFSPlusSigWord);
    EXPECT_EQ(volume.wrapper()->drAlBlkSiz.get() % 512, 0u);
    // The catalog's block numbers count from the embedded volume's start, so reading it whole
    // shows that the offset is applied to each access.
    EXPECT_EQ(readCatalog(volume).size(), 2 * b.items().size());
}

TEST(VolumeReader, RefusesDamagedHeaders)
{
    VolumeOptions o = smallVolume();
    VolumeBuilder b(o);
    ASSERT_TRUE(b.valid());
    // Built once and copied for each case, so damage never adds up from one row to the next.
    MemoryDevice clean(o.size);
    ASSERT_TRUE(b.write(clean));
    struct Damage {
        const char* what;
        std::size_t offset; // in the volume header
        std::uint32_t value;
        int width;
    };
    // Offsets count from the start of the header. At 272 is the catalog's fork data, whose first
    // extent begins 16 bytes in. At 112 is the allocation file's, and 4 bytes in is the low half
    // of its 64-bit size: 16 bytes of bitmap cover 128 blocks where the volume has 1024. A block
    // count of 0x00100000 would mean 4 GiB on a 4 MiB device.
    const Damage cases[] = {
        {"signature", 0, 0x4244, 2},   // looks like a wrapper without an embedded volume
        {"signature", 0, 0x1234, 2},
        {"version", 2, 9, 2},
        {"block size", 40, 1000, 4},
        {"block count past the device", 44, 0x00100000, 4},
        {"free count above the block count", 48, 0x7FFFFFFF, 4},
        {"catalog extent past the end", 272 + 16, 0x0FFFFFFF, 4},
        {"allocation file too short", 112 + 4, 16, 4},
    };
    for (const Damage& d : cases) {
        MemoryDevice dev = clean;
        // The damage goes to the primary header alone. The alternate stays intact, and opening
        // must still fail instead of turning to it.
        std::span<std::byte> header(dev.bytes().data() + 1024, 512);
        if (d.width == 2)
            store16(header, d.offset, static_cast<std::uint16_t>(d.value));
        else
            store32(header, d.offset, d.value);
        VolumeReader volume;
        EXPECT_FALSE(VolumeReader::open(dev, &volume)) << d.what;
    }
}

TEST(VolumeBuilder, AllocationFileInPiecesPastTheHeadersEight)
{
    VolumeOptions o;
    o.size = 24 << 20; // 49,152 blocks: a bitmap of 12 blocks
    o.blockSize = 512;
    // One extent for each block of the bitmap, the most pieces it can be cut into.
    o.allocationFragments = 12;
    VolumeBuilder b(o);
    ASSERT_TRUE(b.valid()) << b.valid().message();
    ASSERT_TRUE(b.addFile("/a", Content::pattern(70000, 1)));
    MemoryDevice dev(o.size);
    ASSERT_TRUE(b.write(dev));
    VolumeReader volume;
    ASSERT_TRUE(VolumeReader::open(dev, &volume));
    const HFSPlusForkData& fork = volume.header().allocationFile;
    EXPECT_EQ(fork.totalBlocks.get(), 12u);
    // Places are filled from the front, so a nonzero count in the last one means none is left.
    EXPECT_NE(fork.extents.extents[7].blockCount.get(), 0u) << "the header's eight are all taken";
    ForkMap whole;
    ASSERT_TRUE(volume.fork(fork, kHFSAllocationFileID, kHFSDataForkType, &whole));
    ASSERT_EQ(whole.extents().size(), 12u) << "four more in an extents overflow record";
    AllocationBitmap onDisk;
    ASSERT_TRUE(volume.bitmap(&onDisk));
    for (const BlockRun& r : whole.extents()) {
        EXPECT_FALSE(onDisk.free(r.start, r.count)) << r.start;
        // The hole after each piece keeps two neighbours from being one run on the disk, which
        // would make the extents adjacent and the split meaningless.
        EXPECT_TRUE(onDisk.free(r.start + r.count, 1)) << "a free block after the extent at " << r.start;
    }
    EXPECT_EQ(onDisk.freeBlocks(), b.writtenFreeBlocks());

    // Zero extents can hold nothing, and thirteen would leave one without a block. Just the count
    // changes; the other options are those accepted above.
    for (std::uint32_t pieces : {0u, 13u}) {
        o.allocationFragments = pieces;
        EXPECT_FALSE(VolumeBuilder(o).valid()) << pieces << " extents for 12 blocks";
    }
}
