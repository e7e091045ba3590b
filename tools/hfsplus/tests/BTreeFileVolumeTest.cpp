// The changeable B-tree on a real catalog: thousands of files added to and
// then removed from a builder volume in batches, each batch committed and
// judged by sleuthkit (fls lists exactly the expected tree, icat reads the
// files that were there before unchanged) and by the tree reader's checks.
// Long names make the catalog split at every level and grow new roots.
#include "Oracle.h"
#include "Manifest.h"

#include "hfsplus/BTreeFile.h"
#include "hfsplus/BTreeReader.h"
#include "hfsplus/CatalogLookup.h"
#include "hfsplus/RecordDecoder.h"
#include "hfsplus/RecordEncoder.h"
#include "hfsplus/UnicodeName.h"
#include "hfsplus/VolumeBuilder.h"
#include "hfsplus/VolumeReader.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace korvane::hfsplus;
using namespace korvane::testing;
using korvane::Status;
using korvane::device::Access;
using korvane::device::FileDevice;

namespace {

using Bytes = std::vector<std::byte>;

std::string nameOf(int i)
{
    // 120 characters, so that index keys are long and nodes hold few.
    std::string n = "entry-" + std::to_string(100000 + i) + "-";
    while (n.size() < 120)
        n += char('a' + (i + n.size()) % 26);
    return n;
}

Bytes fileRecord(std::uint32_t parent, const std::u16string& name, std::uint32_t cnid)
{
    HFSPlusCatalogFile f {};
    f.recordType = kHFSPlusFileRecord;
    f.flags = kHFSThreadExistsMask;
    f.fileID = cnid;
    f.createDate = 3000000000u;
    f.contentModDate = 3000000000u;
    f.permissions.ownerID = 501;
    f.permissions.groupID = 20;
    f.permissions.fileMode = kHFSModeRegular | 0644;
    return RecordEncoder::record(RecordEncoder::catalogKey(parent, name), f);
}

Bytes threadRecord(std::uint32_t parent, const std::u16string& name, std::uint32_t cnid)
{
    return RecordEncoder::record(RecordEncoder::catalogKey(cnid, u""),
                                 RecordEncoder::thread(kHFSPlusFileThreadRecord, parent, name));
}

// The folder record of cnid with its valence set.
Status setValence(BTreeFile& catalog, std::uint32_t folder, std::uint32_t valence)
{
    Bytes key;
    CatalogRecordView view;
    if (Status s = catalogRecordOf(catalog, folder, &key, &view); !s)
        return s;
    view.folder.valence = valence;
    return catalog.replace(RecordEncoder::record(key, view.folder));
}

Status writeHeaderCounts(FileDevice& device, std::uint32_t files, std::uint32_t nextCnid)
{
    VolumeReader volume;
    if (Status s = VolumeReader::open(device, &volume); !s)
        return s;
    HFSPlusVolumeHeader h = volume.header();
    h.fileCount = files;
    h.nextCatalogID = nextCnid;
    const std::uint64_t end = std::uint64_t(h.totalBlocks.get()) * h.blockSize.get();
    for (std::uint64_t at : {end - 1024, std::uint64_t(1024)})
        if (Status s = device.write(at, &h, sizeof(h)); !s)
            return s;
    return device.flush();
}

} // namespace

TEST(BTreeFileOnAVolume, ThousandsOfFilesComeAndGoUnderSleuthkit)
{
    for (const char* tool : {"fls", "icat"})
        if (!haveProgram(tool))
            GTEST_SKIP() << tool << " is not installed";
    TempFolder tmp;
    const std::string image = tmp.path() + "/volume.img";
    VolumeOptions o;
    o.size = 40 << 20;
    o.blockSize = 4096;
    o.name = "Grow";
    o.catalogNodeSize = 4096;
    o.catalogBytes = 12 << 20;
    VolumeBuilder b(o);
    ASSERT_TRUE(b.valid());
    ASSERT_TRUE(b.addFile("/Docs/readme.txt", Content::text("Read me first.\n")));
    FileOptions split;
    split.data.placement = Placement::Fragmented;
    split.data.fragments = 12;
    ASSERT_TRUE(b.addFile("/split.bin", Content::pattern(200000, 7), split));
    std::uint32_t many = 0;
    ASSERT_TRUE(b.addFolder("/Many", {}, &many));
    ASSERT_TRUE(b.addFile("/zzz last.txt", Content::text("after the new files in key order")));
    ASSERT_TRUE(b.writeImage(image));

    std::set<std::string> expected;
    std::vector<BuiltItem> before;
    for (const BuiltItem& item : b.items()) {
        if (item.cnid == kHFSRootFolderID)
            continue;
        std::string path = item.path.substr(1);
        for (char& c : path) // sleuthkit prints control characters as "^"
            if (static_cast<unsigned char>(c) < 0x20)
                c = '^';
        expected.insert(path);
        if (!item.folder && !item.system)
            before.push_back(item);
    }
    std::uint32_t files = 0, nextCnid = 0;
    {
        Status opened;
        auto dev = FileDevice::open(image, Access::ReadOnly, &opened);
        VolumeReader volume;
        ASSERT_TRUE(VolumeReader::open(*dev, &volume));
        files = volume.header().fileCount;
        nextCnid = volume.header().nextCatalogID;
    }

    auto judge = [&](const char* when) {
        CommandResult ls = runCommand({"fls", "-r", "-p", image});
        ASSERT_EQ(ls.exitCode, 0) << when << ": " << ls.output.substr(0, 2000);
        std::set<std::string> listed;
        for (const auto& [path, inode] : flsPaths(ls.output))
            listed.insert(path);
        EXPECT_EQ(listed.size(), expected.size()) << when;
        EXPECT_TRUE(listed == expected) << when;
        for (const BuiltItem& item : before) {
            const std::string copy = tmp.path() + "/fork";
            CommandResult cat = runCommand({"sh", "-c", "icat \"$1\" \"$2\" > \"$3\"", "icat", image,
                                            std::to_string(item.cnid), copy});
            ASSERT_EQ(cat.exitCode, 0) << when << ": " << item.path << ": " << cat.output;
            EXPECT_EQ(sha256OfFile(copy), sha256Of(item.data)) << when << ": " << item.path;
        }
    };

    std::mt19937 rng(11);
    std::vector<int> order(3000);
    for (int i = 0; i < int(order.size()); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::map<int, std::uint32_t> cnids;
    std::uint16_t deepest = 0;
    std::set<std::uint32_t> roots;

    auto openCatalog = [&](FileDevice& dev, BTreeFile* out) {
        VolumeReader volume;
        ASSERT_TRUE(VolumeReader::open(dev, &volume));
        ForkMap fork;
        ASSERT_TRUE(volume.fork(volume.header().catalogFile, kHFSCatalogFileID, kHFSDataForkType, &fork));
        Status s = BTreeFile::open(dev, fork, BTreeFile::catalogOrder(false), out);
        ASSERT_TRUE(s) << s.message();
    };
    // The catalog as it now lies on the image, checked by the tree reader.
    BTHeaderRec catalogHeader {};
    auto checkTree = [&]() {
        Status opened;
        auto dev = FileDevice::open(image, Access::ReadOnly, &opened);
        VolumeReader volume;
        ASSERT_TRUE(VolumeReader::open(*dev, &volume));
        BTreeReader reader;
        ASSERT_TRUE(volume.catalogTree(&reader));
        BTreeCounts counts;
        Status s = reader.verify(&counts);
        ASSERT_TRUE(s) << s.message();
        deepest = std::max(deepest, counts.depth);
        roots.insert(reader.header().rootNode.get());
        catalogHeader = reader.header();
    };
    checkTree();
    const std::uint16_t startDepth = catalogHeader.treeDepth;

    // One batch: 1000 files of the shuffled order added to /Many or removed
    // from it, committed with the folder's valence and the header's counts.
    auto runBatch = [&](bool adding, int batch) {
        Status opened;
        auto dev = FileDevice::open(image, Access::ReadWrite, &opened);
        ASSERT_TRUE(dev) << opened.message();
        BTreeFile catalog;
        openCatalog(*dev, &catalog);
        if (HasFatalFailure())
            return;
        for (int k = batch * 1000; k < (batch + 1) * 1000; ++k) {
            const int i = order[k];
            std::u16string name;
            ASSERT_TRUE(utf8ToUtf16(nameOf(i), &name));
            Status s;
            if (adding) {
                const std::uint32_t cnid = nextCnid++;
                s = catalog.insert(fileRecord(many, name, cnid));
                ASSERT_TRUE(s) << s.message();
                s = catalog.insert(threadRecord(many, name, cnid));
                cnids[i] = cnid;
                expected.insert("Many/" + nameOf(i));
                ++files;
            } else {
                s = catalog.remove(RecordEncoder::catalogKey(many, name));
                ASSERT_TRUE(s) << s.message();
                s = catalog.remove(RecordEncoder::catalogKey(cnids.at(i), u""));
                cnids.erase(i);
                expected.erase("Many/" + nameOf(i));
                --files;
            }
            ASSERT_TRUE(s) << s.message();
        }
        ASSERT_TRUE(setValence(catalog, many, static_cast<std::uint32_t>(cnids.size())));
        Status s = catalog.commit();
        ASSERT_TRUE(s) << s.message();
        ASSERT_TRUE(writeHeaderCounts(*dev, files, nextCnid));
        dev.reset();
        checkTree();
        if (HasFatalFailure())
            return;
        judge(((adding ? "after adding batch " : "after removing batch ") + std::to_string(batch)).c_str());
    };

    // Three batches into /Many, in random name order.
    for (int batch = 0; batch < 3 && !HasFatalFailure(); ++batch)
        runBatch(true, batch);
    if (HasFatalFailure())
        return;
    EXPECT_GE(deepest, startDepth + 2) << "the catalog should have grown two levels";
    EXPECT_GE(roots.size(), 2u) << "a new root should have been made";

    // Removed again in another random order.
    std::shuffle(order.begin(), order.end(), rng);
    for (int batch = 0; batch < 3 && !HasFatalFailure(); ++batch)
        runBatch(false, batch);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(catalogHeader.treeDepth.get(), startDepth) << "merges bring the catalog back down";
}
