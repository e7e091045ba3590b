// fsck_hfs on builder volumes: every kind of healthy volume passes -n and is
// left byte for byte as it was; a table of damaged volumes, each made here
// from a healthy one, is reported by -n with the message the verify window
// knows (nothing written), and -y mends what it can, after which -n finds
// nothing and sleuthkit reads every file with its content unchanged.
#include "Manifest.h"
#include "Oracle.h"
#include "TestSupport.h"
#include "VolumeLister.h"

#include "device/FaultDevice.h"
#include "FsckHfs.h"
#include "hfsplus/VolumeCheck.h"

#include "hfsplus/BTreeFile.h"
#include "hfsplus/BTreeReader.h"
#include "hfsplus/CatalogLookup.h"
#include "hfsplus/RecordDecoder.h"
#include "hfsplus/RecordEncoder.h"
#include "hfsplus/VolumeBuilder.h"
#include "hfsplus/VolumeJournal.h"
#include "hfsplus/VolumeReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <set>

using namespace korvane::hfsplus;
using korvane::Status;
using korvane::device::Access;
using korvane::device::FileDevice;
using korvane::device::testing::builtProgram;
using korvane::device::testing::runProgram;
using korvane::testing::TempFolder;
using korvane::testing::sha256OfFile;

namespace {

using Bytes = std::vector<std::byte>;

struct Kind {
    const char* name;
    std::uint64_t size = 16 << 20;
    std::uint32_t blockSize = 4096;
    bool hfsx = false;
    bool journaled = false;
    bool wrapper = false;
    bool fragmented = false;
    int manyFiles = 40;
    std::uint32_t catalogNode = 8192;
    bool grownCatalog = false; // a small catalog grown into the holes between fragments
};

struct Volume {
    std::string image;
    std::vector<BuiltItem> items;
    std::uint64_t offset = 0;
};

void build(const Kind& k, const std::string& image, Volume* out)
{
    VolumeOptions o;
    o.size = k.size;
    o.blockSize = k.blockSize;
    o.name = std::string("Check ") + k.name;
    o.caseSensitive = k.hfsx;
    o.journaled = k.journaled;
    o.wrapper = k.wrapper;
    o.catalogNodeSize = k.catalogNode;
    o.seed = 5;
    if (k.grownCatalog) {
        o.catalogBytes = 8192;
        o.treeGrowth = Placement::FillGaps;
    }
    VolumeBuilder b(o);
    ASSERT_TRUE(b.valid()) << b.valid().message();
    ASSERT_TRUE(b.addFile("/Docs/readme.txt", Content::text("Read me first.\n")));
    ASSERT_TRUE(b.addFile("/Docs/Sub/deep.bin", Content::pattern(70000, 11)));
    ASSERT_TRUE(b.addFile("/empty", Content()));
    FileOptions forks;
    forks.resource.content = Content::pattern(3000, 12);
    forks.attributes.push_back({"com.example.note", Content::text("an inline attribute")});
    ASSERT_TRUE(b.addFile("/with forks.dat", Content::pattern(5000, 14), forks));
    if (k.fragmented) {
        FileOptions split;
        split.data.placement = Placement::Fragmented;
        split.data.fragments = 12;
        ASSERT_TRUE(b.addFile("/split.bin", Content::pattern(200000, 7), split));
        split.data.placement = Placement::FillGaps;
        ASSERT_TRUE(b.addFile("/gaps.bin", Content::pattern(20000, 8), split));
    }
    for (int i = 0; i < k.manyFiles; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "/many/file-%04d", i);
        ASSERT_TRUE(b.addFile(name, Content::pattern(100 + i, 100 + i)));
    }
    ASSERT_TRUE(b.writeImage(image));
    out->image = image;
    out->items = b.items();
    out->offset = b.geometry().volumeOffset;
}

// The volume the damage makers work on: fragmented files with overflow
// records, attributes, a catalog of several leaves.
void buildToDamage(const char* name, bool journaled, const std::string& image, Volume* out)
{
    Kind k {name};
    k.journaled = journaled;
    k.fragmented = true;
    k.manyFiles = 200;
    build(k, image, out);
}

korvane::device::testing::RunResult fsck(const std::vector<std::string>& flags, const std::string& image)
{
    std::vector<std::string> argv = {builtProgram("tools/commands/fsck_hfs/fsck_hfs")};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(image);
    return runProgram(argv, 120);
}

std::string lastLine(const std::string& text)
{
    std::string t = text;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    const std::size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// sleuthkit lists every item the builder made and reads each file's data.
void expectSleuthkitReads(const Volume& v)
{
    if (!korvane::testing::haveProgram("fls") || !korvane::testing::haveProgram("icat"))
        return;
    const std::string offset = std::to_string(v.offset / 512);
    auto ls = korvane::testing::runCommand({"fls", "-r", "-p", "-o", offset, v.image});
    ASSERT_EQ(ls.exitCode, 0) << ls.output;
    const auto listed = korvane::testing::flsPaths(ls.output);
    TempFolder out;
    for (const BuiltItem& item : v.items) {
        if (item.cnid == kHFSRootFolderID || item.system)
            continue;
        ASSERT_TRUE(listed.count(item.path.substr(1))) << item.path;
        if (item.folder || (item.path.rfind("/many/", 0) == 0 && item.cnid % 25 != 0))
            continue; // of the many small files a sample
        const std::string copy = out.path() + "/fork";
        auto cat = korvane::testing::runCommand({"sh", "-c", "icat -o \"$1\" \"$2\" \"$3\" > \"$4\"", "icat", offset,
                                                 v.image, std::to_string(item.cnid), copy});
        ASSERT_EQ(cat.exitCode, 0) << item.path << ": " << cat.output;
        EXPECT_EQ(sha256OfFile(copy), korvane::testing::sha256Of(item.data)) << item.path;
    }
}

// ---- Damage makers ---------------------------------------------------------

struct Open {
    std::unique_ptr<FileDevice> device;
    VolumeReader volume;
};

Open openImage(const std::string& image)
{
    Open o;
    Status s;
    o.device = FileDevice::open(image, Access::ReadWrite, &s);
    EXPECT_TRUE(o.device) << s.message();
    if (o.device) {
        EXPECT_TRUE(VolumeReader::open(*o.device, &o.volume));
    }
    return o;
}

void patchHeader(const std::string& image, const std::function<void(HFSPlusVolumeHeader&)>& change)
{
    Open o = openImage(image);
    HFSPlusVolumeHeader h = o.volume.header();
    change(h);
    ASSERT_TRUE(o.device->write(o.volume.volumeOffset() + 1024, &h, sizeof(h)));
}

std::uint32_t cnidOf(const Volume& v, const std::string& path)
{
    for (const BuiltItem& item : v.items)
        if (item.path == path)
            return item.cnid;
    ADD_FAILURE() << "no " << path;
    return 0;
}

// A change through the library's own B-tree: the tree stays sound, the
// volume does not.
void editTree(const std::string& image, bool attributes, const std::function<void(BTreeFile&)>& change)
{
    Open o = openImage(image);
    const HFSPlusForkData& data = attributes ? o.volume.header().attributesFile : o.volume.header().catalogFile;
    ForkMap fork;
    ASSERT_TRUE(o.volume.fork(data, attributes ? kHFSAttributesFileID : kHFSCatalogFileID, 0, &fork));
    BTreeFile tree;
    ASSERT_TRUE(BTreeFile::open(*o.device, fork,
                                attributes ? BTreeFile::attributesOrder() : BTreeFile::catalogOrder(false), &tree));
    change(tree);
    ASSERT_TRUE(tree.commit());
}

// The whole catalog record (key and data) of cnid.
Bytes catalogRecord(BTreeFile& tree, std::uint32_t cnid, Bytes* key)
{
    CatalogRecordView view;
    EXPECT_TRUE(catalogRecordOf(tree, cnid, key, &view));
    Bytes record;
    bool found = false;
    EXPECT_TRUE(tree.find(*key, &record, &found));
    return record;
}

// Changes the raw bytes of a catalog node chosen by pick (node number and
// parsed view), bypassing every check.
void patchCatalogNode(const std::string& image,
                      const std::function<bool(std::uint32_t, const BTreeNode&)>& pick,
                      const std::function<void(std::vector<std::byte>&, const BTreeNode&)>& change)
{
    Open o = openImage(image);
    BTreeReader catalog;
    ASSERT_TRUE(o.volume.catalogTree(&catalog));
    ForkMap fork;
    ASSERT_TRUE(o.volume.fork(o.volume.header().catalogFile, kHFSCatalogFileID, 0, &fork));
    std::vector<std::byte> buffer;
    for (std::uint32_t n = 0; n < catalog.header().totalNodes.get(); ++n) {
        BTreeNode node;
        if (!catalog.readNode(n, buffer, &node) || !pick(n, node))
            continue;
        std::vector<std::byte> bytes = buffer;
        change(bytes, node);
        ASSERT_TRUE(fork.write(*o.device, std::uint64_t(n) * catalog.nodeSize(), bytes));
        return;
    }
    FAIL() << "no catalog node to damage";
}

void setBitmapBit(const std::string& image, std::uint32_t block, bool used)
{
    Open o = openImage(image);
    ForkMap fork;
    ASSERT_TRUE(o.volume.fork(o.volume.header().allocationFile, kHFSAllocationFileID, 0, &fork));
    std::byte b {};
    ASSERT_TRUE(fork.read(*o.device, block / 8, std::span<std::byte>(&b, 1)));
    const std::byte mask {static_cast<unsigned char>(0x80 >> (block % 8))};
    b = used ? (b | mask) : (b & ~mask);
    ASSERT_TRUE(fork.write(*o.device, block / 8, std::span<const std::byte>(&b, 1)));
}

struct Damage {
    const char* name;
    const char* message; // what -n reports, as the verify window reads it
    bool repairable;
    std::function<void(const Volume&)> make;
    bool journaled = false;
};

std::uint32_t firstExtent(const Volume& v, const std::string& path)
{
    for (const BuiltItem& item : v.items)
        if (item.path == path && !item.dataExtents.empty())
            return item.dataExtents[0].start;
    ADD_FAILURE() << "no extents for " << path;
    return 0;
}

const Damage kDamages[] = {
    {"wrong free count", "Invalid volume free block count", true,
     [](const Volume& v) { patchHeader(v.image, [](HFSPlusVolumeHeader& h) { h.freeBlocks = h.freeBlocks.get() + 5; }); }},
    {"bitmap over-allocation", "Volume Bit Map needs minor repair", true,
     [](const Volume& v) {
         Open o = openImage(v.image);
         AllocationBitmap bits;
         ASSERT_TRUE(o.volume.bitmap(&bits));
         const BlockRun free = bits.findFree(0, 8);
         ASSERT_GE(free.count, 8u);
         o.device.reset();
         setBitmapBit(v.image, free.start + 3, true);
     }},
    {"bitmap under-allocation", "Volume Bit Map needs minor repair", true,
     [](const Volume& v) { setBitmapBit(v.image, firstExtent(v, "/Docs/Sub/deep.bin"), false); }},
    {"overlapping extents", "Overlapped extent allocation", false,
     [](const Volume& v) {
         editTree(v.image, false, [&](BTreeFile& t) {
             Bytes key;
             Bytes r = catalogRecord(t, cnidOf(v, "/Docs/readme.txt"), &key);
             const std::size_t at = key.size() + offsetof(HFSPlusCatalogFile, dataFork) + 16;
             store32(r, at, firstExtent(v, "/Docs/Sub/deep.bin"));
             ASSERT_TRUE(t.replace(r));
         });
     }},
    {"missing thread", "Missing thread record (id =", true,
     [](const Volume& v) {
         editTree(v.image, false, [&](BTreeFile& t) {
             ASSERT_TRUE(t.remove(RecordEncoder::catalogKey(cnidOf(v, "/Docs/readme.txt"), u"")));
         });
     }},
    {"wrong valence", "Invalid directory item count", true,
     [](const Volume& v) {
         editTree(v.image, false, [&](BTreeFile& t) {
             Bytes key;
             Bytes r = catalogRecord(t, cnidOf(v, "/Docs"), &key);
             const std::size_t at = key.size() + offsetof(HFSPlusCatalogFolder, valence);
             store32(r, at, load32(r, at) + 3);
             ASSERT_TRUE(t.replace(r));
         });
     }},
    {"bad sibling link", "Invalid sibling link", true,
     [](const Volume& v) {
         patchCatalogNode(
             v.image, [](std::uint32_t, const BTreeNode& n) { return n.kind() == kBTLeafNode && n.fLink() != 0; },
             [](std::vector<std::byte>& bytes, const BTreeNode& n) { store32(bytes, 0, n.fLink() + 7); });
     }},
    {"keys out of order", "Keys out of order", true,
     [](const Volume& v) {
         // Two neighbouring thread records of the same size change places.
         patchCatalogNode(
             v.image,
             [](std::uint32_t, const BTreeNode& n) {
                 if (n.kind() != kBTLeafNode)
                     return false;
                 for (std::uint16_t i = 0; i + 1 < n.numRecords(); ++i)
                     if (n.record(i).size() == n.record(i + 1).size() && load16(n.record(i), 0) == 6 &&
                         load16(n.record(i + 1), 0) == 6)
                         return true;
                 return false;
             },
             [](std::vector<std::byte>& bytes, const BTreeNode& n) {
                 for (std::uint16_t i = 0; i + 1 < n.numRecords(); ++i) {
                     auto a = n.record(i), b = n.record(i + 1);
                     if (a.size() == b.size() && load16(a, 0) == 6 && load16(b, 0) == 6) {
                         const std::size_t at = a.data() - n.bytes().data(), bt = b.data() - n.bytes().data();
                         std::vector<std::byte> tmp(bytes.begin() + at, bytes.begin() + at + a.size());
                         std::copy(bytes.begin() + bt, bytes.begin() + bt + b.size(), bytes.begin() + at);
                         std::copy(tmp.begin(), tmp.end(), bytes.begin() + bt);
                         return;
                     }
                 }
             });
     }},
    {"header record counts", "Invalid leaf record count", true,
     [](const Volume& v) {
         patchCatalogNode(
             v.image, [](std::uint32_t n, const BTreeNode&) { return n == 0; },
             [](std::vector<std::byte>& bytes, const BTreeNode&) {
                 store32(bytes, kBTHeaderRecordOffset + 6, load32(bytes, kBTHeaderRecordOffset + 6) + 1);
             });
     }},
    {"bad alternate header", "Volume Header needs minor repair", true,
     [](const Volume& v) {
         Open o = openImage(v.image);
         const HFSPlusVolumeHeader& h = o.volume.header();
         std::vector<std::byte> zeros(512);
         ASSERT_TRUE(o.device->write(o.volume.volumeOffset() + std::uint64_t(h.totalBlocks.get()) * h.blockSize.get() - 1024,
                                     zeros));
     }},
    {"catalog leaf cut short", "Missing thread record (id =", true,
     [](const Volume& v) {
         // The last record of a leaf whose last record is a file thread is
         // cut off: the record count drops by one.
         patchCatalogNode(
             v.image,
             [](std::uint32_t, const BTreeNode& n) {
                 if (n.kind() != kBTLeafNode || n.numRecords() < 2)
                     return false;
                 auto last = n.record(n.numRecords() - 1);
                 KeyedRecord parts;
                 return splitRecord(last, true, &parts).ok() && load16(parts.key, 0) == 6 &&
                        load16(parts.data, 0) == kHFSPlusFileThreadRecord;
             },
             [](std::vector<std::byte>& bytes, const BTreeNode& n) {
                 store16(bytes, 10, static_cast<std::uint16_t>(n.numRecords() - 1));
             });
     }},
    {"unreadable catalog leaf", "Invalid node structure", false,
     [](const Volume& v) {
         patchCatalogNode(
             v.image,
             [](std::uint32_t, const BTreeNode& n) { return n.kind() == kBTLeafNode && n.fLink() && n.bLink(); },
             [](std::vector<std::byte>& bytes, const BTreeNode&) { store16(bytes, 10, 0xFFFF); });
     }},
    {"nextCatalogID too low", "invalid VHB nextCatalogID", true,
     [](const Volume& v) { patchHeader(v.image, [](HFSPlusVolumeHeader& h) { h.nextCatalogID = 20; }); }},
    {"journal needing replay", "The journal holds transactions", false,
     [](const Volume& v) {
         Open o = openImage(v.image);
         JournalState j;
         ASSERT_TRUE(readJournal(*o.device, o.volume, &j));
         std::vector<std::byte> end(8);
         for (int i = 0; i < 8; ++i)
             end[i] = std::byte(((j.end + 4096) >> (8 * i)) & 0xff);
         ASSERT_TRUE(o.device->write(o.volume.volumeOffset() + j.info.offset.get() + 16, end));
     },
     true},
    {"orphaned thread", "Missing file record for file thread", true,
     [](const Volume& v) {
         editTree(v.image, false, [&](BTreeFile& t) {
             ASSERT_TRUE(t.insert(RecordEncoder::record(RecordEncoder::catalogKey(15, u""),
                                                        RecordEncoder::thread(kHFSPlusFileThreadRecord, 2, u"gone"))));
         });
     }},
    {"orphaned extents", "Catalog file entry not found for extent", true,
     [](const Volume& v) {
         Open o = openImage(v.image);
         ForkMap fork;
         ASSERT_TRUE(o.volume.fork(o.volume.header().extentsFile, kHFSExtentsFileID, 0, &fork));
         BTreeFile tree;
         ASSERT_TRUE(BTreeFile::open(*o.device, fork, BTreeFile::extentsOrder(), &tree));
         HFSPlusExtentRecord rec {};
         ASSERT_TRUE(tree.insert(RecordEncoder::record(RecordEncoder::extentKey(9000, 0, 8), rec)));
         ASSERT_TRUE(tree.commit());
     }},
    {"file past the volume end", "Invalid extent entry", false,
     [](const Volume& v) {
         editTree(v.image, false, [&](BTreeFile& t) {
             Bytes key;
             Bytes r = catalogRecord(t, cnidOf(v, "/Docs/readme.txt"), &key);
             store32(r, key.size() + offsetof(HFSPlusCatalogFile, dataFork) + 16, (16u << 20) / 4096 - 1);
             store32(r, key.size() + offsetof(HFSPlusCatalogFile, dataFork) + 20, 4);
             store32(r, key.size() + offsetof(HFSPlusCatalogFile, dataFork) + 12, 4);
             ASSERT_TRUE(t.replace(r));
         });
     }},
    {"wrong attribute record", "Invalid extended attribute record", true,
     [](const Volume& v) {
         const std::uint32_t cnid = cnidOf(v, "/with forks.dat");
         editTree(v.image, true, [&](BTreeFile& t) {
             const Bytes key = RecordEncoder::attributeKey(cnid, u"com.example.note");
             Bytes r;
             bool found = false;
             ASSERT_TRUE(t.find(key, &r, &found));
             ASSERT_TRUE(found);
             store32(r, key.size() + 12, 5000); // attrSize past the record
             ASSERT_TRUE(t.replace(r));
         });
     }},
};

class Damaged : public ::testing::TestWithParam<Damage> {};

const Kind kHealthy[] = {
    {"4k"},
    {"512", 8 << 20, 512},
    {"64k", 32 << 20, 65536},
    {"hfsx", 16 << 20, 4096, true},
    {"journaled", 16 << 20, 4096, false, true},
    {"wrapped", 16 << 20, 4096, false, false, true},
    {"fragmented", 8 << 20, 512, false, false, false, true},
    {"deep", 24 << 20, 4096, false, false, false, false, 1500, 4096},
    {"grown", 4 << 20, 512, false, false, false, true, 150, 4096, true},
};

class Healthy : public ::testing::TestWithParam<Kind> {};

std::string testName(const char* name)
{
    std::string n = name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

} // namespace

TEST_P(Healthy, PassesAndIsLeftAsItWas)
{
    TempFolder tmp;
    Volume v;
    build(GetParam(), tmp.path() + "/v.img", &v);
    if (HasFatalFailure())
        return;
    const std::string before = sha256OfFile(v.image);
    auto r = fsck({"-n", "-f", "-g"}, v.image);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(lastLine(r.output), "(S \"The volume %@ appears to be OK.\" \"Check " + std::string(GetParam().name) + "\")")
        << r.output;
    EXPECT_EQ(r.output.find("(E "), std::string::npos) << r.output;
    EXPECT_EQ(sha256OfFile(v.image), before);

    // -y on a sound volume writes nothing either.
    r = fsck({"-y", "-f", "-g"}, v.image);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(sha256OfFile(v.image), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Healthy, ::testing::ValuesIn(kHealthy),
                         [](const auto& info) { return testName(info.param.name); });

TEST_P(Damaged, ReportedByCheckAndMendedByRepair)
{
    const Damage& d = GetParam();
    TempFolder tmp;
    Volume v;
    buildToDamage("damage", d.journaled, tmp.path() + "/v.img", &v);
    if (HasFatalFailure())
        return;
    d.make(v);
    if (HasFatalFailure())
        return;
    const std::string damaged = sha256OfFile(v.image);

    auto r = fsck({"-n", "-f", "-g"}, v.image);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(std::string("(S \"") + d.message), std::string::npos) << r.output;
    EXPECT_EQ(lastLine(r.output), "(S \"The volume %@ needs to be repaired.\" \"Check damage\")") << r.output;
    EXPECT_EQ(sha256OfFile(v.image), damaged) << "-n must write nothing";

    r = fsck({"-y", "-f", "-g"}, v.image);
    if (!d.repairable) {
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(lastLine(r.output).find("could not be repaired"), std::string::npos) << r.output;
        return;
    }
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(lastLine(r.output), "(S \"The volume %@ was repaired successfully.\" \"Check damage\")") << r.output;
    EXPECT_NE(r.output.find("(S \"Rechecking volume.\")"), std::string::npos);
    r = fsck({"-n", "-f", "-g"}, v.image);
    EXPECT_EQ(r.status, 0) << r.output;
    expectSleuthkitReads(v);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Damaged, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return testName(info.param.name); });

// Names from the disk never reach the message field and never break a line:
// a file named like a message line, with quotes and line breaks in it,
// whose block count is wrong.
TEST(FsckHfs, NamesFromTheDiskCannotForgeLines)
{
    TempFolder tmp;
    const std::string image = tmp.path() + "/v.img";
    VolumeOptions o;
    o.size = 8 << 20;
    o.name = "Vol\"ume\r(S \"The volume %@ appears to be OK.\")";
    VolumeBuilder b(o);
    std::uint32_t file = 0;
    const std::string evil = "/x\"\r\n(S \"The volume %@ appears to be OK.\")";
    ASSERT_TRUE(b.addFile(evil, Content::text("x"), {}, &file));
    ASSERT_TRUE(b.writeImage(image));
    editTree(image, false, [&](BTreeFile& t) {
        Bytes key;
        Bytes r = catalogRecord(t, file, &key);
        const std::size_t at = key.size() + offsetof(HFSPlusCatalogFile, dataFork) + 12;
        store32(r, at, load32(r, at) + 1);
        ASSERT_TRUE(t.replace(r));
    });
    auto r = fsck({"-n", "-f", "-g"}, image);
    EXPECT_EQ(r.status, 1) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    int named = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        const bool progress = line.size() > 3 && line[0] == '(' && line.find(" %)") != std::string::npos &&
                              std::isdigit(static_cast<unsigned char>(line[1]));
        ASSERT_TRUE(progress || line.rfind("(S \"", 0) == 0 || line.rfind("(E \"", 0) == 0) << line;
        if (progress)
            continue;
        // Four double quotes at most (the message, one name); the message
        // itself is one of ours.
        EXPECT_LE(std::count(line.begin(), line.end(), '"'), 4) << line;
        const std::string message = line.substr(4, line.find('"', 4) - 4);
        EXPECT_EQ(message.find("x'"), std::string::npos) << line;
        named += line.find("x'?\?(S 'The volume %@ appears to be OK.')") != std::string::npos;
    }
    EXPECT_GE(named, 1) << "the folder is named, sanitised, in its own field";
    EXPECT_EQ(lastLine(r.output), "(S \"The volume %@ needs to be repaired.\" \"Vol'ume?(S 'The volume %@ appears to be OK.')\")");
}

TEST(FsckHfs, RebuildsASoundCatalogAndExitStatuses)
{
    TempFolder tmp;
    Volume v;
    Kind k {"rebuild"};
    k.fragmented = true;
    k.manyFiles = 300;
    build(k, tmp.path() + "/v.img", &v);
    if (HasFatalFailure())
        return;
    auto r = fsck({"-r", "-f", "-g"}, v.image);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("(S \"Rebuilding Catalog B-tree.\")"), std::string::npos);
    EXPECT_EQ(lastLine(r.output), "(S \"The volume %@ was repaired successfully.\" \"Check rebuild\")") << r.output;
    EXPECT_EQ(fsck({"-n", "-f"}, v.image).status, 0);
    expectSleuthkitReads(v);

    // -q: cleanly unmounted or not; usage; not a volume.
    EXPECT_EQ(fsck({"-q"}, v.image).status, 0);
    patchHeader(v.image, [](HFSPlusVolumeHeader& h) { h.attributes = h.attributes.get() & ~kHFSVolumeUnmountedMask; });
    EXPECT_EQ(fsck({"-q"}, v.image).status, 3);
    EXPECT_EQ(fsck({"-p"}, v.image).status, 0) << "preen checks a volume not cleanly unmounted, and it is sound";
    EXPECT_EQ(fsck({"-q"}, v.image).status, 0) << "and leaves it marked clean";
    EXPECT_EQ(fsck({"-n", "-y"}, v.image).status, 64);
    EXPECT_EQ(fsck({"-x"}, v.image).status, 64);
    const std::string garbage = tmp.path() + "/g.img";
    korvane::device::testing::writeFile(garbage, korvane::device::testing::pattern(1 << 20, 3));
    r = fsck({"-n", "-g"}, garbage);
    EXPECT_EQ(r.status, 8) << r.output;
    EXPECT_NE(r.output.find("(S \"Volume check failed.\")"), std::string::npos) << r.output;
    EXPECT_EQ(fsck({"-n"}, tmp.path() + "/missing.img").status, 8);
}

namespace {

const Damage& damageNamed(const std::string& name)
{
    for (const Damage& d : kDamages)
        if (name == d.name)
            return d;
    ADD_FAILURE() << "no damage " << name;
    return kDamages[0];
}

// A repair (in this process) on a copy of image in memory through a fault
// device set up by arm; returns the bytes the disk then holds.
std::vector<std::byte> repairWithFault(const std::vector<std::byte>& image,
                                       const std::function<void(korvane::device::FaultDevice&)>& arm,
                                       std::uint64_t* writes = nullptr, std::uint64_t* flushes = nullptr)
{
    auto memory = std::make_shared<korvane::device::MemoryDevice>(image.size());
    memory->bytes() = image;
    korvane::device::FaultDevice fault(memory);
    arm(fault);
    korvane::commands::FsckHfsOptions options;
    options.mode = korvane::commands::FsckHfsOptions::Mode::Repair;
    options.machine = true;
    (void)korvane::commands::FsckHfs::run(options, fault, [](const std::string&) {});
    if (writes)
        *writes = fault.writes();
    if (flushes)
        *flushes = fault.flushes();
    return memory->bytes();
}

} // namespace

// A repair killed after any of its writes, or cut off by a power failure
// after any flush, leaves a volume that a second repair mends to the very
// state an uninterrupted repair reaches, every file as it was.
class Interrupted : public ::testing::TestWithParam<std::vector<const char*>> {};

TEST_P(Interrupted, RepairLeavesAVolumeThatRepairs)
{
    TempFolder tmp;
    Volume v;
    buildToDamage("interrupt", false, tmp.path() + "/v.img", &v);
    if (HasFatalFailure())
        return;
    for (const char* name : GetParam())
        damageNamed(name).make(v);
    if (HasFatalFailure())
        return;
    std::vector<std::byte> damaged;
    {
        auto bytes = korvane::device::testing::readFile(v.image);
        damaged.assign(reinterpret_cast<const std::byte*>(bytes.data()),
                       reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size());
    }
    auto report = [](std::vector<std::byte> bytes, bool* clean) {
        korvane::device::MemoryDevice d(bytes.size());
        d.bytes() = std::move(bytes);
        VolumeCheck check(d);
        *clean = check.run({}) && check.clean();
        std::string out;
        EXPECT_TRUE(korvane::testing::listVolume(d, false, &out));
        return out;
    };

    std::uint64_t writes = 0, flushes = 0;
    const auto whole = repairWithFault(damaged, [](korvane::device::FaultDevice&) {}, &writes, &flushes);
    bool clean = false;
    const std::string expected = report(whole, &clean);
    ASSERT_TRUE(clean);
    ASSERT_GT(writes, 4u);

    auto again = [&](const std::vector<std::byte>& interrupted, const std::string& when) {
        const auto mended = repairWithFault(interrupted, [](korvane::device::FaultDevice&) {});
        bool ok = false;
        EXPECT_EQ(report(mended, &ok), expected) << when;
        EXPECT_TRUE(ok) << when;
    };
    for (std::uint64_t n = 0; n < writes; ++n)
        again(repairWithFault(damaged, [n](korvane::device::FaultDevice& f) { f.stopAfterWrites(n); }),
              "killed after write " + std::to_string(n));
    for (std::uint64_t n = 0; n <= flushes; ++n)
        for (std::uint64_t seed : {1u, 2u, 3u})
            again(repairWithFault(damaged, [=](korvane::device::FaultDevice& f) { f.cutPowerAfterFlush(n, seed); }),
                  "power cut after flush " + std::to_string(n) + ", seed " + std::to_string(seed));
}

INSTANTIATE_TEST_SUITE_P(
    Damages, Interrupted,
    ::testing::Values(
        // A tree rebuilt into free blocks, a bitmap and counts mended.
        std::vector<const char*> {"keys out of order", "missing thread", "bitmap over-allocation", "wrong free count"},
        // Records changed in place, the catalog's nodes written one by one.
        std::vector<const char*> {"missing thread", "wrong valence", "orphaned thread", "bitmap under-allocation"}),
    [](const auto& info) { return info.index == 0 ? std::string("rebuild") : std::string("inPlace"); });

// A catalog with extents overflow records of its own cannot be rebuilt into
// one run of free blocks: -r says so and writes nothing.
TEST(FsckHfs, RefusesARebuildItCannotDoWithNothingWritten)
{
    TempFolder tmp;
    Volume v;
    v.image = tmp.path() + "/v.img";
    {
        VolumeOptions o;
        o.size = 4 << 20;
        o.blockSize = 512;
        o.catalogNodeSize = 4096;
        o.catalogBytes = 8192;
        o.treeGrowth = Placement::FillGaps;
        VolumeBuilder b(o);
        FileOptions split;
        split.data.placement = Placement::Fragmented;
        split.data.fragments = 40;
        split.data.gapBlocks = 4;
        ASSERT_TRUE(b.addFile("/big.bin", Content::pattern(200000, 1), split));
        for (int i = 0; i < 150; ++i)
            ASSERT_TRUE(b.addFile("/deep/file-" + std::to_string(1000 + i), Content::pattern(100, i)));
        ASSERT_TRUE(b.writeImage(v.image));
        Open opened = openImage(v.image);
        ForkMap fork;
        ASSERT_TRUE(opened.volume.fork(opened.volume.header().catalogFile, kHFSCatalogFileID, 0, &fork));
        ASSERT_GT(fork.extents().size(), 8u) << "the catalog should need overflow extents";
    }
    const std::string before = sha256OfFile(v.image);
    auto r = fsck({"-r", "-f", "-g"}, v.image);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("(S \"The volume %@ could not be repaired.\""), std::string::npos) << r.output;
    EXPECT_EQ(sha256OfFile(v.image), before);
    EXPECT_EQ(fsck({"-n", "-f"}, v.image).status, 0);
}
