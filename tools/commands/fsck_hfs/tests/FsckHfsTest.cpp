// fsck_hfs on builder volumes: every kind of healthy volume passes -n and is
// left byte for byte as it was; names from the disk cannot forge -g lines;
// -r, -q, -p and the exit statuses; a repair killed or cut off at any point
// leaves a volume a second repair mends; repairs that cannot be made write
// nothing.
#include "DamageSupport.h"
#include "Oracle.h"
#include "TestSupport.h"
#include "VolumeLister.h"

#include "device/FaultDevice.h"
#include "FsckHfs.h"
#include "hfsplus/RecordEncoder.h"
#include "hfsplus/VolumeCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace fsck_test;
using korvane::testing::TempFolder;
using korvane::testing::sha256OfFile;

namespace {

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
        std::vector<const char*> {"missing thread", "wrong valence", "orphaned thread", "bitmap under-allocation"},
        // Shared blocks copied, then the records (and an extents overflow
        // record) pointed at the copies.
        std::vector<const char*> {"overlap inside an extent of a fragmented file", "both forks on another file's blocks"}),
    [](const auto& info) {
        return info.index == 0 ? std::string("rebuild") : info.index == 1 ? std::string("inPlace") : std::string("copies");
    });

namespace {

// A volume whose catalog has extents overflow records of its own (it cannot
// be rebuilt into one run of free blocks), with a small file made before a
// file of 40 fragments.
void buildGrownCatalog(Volume* v)
{
    VolumeOptions o;
    o.size = 4 << 20;
    o.blockSize = 512;
    o.catalogNodeSize = 4096;
    o.catalogBytes = 8192;
    o.treeGrowth = Placement::FillGaps;
    VolumeBuilder b(o);
    ASSERT_TRUE(b.addFile("/first.txt", Content::text("made first\n")));
    FileOptions split;
    split.data.placement = Placement::Fragmented;
    split.data.fragments = 40;
    split.data.gapBlocks = 4;
    ASSERT_TRUE(b.addFile("/big.bin", Content::pattern(200000, 1), split));
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(b.addFile("/deep/file-" + std::to_string(1000 + i), Content::pattern(100, i)));
    ASSERT_TRUE(b.writeImage(v->image));
    v->items = b.items();
    Open opened = openImage(v->image);
    ForkMap fork;
    ASSERT_TRUE(opened.volume.fork(opened.volume.header().catalogFile, kHFSCatalogFileID, 0, &fork));
    ASSERT_GT(fork.extents().size(), 8u) << "the catalog should need overflow extents";
}

} // namespace

// -r cannot rebuild that catalog; nor can -y, where a fragmented file must
// be given a copy of blocks it shares and so its extents overflow records
// change (the trees are built again for that): each says so and writes
// nothing.
TEST(FsckHfs, RefusesARebuildItCannotDoWithNothingWritten)
{
    for (const bool overlap : {false, true}) {
        TempFolder tmp;
        Volume v;
        v.image = tmp.path() + "/v.img";
        buildGrownCatalog(&v);
        ASSERT_FALSE(HasFatalFailure());
        if (overlap) {
            // first.txt on the second block of big.bin's second extent.
            for (const BuiltItem& item : v.items)
                if (item.path == "/big.bin") {
                    ASSERT_GE(item.dataExtents.at(1).count, 2u);
                    editTree(v.image, false, [&](BTreeFile& t) {
                        Bytes key;
                        Bytes r = catalogRecord(t, cnidOf(v, "/first.txt"), &key);
                        store32(r, key.size() + offsetof(HFSPlusCatalogFile, dataFork) + 16,
                                item.dataExtents[1].start + 1);
                        ASSERT_TRUE(t.replace(r));
                    });
                }
        }
        const std::string before = sha256OfFile(v.image);
        auto r = fsck({overlap ? "-y" : "-r", "-f", "-g"}, v.image);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("(S \"The volume %@ could not be repaired.\""), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("extents overflow records of its own"), std::string::npos) << r.output;
        EXPECT_EQ(sha256OfFile(v.image), before);
        r = fsck({"-n", "-f", "-g"}, v.image);
        EXPECT_EQ(r.status, overlap ? 1 : 0) << r.output;
        if (overlap) {
            EXPECT_NE(r.output.find("(S \"Overlapped extent allocation (file " + std::to_string(cnidOf(v, "/big.bin"))),
                      std::string::npos)
                << r.output;
        }
    }
}

// A full volume: a.bin's one extent grown over four blocks of b.bin, two
// blocks free. a.bin (the lower ID) keeps them; b.bin's copy of four blocks
// does not fit, and -y says so with nothing written. With room to spare (nine
// blocks in one run, or six in holes of one block between the fragments of
// the filler) the same damage is mended, b.bin reading what it read before.
TEST(FsckHfs, RefusesOverlapCopiesAFullVolumeCannotHold)
{
    struct Case {
        std::uint32_t free;
        bool holes;
    };
    for (const Case c : {Case {2, false}, Case {9, false}, Case {6, true}}) {
        const bool full = c.free < 4;
        TempFolder tmp;
        Volume v;
        v.image = tmp.path() + "/v.img";
        auto make = [&](std::uint64_t filler) {
            VolumeOptions o;
            o.size = 4 << 20;
            o.name = "Full";
            VolumeBuilder b(o);
            FileOptions split;
            split.data.placement = Placement::Fragmented;
            split.data.fragments = 6; // each followed by a free block
            ASSERT_TRUE(b.addFile("/filler", Content::pattern(filler, 3), c.holes ? split : FileOptions {}));
            ASSERT_TRUE(b.addFile("/a.bin", Content::pattern(4000, 4)));
            ASSERT_TRUE(b.addFile("/b.bin", Content::pattern(8 * 4096, 5)));
            ASSERT_TRUE(b.writeImage(v.image));
            v.items = b.items();
        };
        auto freeBlocks = [&] {
            Open o = openImage(v.image);
            return o.volume.header().freeBlocks.get();
        };
        make(64 * 4096);
        ASSERT_FALSE(HasFatalFailure());
        make(std::uint64_t(64 + freeBlocks() - c.free) * 4096);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(freeBlocks(), c.free);
        if (c.holes) {
            Open o = openImage(v.image);
            AllocationBitmap bits;
            ASSERT_TRUE(o.volume.bitmap(&bits));
            ASSERT_EQ(bits.findFree(0, 2, false).count, 0u) << "the free blocks should lie one by one";
        }
        ASSERT_EQ(firstExtent(v, "/b.bin"), firstExtent(v, "/a.bin") + 1);
        editTree(v.image, false, [&](BTreeFile& t) {
            Bytes key;
            Bytes r = catalogRecord(t, cnidOf(v, "/a.bin"), &key);
            const std::size_t fork = key.size() + offsetof(HFSPlusCatalogFile, dataFork);
            store32(r, fork + 12, 5); // totalBlocks
            store32(r, fork + 20, 5); // the first extent's count
            ASSERT_TRUE(t.replace(r));
        });
        const auto readBefore = sleuthkitReads(v);
        const std::string before = sha256OfFile(v.image);
        auto r = fsck({"-n", "-f", "-g"}, v.image);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("(S \"Overlapped extent allocation (file " + std::to_string(cnidOf(v, "/b.bin")) + ")\")"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(sha256OfFile(v.image), before);
        r = fsck({"-y", "-f", "-g"}, v.image);
        if (full) {
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(r.output.find("needs 4 free blocks; the volume has 2 left"), std::string::npos) << r.output;
            EXPECT_EQ(sha256OfFile(v.image), before);
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(fsck({"-n", "-f"}, v.image).status, 0);
        const auto readAfter = sleuthkitReads(v);
        ASSERT_FALSE(readBefore.empty() && korvane::testing::haveProgram("icat"));
        for (const auto& [path, hash] : readBefore) {
            ASSERT_TRUE(readAfter.count(path)) << path;
            EXPECT_EQ(readAfter.at(path), hash) << path;
        }
    }
}

// An attribute kept in a fork of its own is the last to claim its blocks: a
// file pointed onto such a fork keeps them, and the attribute's record is
// pointed at a copy. The file reads the attribute's bytes as before, the
// attribute its own.
TEST(FsckHfs, GivesAnAttributeForkACopyOfBlocksAFileClaims)
{
    TempFolder tmp;
    Volume v;
    v.image = tmp.path() + "/v.img";
    const Content value = Content::pattern(20000, 6);
    {
        VolumeOptions o;
        o.size = 4 << 20;
        o.name = "Attributes";
        VolumeBuilder b(o);
        FileOptions withFork;
        withFork.attributes.push_back({"com.example.big", value});
        ASSERT_TRUE(b.addFile("/a.bin", Content::pattern(5000, 7), withFork));
        ASSERT_TRUE(b.addFile("/b.bin", Content::pattern(3000, 8)));
        ASSERT_TRUE(b.writeImage(v.image));
        v.items = b.items();
    }
    const Bytes key = RecordEncoder::attributeKey(cnidOf(v, "/a.bin"), u"com.example.big");
    auto attributeFork = [&] {
        HFSPlusForkData fork {};
        editTree(v.image, true, [&](BTreeFile& t) {
            Bytes r;
            bool found = false;
            ASSERT_TRUE(t.find(key, &r, &found));
            ASSERT_TRUE(found);
            ASSERT_EQ(load32(r, key.size()), std::uint32_t(kHFSPlusAttrForkData)) << "the attribute should have a fork";
            fork = loadStruct<HFSPlusAttrForkData>(r, key.size()).theFork;
        });
        return fork;
    };
    const std::uint32_t forkStart = attributeFork().extents.extents[0].startBlock.get();
    ASSERT_GT(forkStart, 0u);
    editTree(v.image, false, [&](BTreeFile& t) {
        Bytes key;
        Bytes r = catalogRecord(t, cnidOf(v, "/b.bin"), &key);
        store32(r, key.size() + offsetof(HFSPlusCatalogFile, dataFork) + 16, forkStart);
        ASSERT_TRUE(t.replace(r));
    });
    const auto readBefore = sleuthkitReads(v);
    const std::string before = sha256OfFile(v.image);
    auto r = fsck({"-n", "-f", "-g"}, v.image);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("(S \"Overlapped extent allocation (file "), std::string::npos) << r.output;
    EXPECT_EQ(sha256OfFile(v.image), before);
    r = fsck({"-y", "-f", "-g"}, v.image);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fsck({"-n", "-f"}, v.image).status, 0);
    const HFSPlusForkData fork = attributeFork();
    EXPECT_NE(fork.extents.extents[0].startBlock.get(), forkStart);
    Open o = openImage(v.image);
    ForkMap map;
    ASSERT_TRUE(o.volume.fork(fork, kHFSAttributesFileID, 0, &map));
    Bytes bytes(static_cast<std::size_t>(value.size())), expected(bytes.size());
    ASSERT_TRUE(map.read(*o.device, 0, bytes));
    value.read(0, expected);
    EXPECT_EQ(bytes, expected) << "the attribute's copy";
    o.device.reset();
    const auto readAfter = sleuthkitReads(v);
    for (const auto& [path, hash] : readBefore)
        EXPECT_EQ(readAfter.count(path) ? readAfter.at(path) : "lost", hash) << path;
}
