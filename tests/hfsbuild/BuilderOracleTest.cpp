// Volumes from the builder, judged by tools nobody here wrote: sleuthkit's
// fsstat, fls and icat, and 7-Zip. Each case builds a small volume with the
// same tree of folders and files plus what the case is about, then checks
// that the tools see the block size, counts, exact tree and contents.
#include "Manifest.h"
#include "Oracle.h"

#include "hfsplus/BigEndian.h"
#include "hfsplus/VolumeBuilder.h"
#include "hfsplus/VolumeFormat.h"
#include "hfsplus/VolumeReader.h"
#include "hfsplus/VolumeRename.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace korvane::hfsplus;
using namespace korvane::testing;
using korvane::Status;

namespace {

struct Case {
    const char* name;
    std::uint64_t size;
    std::uint32_t blockSize;
    bool hfsx = false;
    bool journaled = false;
    bool wrapper = false;
    bool fragmented = false;  // files of more than eight extents, interleaved with others
    int deepFiles = 0;        // enough files to give the catalog index nodes
    std::uint32_t catalogNode = 8192;
    bool grownCatalog = false; // a small catalog grown into the holes between fragments
};

const Case kCases[] = {
    {"plain4k", 8 << 20, 4096},
    {"blocks512", 4 << 20, 512},
    {"blocks64k", 24 << 20, 65536},
    {"hfsx", 8 << 20, 4096, true},
    {"journaled", 16 << 20, 4096, false, true},
    {"wrapped", 16 << 20, 4096, false, false, true},
    {"wrapped512", 8 << 20, 512, false, false, true},
    {"fragmented", 8 << 20, 4096, false, false, false, true},
    {"fragmented512", 4 << 20, 512, false, true, false, true},
    {"deepCatalog", 16 << 20, 4096, false, false, false, false, 1500, 4096},
    {"grownCatalog", 4 << 20, 512, false, false, false, true, 150, 4096, true},
};

// How sleuthkit prints a name: control characters become "^".
std::string flsName(std::string path)
{
    for (char& c : path)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '^';
    return path;
}

void populate(VolumeBuilder& b, const Case& c)
{
    ASSERT_TRUE(b.addFolder("/Docs"));
    ASSERT_TRUE(b.addFile("/Docs/readme.txt", Content::text("Read me first.\n")));
    ASSERT_TRUE(b.addFile("/Docs/Sub/deep.bin", Content::pattern(70000, 11)));
    ASSERT_TRUE(b.addFile("/empty", Content()));
    ASSERT_TRUE(b.addFile("/Docs/Caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9 \xED\x95\x9C.txt", Content::text("names are stored decomposed")));
    FileOptions forks;
    forks.resource.content = Content::pattern(3000, 12);
    forks.attributes.push_back({"com.example.note", Content::text("an inline attribute")});
    ASSERT_TRUE(b.addFile("/with forks.dat", Content::pattern(5000, 14), forks));
    // An attribute too large to keep inline lives in a fork of its own.
    FileOptions big;
    big.attributes.push_back({"com.example.big", Content::pattern(9000, 13)});
    ASSERT_TRUE(b.addFile("/big attribute.dat", Content::pattern(100, 19), big));
    if (c.hfsx) {
        ASSERT_TRUE(b.addFile("/Case", Content::text("upper")));
        ASSERT_TRUE(b.addFile("/case", Content::text("lower")));
    } else {
        EXPECT_FALSE(b.addFile("/DOCS/README.TXT", Content::text("x"))) << "names differing only in case must clash";
    }
    if (c.fragmented) {
        FileOptions split;
        split.data.placement = Placement::Fragmented;
        split.data.fragments = 11;
        split.data.gapBlocks = c.grownCatalog ? 8 : 2;
        ASSERT_TRUE(b.addFile("/split.bin", Content::pattern(c.blockSize * 40 + 123, 15), split));
        split.data.fragments = 20;
        split.resource.content = Content::pattern(c.blockSize * 30, 16);
        split.resource.placement = Placement::Fragmented;
        split.resource.fragments = 10;
        ASSERT_TRUE(b.addFile("/Docs/split2.bin", Content::pattern(c.blockSize * 60, 17), split));
        FileOptions fill;
        fill.data.placement = Placement::FillGaps;
        ASSERT_TRUE(b.addFile("/gapfiller.bin", Content::pattern(c.blockSize * 35, 18), fill));
    }
    for (int i = 0; i < c.deepFiles; ++i) {
        char name[128];
        std::snprintf(name, sizeof name, "/many/a rather long file name to fill index nodes %05d.txt", i);
        ASSERT_TRUE(b.addFile(name, Content::text(name)));
    }
}


class BuilderOracle : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(BuilderOracle, OutsideToolsReadTheVolume)
{
    for (const char* tool : {"fsstat", "fls", "icat", "7zz"})
        if (!haveProgram(tool))
            GTEST_SKIP() << tool << " is not installed";
    const Case& c = GetParam();
    TempFolder tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::string image = tmp.path() + "/volume.img";

    VolumeOptions o;
    o.size = c.size;
    o.blockSize = c.blockSize;
    o.name = std::string("Oracle ") + c.name;
    o.caseSensitive = c.hfsx;
    o.journaled = c.journaled;
    o.wrapper = c.wrapper;
    o.catalogNodeSize = c.catalogNode;
    o.seed = 42;
    if (c.grownCatalog) {
        o.catalogBytes = 8192;
        o.treeGrowth = Placement::FillGaps;
    }
    VolumeBuilder b(o);
    ASSERT_TRUE(b.valid()) << b.valid().message();
    populate(b, c);
    if (HasFatalFailure())
        return;
    korvane::Status written = b.writeImage(image);
    ASSERT_TRUE(written) << written.message();
    const std::string offset = std::to_string(b.geometry().volumeOffset / 512);
    if (c.deepFiles) {
        // The catalog really has index nodes, two levels of them.
        Status opened;
        auto dev = korvane::device::FileDevice::open(image, korvane::device::Access::ReadOnly, &opened);
        ASSERT_TRUE(dev) << opened.message();
        VolumeReader volume;
        ASSERT_TRUE(VolumeReader::open(*dev, &volume));
        BTreeReader catalog;
        ASSERT_TRUE(volume.catalogTree(&catalog));
        if (c.grownCatalog) {
            ForkMap fork;
            ASSERT_TRUE(volume.fork(volume.header().catalogFile, kHFSCatalogFileID, 0x00, &fork));
            EXPECT_GT(fork.extents().size(), 8u) << "the catalog should need overflow extents";
        } else {
            EXPECT_GE(catalog.header().treeDepth.get(), 3);
        }
    }
    if (c.wrapper) {
        EXPECT_GT(b.geometry().volumeOffset, 0u);
    }

    std::uint32_t files = 0, folders = 0;
    std::set<std::string> expectedPaths;
    for (const BuiltItem& item : b.items()) {
        if (item.cnid == kHFSRootFolderID)
            continue;
        (item.folder ? folders : files)++;
        expectedPaths.insert(flsName(item.path.substr(1)));
    }

    // fsstat: type, block size and counts.
    CommandResult fs = runCommand({"fsstat", "-o", offset, image});
    ASSERT_EQ(fs.exitCode, 0) << fs.output;
    EXPECT_EQ(lineAfter(fs.output, "File System Type: "), c.hfsx ? "HFSX" : "HFS+");
    EXPECT_EQ(lineAfter(fs.output, "Volume Name: "), o.name);
    EXPECT_EQ(lineAfter(fs.output, "Allocation Block Size: "), std::to_string(c.blockSize));
    EXPECT_EQ(lineAfter(fs.output, "Number of Free Blocks: "), std::to_string(b.writtenFreeBlocks()));
    EXPECT_EQ(lineAfter(fs.output, "Number of files: "), std::to_string(files));
    EXPECT_EQ(lineAfter(fs.output, "Number of folders: "), std::to_string(folders));
    EXPECT_EQ(fs.output.find("Journaled") != std::string::npos, c.journaled);

    // fls: exactly the tree that was built.
    CommandResult ls = runCommand({"fls", "-r", "-p", "-o", offset, image});
    ASSERT_EQ(ls.exitCode, 0) << ls.output;
    const auto listed = flsPaths(ls.output);
    std::set<std::string> listedPaths;
    for (const auto& [path, inode] : listed)
        listedPaths.insert(path);
    EXPECT_EQ(listedPaths, expectedPaths);

    // icat: every data fork's contents. Sleuthkit refuses files whose
    // attributes live in forks (attribute record type 0x20), so 7-Zip alone
    // reads that one.
    // Of the many small files of a deep catalog a sample is enough here;
    // 7-Zip below reads them all.
    int many = 0;
    for (const BuiltItem& item : b.items()) {
        if (item.folder || item.system || item.path == "/big attribute.dat")
            continue;
        if (item.path.rfind("/many/", 0) == 0 && many++ % 100 != 7)
            continue;
        ASSERT_TRUE(listed.count(item.path.substr(1))) << item.path;
        EXPECT_EQ(listed.at(item.path.substr(1)), item.cnid) << item.path;
        TempFolder out;
        const std::string copy = out.path() + "/fork";
        CommandResult cat = runCommand({"sh", "-c", "icat -o \"$1\" \"$2\" \"$3\" > \"$4\"", "icat", offset, image,
                                        std::to_string(item.cnid), copy});
        ASSERT_EQ(cat.exitCode, 0) << item.path << ": " << cat.output;
        EXPECT_EQ(sha256OfFile(copy), sha256Of(item.data)) << item.path;
    }

    // 7-Zip: the same files, resource forks and attributes as streams.
    // (It reads a wrapped volume through the wrapper.)
    const std::string extracted = tmp.path() + "/x";
    CommandResult x = runCommand({"7zz", "x", "-y", "-o" + extracted, image});
    ASSERT_EQ(x.exitCode, 0) << x.output;
    std::map<std::string, std::string> expectedFiles;
    const std::string top = o.name + "/";
    for (const BuiltItem& item : b.items()) {
        if (item.folder || item.system)
            continue;
        expectedFiles[top + item.path.substr(1)] = sha256Of(item.data);
        if (item.resourceSize)
            expectedFiles[top + item.path.substr(1) + ":rsrc"] = sha256Of(item.resource);
    }
    expectedFiles[top + "with forks.dat:com.example.note"] = sha256Of(Content::text("an inline attribute"));
    expectedFiles[top + "big attribute.dat:com.example.big"] = sha256Of(Content::pattern(9000, 13));
    auto got = hashTree(extracted);
    for (const BuiltItem& item : b.items())
        if (item.system && !item.folder)
            got.erase(top + item.path.substr(1));
    EXPECT_EQ(got, expectedFiles);
}

TEST_P(BuilderOracle, SameOptionsGiveTheSameBytes)
{
    const Case& c = GetParam();
    if (c.deepFiles)
        GTEST_SKIP() << "covered by the smaller cases";
    TempFolder tmp;
    std::string images[2];
    for (int run = 0; run < 2; ++run) {
        VolumeOptions o;
        o.size = c.size;
        o.blockSize = c.blockSize;
        o.caseSensitive = c.hfsx;
        o.journaled = c.journaled;
        o.wrapper = c.wrapper;
        o.seed = 9;
        VolumeBuilder b(o);
        populate(b, c);
        if (HasFatalFailure())
            return;
        images[run] = tmp.path() + "/v" + std::to_string(run);
        ASSERT_TRUE(b.writeImage(images[run]));
    }
    EXPECT_EQ(sha256OfFile(images[0]), sha256OfFile(images[1]));
}

INSTANTIATE_TEST_SUITE_P(Volumes, BuilderOracle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RenamedVolume, SleuthkitReadsTheNewName)
{
    for (const char* tool : {"fsstat", "fls"})
        if (!haveProgram(tool))
            GTEST_SKIP() << tool << " is not installed";
    for (bool wrapper : {false, true}) {
        TempFolder tmp;
        const std::string image = tmp.path() + "/volume.img";
        VolumeOptions o;
        o.size = 8 << 20;
        o.name = "Before";
        o.wrapper = wrapper;
        VolumeBuilder b(o);
        ASSERT_TRUE(b.valid());
        populate(b, kCases[0]);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(b.writeImage(image));
        const std::string offset = std::to_string(b.geometry().volumeOffset / 512);
        const std::string listedBefore = runCommand({"fls", "-r", "-p", "-o", offset, image}).output;
        {
            Status opened;
            auto dev = korvane::device::FileDevice::open(image, korvane::device::Access::ReadWrite, &opened);
            ASSERT_TRUE(dev) << opened.message();
            Status renamed = VolumeRename::rename(*dev, "After the Rename");
            ASSERT_TRUE(renamed) << renamed.message();
        }
        CommandResult fs = runCommand({"fsstat", "-o", offset, image});
        ASSERT_EQ(fs.exitCode, 0) << fs.output;
        EXPECT_EQ(lineAfter(fs.output, "Volume Name: "), "After the Rename");
        EXPECT_EQ(runCommand({"fls", "-r", "-p", "-o", offset, image}).output, listedBefore);
    }
}
