/*
 * Builds HFS+ volumes as image files, spoils chosen bytes or records in them, and runs fsck_hfs or
 * sleuthkit on the result. A build fills a Volume with the image's path, the items made and where
 * the volume starts; the damage makers look up IDs and extents there and then reopen the image by
 * its path. Each maker writes through its own Open, so one maker's change reaches the next only
 * through the file. The item list is the state as built: later damage or repair does not update
 * it, which is why it can serve as the expected result.
 */
#include "DamageSupport.h"

#include "Manifest.h"
#include "Oracle.h"
#include "TestSupport.h"

#include "hfsplus/BTreeReader.h"
#include "hfsplus/CatalogLookup.h"
#include "hfsplus/RecordDecoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

namespace fsck_test {

using korvane::Status;
using korvane::device::Access;
using korvane::device::FileDevice;
using korvane::device::testing::builtProgram;
using korvane::device::testing::runProgram;
using korvane::testing::TempFolder;
using korvane::testing::sha256OfFile;

// The fixed seed and content patterns make equal kinds ask for the same volume each time. A failed
// assertion returns from build alone, and out is filled only after the image is written, so on
// failure it keeps what it held; callers that need the volume must check for a fatal failure.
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
    o.leafFillPercent = k.leafFillPercent;
    o.allocationFragments = k.allocationFragments;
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
    // At 4096-byte blocks, 200000 bytes take 49 blocks. Split into 12 fragments they exceed the
    // eight extents a catalog record can hold, so the rest must go to extents overflow records.
    // Tests of those records depend on this file staying above eight extents.
    if (k.fragmented) {
        FileOptions split;
        split.data.placement = Placement::Fragmented;
        split.data.fragments = 12;
        ASSERT_TRUE(b.addFile("/split.bin", Content::pattern(200000, 7), split));
        split.data.placement = Placement::FillGaps;
        ASSERT_TRUE(b.addFile("/gaps.bin", Content::pattern(20000, 8), split));
    }
    // File i gets 100 + i bytes from pattern 100 + i, so file-0000 has 100 bytes and file-0199 has
    // 299. No two share a size, and data read from the wrong file shows up in its hash.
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

std::vector<Kind> seededKinds()
{
    Kind fragmented {"fragmented", 4 << 20, 4096};
    fragmented.fragmented = true;
    fragmented.manyFiles = 60;
    Kind small {"small blocks", 2 << 20, 512};
    small.manyFiles = 80;
    small.catalogNode = 4096;
    Kind wrapped {"wrapped", 4 << 20, 4096};
    wrapped.wrapper = true;
    wrapped.manyFiles = 30;
    return {fragmented, small, wrapped};
}

// The volume the damage makers work on: fragmented files with overflow

void buildToDamage(const char* name, bool journaled, const std::string& image, Volume* out, bool wrapped)
{
    // The damage table relies on what is set or left at its default here: it computes with a 16
    // MiB volume of 4096-byte blocks and names files up to /many/file-0199, which exists only
    // because manyFiles is 200. Change these and the table together.
    Kind k {name};
    k.journaled = journaled;
    k.wrapper = wrapped;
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

// The bytes are moved into the device and back out, so an image is never copied. While the command
// runs the caller's vector must not be used; afterwards it holds the image as the command left it.
int fsckOn(korvane::commands::FsckHfsOptions::Mode mode, std::vector<std::byte>& bytes, std::string* output)
{
    korvane::device::MemoryDevice device(bytes.size());
    device.bytes() = std::move(bytes);
    korvane::commands::FsckHfsOptions options;
    options.mode = mode;
    options.force = true;
    options.machine = true;
    const int status = korvane::commands::FsckHfs::run(options, device, [&](const std::string& line) {
        if (output)
            *output += line + "\n";
    });
    bytes = std::move(device.bytes());
    return status;
}

Bytes loadImage(const std::string& path)
{
    const auto raw = korvane::device::testing::readFile(path);
    return {reinterpret_cast<const std::byte*>(raw.data()), reinterpret_cast<const std::byte*>(raw.data()) + raw.size()};
}

void saveImage(const Bytes& bytes, const std::string& path)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Trailing newlines are dropped first, so "a\nb\n\n" gives "b" and not an empty line. Text without
// a newline comes back whole, and empty text stays empty.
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
    // Without both tools the check ends quietly and the test goes on, so a pass on such a machine
    // says nothing about sleuthkit.
    if (!korvane::testing::haveProgram("fls") || !korvane::testing::haveProgram("icat"))
        return;
    // The tools take the volume's start in 512-byte sectors: an offset of 1048576 bytes becomes
    // 2048.
    const std::string offset = std::to_string(v.offset / 512);
    auto ls = korvane::testing::runCommand({"fls", "-r", "-p", "-o", offset, v.image});
    ASSERT_EQ(ls.exitCode, 0) << ls.output;
    const auto listed = korvane::testing::flsPaths(ls.output);
    TempFolder out;
    for (const BuiltItem& item : v.items) {
        if (item.cnid == kHFSRootFolderID || item.system)
            continue;
        // Built paths begin with a slash and the listed ones do not, so the first character is
        // dropped before the lookup.
        ASSERT_TRUE(listed.count(item.path.substr(1))) << item.path;
        if (item.folder || (item.path.rfind("/many/", 0) == 0 && item.cnid % 25 != 0))
            continue; // of the many small files a sample
        const std::string copy = out.path() + "/fork";
        // The values are passed as positional parameters rather than pasted into the script, so
        // spaces in a path cannot split it. The second "icat" only fills $0; offset, image, ID and
        // copy follow as $1 to $4.
        auto cat = korvane::testing::runCommand({"sh", "-c", "icat -o \"$1\" \"$2\" \"$3\" > \"$4\"", "icat", offset,
                                                 v.image, std::to_string(item.cnid), copy});
        ASSERT_EQ(cat.exitCode, 0) << item.path << ": " << cat.output;
        EXPECT_EQ(sha256OfFile(copy), korvane::testing::sha256Of(item.data)) << item.path;
    }
}

std::map<std::string, std::string> sleuthkitReads(const Volume& v, bool contents)
{
    std::map<std::string, std::string> out;
    if (!korvane::testing::haveProgram("fls") || !korvane::testing::haveProgram("icat"))
        return out;
    const std::string offset = std::to_string(v.offset / 512);
    auto ls = korvane::testing::runCommand({"fls", "-r", "-p", "-o", offset, v.image});
    if (ls.exitCode != 0)
        return out;
    std::map<std::uint32_t, std::string> files;
    for (const BuiltItem& item : v.items)
        if (!item.folder && !item.system && (item.path.rfind("/many/", 0) != 0 || item.cnid % 25 == 0))
            files[item.cnid] = item.path.substr(1);
    TempFolder tmp;
    for (const auto& [path, inode] : korvane::testing::flsPaths(ls.output)) {
        // A listed file counts only when both its ID and its path match one that was built. A file
        // found under another name or ID is therefore absent from the result, not present with an
        // empty hash.
        const auto it = files.find(static_cast<std::uint32_t>(inode));
        if (it == files.end() || it->second != path)
            continue;
        if (!contents) {
            out[path] = "";
            continue;
        }
        const std::string copy = tmp.path() + "/fork";
        auto cat = korvane::testing::runCommand(
            {"sh", "-c", "icat -o \"$1\" \"$2\" \"$3\" > \"$4\"", "icat", offset, v.image, std::to_string(inode), copy});
        out[path] = cat.exitCode == 0 ? sha256OfFile(copy) : "";
    }
    return out;
}

// ---- Damage makers ---------------------------------------------------------

Open openImage(const std::string& image)
{
    Open o;
    Status s;
    o.device = FileDevice::open(image, Access::ReadWrite, &s);
    // EXPECT is used because ASSERT cannot return from a function that has a result. The caller
    // gets the Open even after a failure, with device null if the file could not be opened.
    EXPECT_TRUE(o.device) << s.message();
    if (o.device) {
        EXPECT_TRUE(VolumeReader::open(*o.device, &o.volume));
    }
    return o;
}

// Only the primary header, 1024 bytes into the volume, is rewritten. The alternate keeps its old
// values, so the two disagree afterwards.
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
    // An assertion that fails inside change leaves only that callback; the commit below still
    // runs.
    change(tree);
    ASSERT_TRUE(tree.commit());
}

// The whole catalog record (key and data) of cnid.
Bytes catalogRecord(BTreeFile& tree, std::uint32_t cnid, Bytes* key)
{
    CatalogRecordView view;
    // The ID leads to the key, and the key to the full record. Since the record begins with that
    // key, callers find a field of the data at key.size() plus its offset.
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
    // Nodes are tried in number order and only the first match is changed. A node that does not
    // parse is passed over, so pick never sees it.
    for (std::uint32_t n = 0; n < catalog.header().totalNodes.get(); ++n) {
        BTreeNode node;
        if (!catalog.readNode(n, buffer, &node) || !pick(n, node))
            continue;
        // The change goes into a copy, so node still shows the old contents while bytes is edited;
        // callbacks can move records using positions taken from node.
        std::vector<std::byte> bytes = buffer;
        change(bytes, node);
        ASSERT_TRUE(fork.write(*o.device, std::uint64_t(n) * catalog.nodeSize(), bytes));
        return;
    }
    FAIL() << "no catalog node to damage";
}

// Bits run from the highest down: block 13 is in byte 1 with mask 0x80 >> 5, or 0x04. The header's
// free block count is left alone, so it no longer fits the bitmap if the bit really changes.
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

// Gives the allocation block where the file's data began when built. Files without data, such as
// /empty, have no extents and count as a failure here.
std::uint32_t firstExtent(const Volume& v, const std::string& path)
{
    for (const BuiltItem& item : v.items)
        if (item.path == path && !item.dataExtents.empty())
            return item.dataExtents[0].start;
    ADD_FAILURE() << "no extents for " << path;
    return 0;
}


// Test names may not hold spaces or punctuation, so "wrong free count" becomes "wrong_free_count".
// Names that differ only in such characters would become the same.
std::string testName(const char* name)
{
    std::string n = name;
    // The cast matters because isalnum is undefined for negative char values.
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

// The reference points into the static table, so it stays valid for the whole run. An unknown name
// records a failure and yields the first entry, as a reference has to refer to something.
const Damage& damageNamed(const std::string& name)
{
    for (const Damage& d : damages())
        if (name == d.name)
            return d;
    ADD_FAILURE() << "no damage " << name;
    return damages().front();
}

} // namespace fsck_test
