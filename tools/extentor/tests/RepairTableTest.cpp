// The repairs (modes 21, 22 and 23) on a table of damaged volumes. None may
// make a volume worse: a volume that verifies clean before a repair does
// after it, every block that a file really uses stays marked used, every
// file that the damage left whole reads as it was built, and where a repair
// cannot tell used blocks from free ones it stops with a line instead. The
// bitmap rebuild and the rebuild are all or nothing: they leave a volume
// that fsck_hfs and the verify mode call clean, or the image byte for byte
// as it was; so too on volumes damaged at random in header and fork fields.
#include "hfsplus/BigEndian.h"
#include "ChangeSupport.h"
#include "InProcessRun.h"
#include "Manifest.h"
#include "VolumeLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>

namespace korvane::extentor::test {
namespace {

std::string Mode(const std::string& image, long long mode)
{
    return RunOn(image, mode, {}).output;
}

// Opens the image's volume, walks its trees and hands it to edit.
void WithVolume(const std::string& image, const std::function<void(HFSPlus&)>& edit)
{
    Status status;
    std::unique_ptr<device::FileDevice> file = device::FileDevice::open(image, device::Access::ReadWrite, &status);
    ASSERT_TRUE(file) << status.message();
    StringLineWriter out;
    HFSPlus volume(file.get(), 1, out);
    ASSERT_TRUE(volume.mHeaders.header.has_value()) << out.Output();
    volume.GetExtents();
    edit(volume);
    EXPECT_TRUE(file->flush());
}

// Rewrites the 32-bit field at `at` (from the start of its fork data) of
// the data fork of file cnid in its catalog record; a fork whose extents
// the table no longer holds is left as it is.
void EditForkField(const std::string& image, std::uint32_t cnid, unsigned at, std::uint32_t value)
{
    constexpr unsigned kForkData = layout::catalog::dataExtents - layout::fork::extents;
    WithVolume(image, [&](HFSPlus& volume) {
        for (const HFSPlusArrayItem& item : volume.mExtents) {
            if (item.fileID != cnid || item.where != kWhereCatalog || item.fork != kDataFork)
                continue;
            Status edited = volume.mCatalogTree->nodes.editRecord(
                item.node, item.record - 1, [&](std::span<std::byte> record) {
                    std::size_t field = record.size() - HFSPlus::RecordData(record).size() + kForkData + at;
                    if (field + 4 > record.size())
                        return Status::failure("not a file record");
                    hfsplus::store32(record, field, value);
                    return Status::success();
                });
            ASSERT_TRUE(edited) << edited.message();
            ASSERT_TRUE(volume.mCatalogTree->nodes.write());
            return;
        }
    });
}

// Rewrites descriptor k of the data fork of file cnid in its catalog record.
void EditDescriptor(const std::string& image, std::uint32_t cnid, unsigned k, std::uint32_t start, std::uint32_t count)
{
    WithVolume(image, [&](HFSPlus& volume) {
        for (const HFSPlusArrayItem& item : volume.mExtents) {
            if (item.fileID != cnid || item.where != kWhereCatalog || item.fork != kDataFork)
                continue;
            Status edited = volume.mCatalogTree->nodes.editRecord(
                item.node, item.record - 1, [&](std::span<std::byte> record) {
                    std::size_t at = record.size() - HFSPlus::RecordData(record).size() +
                                     layout::catalog::dataExtents + 8 * k;
                    if (at + 8 > record.size())
                        return Status::failure("not a file record");
                    hfsplus::store32(record, at, start);
                    hfsplus::store32(record, at + 4, count);
                    return Status::success();
                });
            ASSERT_TRUE(edited) << edited.message();
            ASSERT_TRUE(volume.mCatalogTree->nodes.write());
            return;
        }
        FAIL() << "no catalog extent of file " << cnid;
    });
}

// Sets (used) or clears the bits of blocks [from, to) in the bitmap on disk.
void EditBitmap(const std::string& image, std::uint32_t from, std::uint32_t to, bool used)
{
    WithVolume(image, [&](HFSPlus& volume) {
        volume.MarkBlocks(from, to, used);
        ASSERT_EQ(volume.WriteVolBitmap(), 0);
    });
}

void Files(VolumeBuilder& b)
{
    EXPECT_TRUE(b.addFile("/a.bin", Content::pattern(40000, 1), Fragmented(4, 2)));
    EXPECT_TRUE(b.addFile("/b.bin", Content::pattern(30000, 2)));
    EXPECT_TRUE(b.leaveFree(20));
    EXPECT_TRUE(b.addFile("/c.bin", Content::pattern(50000, 3), Fragmented(3, 3)));
    EXPECT_TRUE(b.addFile("/d.bin", Content::pattern(9000, 4)));
}

bool MakeVolume(const std::string& image, BuiltVolume& v)
{
    VolumeOptions o;
    o.size = 2 << 20;
    o.blockSize = 4096;
    o.name = "Mend";
    return Build(image, o, Files, v);
}

struct Fixture {
    BuiltVolume v;
    std::uint32_t a = 0, b = 0, c = 0, d = 0; // the files' catalog node IDs
    std::vector<ExtentRow> extents;           // as built
};

using Damage = void (*)(const Fixture&);

struct DamageCase {
    const char* name;
    Damage damage;
    std::vector<std::string> harmed; // files whose data the damage itself lost
    bool verifiesBefore;
    const char* refusal; // a repair that cannot decide says this, or nullptr
    bool rebuildMends = false; // mode 23 writes (and so leaves a clean volume)
    bool writesNothing = false; // modes 22 and 23 leave the image as it was
};

const ExtentRow& Row(const Fixture& f, std::uint32_t cnid, std::uint32_t extentIndex)
{
    for (const ExtentRow& r : f.extents)
        if (r.fileID == cnid && r.fork == 0 && r.extentIndex == extentIndex && r.where == 0)
            return r;
    static ExtentRow none{};
    ADD_FAILURE() << "no extent " << extentIndex << " of file " << cnid;
    return none;
}

bool SameBytes(const std::string& a, const std::string& b)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::string one((std::istreambuf_iterator<char>(x)), std::istreambuf_iterator<char>());
    std::string two((std::istreambuf_iterator<char>(y)), std::istreambuf_iterator<char>());
    return one == two;
}

bool FsckClean(const std::string& image)
{
    return device::testing::runProgram({device::testing::builtProgram("tools/commands/fsck_hfs/fsck_hfs"), "-n", "-f",
                                        image}, 120)
               .status == 0;
}

// A bitmap rebuild or rebuild either wrote nothing (the image is the damaged
// one, byte for byte) or left a clean volume whose files, but those in
// harmed, read as built.
void ExpectAllOrNothing(const BuiltVolume& v, const std::string& damaged, const std::string& image,
                        const std::vector<std::string>& harmed, const std::string& what, const std::string& out)
{
    if (SameBytes(image, damaged))
        return;
    std::string verify = Mode(image, 11);
    EXPECT_TRUE(Clean(verify)) << what << ": wrote, and left a volume that does not verify\n" << out << verify;
    EXPECT_TRUE(FsckClean(image)) << what << ": wrote, and left a volume that fsck_hfs does not call clean\n" << out;
    ExpectDataForks(v, image, harmed, what);
}

class Repairs : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Repairs, NeverMakeAVolumeWorse)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    const DamageCase& c = GetParam();
    TempFolder tmp;
    Fixture f;
    ASSERT_TRUE(MakeVolume(tmp.path() + "/v.img", f.v));
    for (const hfsplus::BuiltItem& item : f.v.items) {
        std::uint32_t* id = item.path == "/a.bin"   ? &f.a
                            : item.path == "/b.bin" ? &f.b
                            : item.path == "/c.bin" ? &f.c
                            : item.path == "/d.bin" ? &f.d
                                                    : nullptr;
        if (id != nullptr)
            *id = item.cnid;
    }
    f.extents = Extents(f.v.image);
    c.damage(f);
    const std::string damaged = f.v.image + ".damaged";
    std::filesystem::copy_file(f.v.image, damaged);
    EXPECT_EQ(Clean(Mode(damaged, 11)), c.verifiesBefore) << Mode(damaged, 11);

    // Blocks of the files the damage left whole (a harmed file's record may
    // no longer point at the blocks it was built with).
    std::set<std::uint32_t> harmedFiles;
    for (const hfsplus::BuiltItem& item : f.v.items)
        if (std::find(c.harmed.begin(), c.harmed.end(), item.path) != c.harmed.end())
            harmedFiles.insert(item.cnid);
    std::vector<std::uint32_t> usedBefore;
    WithVolume(damaged, [&](HFSPlus& volume) {
        for (const ExtentRow& r : f.extents)
            for (std::uint32_t b = r.start; b < r.start + r.count && !harmedFiles.count(r.fileID); ++b)
                if (volume.GetBitmapState(b) == 0)
                    usedBefore.push_back(b);
    });
    for (long long mode : {21, 22, 23}) {
        std::string what = std::string(c.name) + ", mode " + std::to_string(mode);
        std::filesystem::copy_file(damaged, f.v.image, std::filesystem::copy_options::overwrite_existing);
        std::string out = Mode(f.v.image, mode);
        std::string verify = Mode(f.v.image, 11);
        if (c.verifiesBefore) {
            EXPECT_TRUE(Clean(verify)) << what << "\n" << out << verify;
        }
        if (c.refusal != nullptr && mode != 21) {
            EXPECT_NE(out.find(c.refusal), std::string::npos) << what << "\n" << out;
        }
        if (mode != 21)
            ExpectAllOrNothing(f.v, damaged, f.v.image, c.harmed, what, out);
        if (mode != 21 && c.writesNothing) {
            EXPECT_TRUE(SameBytes(f.v.image, damaged)) << what << ": wrote\n" << out;
        }
        if (mode == 23 && c.rebuildMends) {
            EXPECT_NE(FileHash(f.v.image), FileHash(damaged)) << what << ": nothing was mended\n" << out;
        }
        // No block of a file as built that the bitmap marked used is freed.
        WithVolume(f.v.image, [&](HFSPlus& volume) {
            for (std::uint32_t b : usedBefore)
                ASSERT_EQ(volume.GetBitmapState(b), 0) << what << ": block " << b;
        });
        ExpectDataForks(f.v, f.v.image, c.harmed, what);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, Repairs,
    ::testing::Values(
        DamageCase{"clean", [](const Fixture&) {}, {}, true, nullptr},
        // The fork's total still claims the blocks the descriptor lost.
        DamageCase{"descriptor_count_lost",
                   [](const Fixture& f) {
                       EditDescriptor(f.v.image, f.a, 1, Row(f, f.a, 1).start, 0);
                   },
                   {"/a.bin"}, false, "claims"},
        DamageCase{"descriptor_lost_whole",
                   [](const Fixture& f) { EditDescriptor(f.v.image, f.c, 2, 0, 0); }, {"/c.bin"}, false, "claims"},
        // Unused descriptors of no blocks, whatever their start, hold nothing.
        DamageCase{"unused_descriptors_with_a_start",
                   [](const Fixture& f) {
                       EditDescriptor(f.v.image, f.b, 5, 0x00ABCDEF, 0);
                       EditDescriptor(f.v.image, f.d, 7, Row(f, f.b, 0).start, 0);
                   },
                   {}, true, nullptr},
        // A count near 2^32: cut at the volume's end.
        DamageCase{"oversized_extent",
                   [](const Fixture& f) {
                       const ExtentRow& r = Row(f, f.d, 0);
                       EditDescriptor(f.v.image, f.d, 0, r.start, 0xFFFFFFF0u);
                   },
                   {"/d.bin"}, false, nullptr},
        // Past the volume's end, the fork's totals still claiming the
        // blocks: the rebuild cuts the totals with the extent.
        DamageCase{"extent_past_the_end",
                   [](const Fixture& f) {
                       const ExtentRow& r = Row(f, f.d, 0);
                       std::uint32_t total = static_cast<std::uint32_t>(HeaderField(f.v.image, "totalBlocks"));
                       EditDescriptor(f.v.image, f.d, 0, total - 2, r.count);
                   },
                   {"/d.bin"}, false, nullptr, true},
        // Hostile header forks: nothing can be mended, nothing is written.
        DamageCase{"attributes_first_extent_count_huge",
                   [](const Fixture& f) { PutBe32(f.v.image, 1024 + 352 + 20, 0xFFFFFFFFu); }, {}, false, nullptr,
                   false, true},
        DamageCase{"catalog_first_leaf_past_the_tree",
                   [](const Fixture& f) {
                       std::uint32_t catalog = static_cast<std::uint32_t>(Be32(f.v.image, 1024 + 272 + 16));
                       PutBe32(f.v.image, std::uint64_t(catalog) * 4096 + 24, 4000);
                   },
                   {}, false, "could not be read to their end", false, true},
        // The bitmap behind in the safe direction (a killed defragment's
        // leak), and in the other.
        DamageCase{"leaked_blocks",
                   [](const Fixture& f) {
                       auto runs = FreeRuns(f.v.image);
                       EditBitmap(f.v.image, runs[0].first, runs[0].first + 3, true);
                   },
                   {}, false, nullptr},
        DamageCase{"used_block_shown_free",
                   [](const Fixture& f) {
                       const ExtentRow& r = Row(f, f.b, 0);
                       EditBitmap(f.v.image, r.start + 1, r.start + 2, false);
                   },
                   {}, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A repair that mends: after the bitmap rebuild the leak and the hole are gone.
TEST(Repairs, BitmapRebuildMendsTheBitmapBothWays)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    TempFolder tmp;
    BuiltVolume v;
    ASSERT_TRUE(MakeVolume(tmp.path() + "/v.img", v));
    auto runs = FreeRuns(v.image);
    std::vector<ExtentRow> rows = Extents(v.image);
    EditBitmap(v.image, runs[0].first, runs[0].first + 3, true);
    EditBitmap(v.image, rows.back().start, rows.back().start + 1, false);
    ASSERT_FALSE(Clean(Mode(v.image, 11)));
    Mode(v.image, 22);
    EXPECT_TRUE(Clean(Mode(v.image, 11))) << Mode(v.image, 11);
    ExpectContents(v, v.image, "mended");
}

// Damage drawn from a seed: one to three fields of the volume header (its
// counts, sizes and the five forks' totals and extents) or of a file's data
// fork (its sizes and extents) set to a hostile value: 0, all ones, one off,
// a little off, the volume's end, anything. Modes 22 and 23 either leave a
// clean volume with every file that read as built before still so, or the
// image byte for byte as it was.
// The sha256 of each file's data fork as icat reads it, in one shell (an
// empty hash for a fork icat cannot read).
std::vector<std::string> DataForkHashes(const std::string& image, const std::vector<hfsplus::BuiltItem>& files)
{
    std::vector<std::string> argv = {"sh", "-c",
                                     "img=$1; shift; for id; do (icat \"$img\" \"$id\" || echo unreadable) | "
                                     "sha256sum | cut -c1-64; done",
                                     "sh", image};
    for (const hfsplus::BuiltItem& item : files)
        argv.push_back(std::to_string(item.cnid));
    std::istringstream lines(korvane::testing::runCommand(argv, 120).output);
    std::vector<std::string> hashes;
    for (std::string line; std::getline(lines, line);)
        hashes.push_back(line);
    hashes.resize(files.size());
    return hashes;
}

struct Field {
    bool header;          // else a file's data fork
    unsigned at;          // from byte 1024, or from the fork data's start
};

std::vector<Field> DamageableFields()
{
    std::vector<Field> fields;
    for (unsigned at : {2u, 4u, 32u, 36u, 44u, 48u, 52u, 56u, 60u, 64u})
        fields.push_back({true, at});
    for (unsigned f = 0; f < 5; ++f) {
        unsigned fork = 112 + 80 * f;
        for (unsigned at : {4u, 8u, 12u})
            fields.push_back({true, fork + at});
        for (unsigned k = 0; k < 3; ++k) {
            fields.push_back({true, fork + 16 + 8 * k});
            fields.push_back({true, fork + 20 + 8 * k});
        }
    }
    for (unsigned at : {4u, 12u, 16u, 20u, 24u, 28u, 32u, 36u})
        fields.push_back({false, at});
    return fields;
}

TEST(Repairs, SeededHeaderAndForkDamageIsMendedOrLeftAlone)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    TempFolder tmp;
    BuiltVolume v;
    ASSERT_TRUE(MakeVolume(tmp.path() + "/v.img", v));
    const std::string pristine = v.image + ".pristine", damaged = v.image + ".damaged";
    std::filesystem::copy_file(v.image, pristine);
    const std::uint32_t total = static_cast<std::uint32_t>(HeaderField(pristine, "totalBlocks"));
    std::vector<std::uint32_t> files;
    std::vector<hfsplus::BuiltItem> built;
    std::vector<std::string> builtHashes;
    for (const hfsplus::BuiltItem& item : v.items) {
        if (!item.folder && !item.system) {
            files.push_back(item.cnid);
            built.push_back(item);
            builtHashes.push_back(korvane::testing::sha256Of(item.data));
        }
    }
    const std::vector<Field> fields = DamageableFields();
    int wrote = 0, cases = 240;
    std::set<std::string> checked; // the volumes the repairs left, by hash
    for (int n = 0; n < cases; ++n) {
        std::mt19937 draw(20261227u + static_cast<unsigned>(n));
        std::filesystem::copy_file(pristine, damaged, std::filesystem::copy_options::overwrite_existing);
        std::string what = "case " + std::to_string(n) + ":";
        // The forks' fields first, through the volume's trees; then the
        // header's, in place.
        std::vector<std::pair<Field, std::uint32_t>> damages;
        for (int d = 0, count = 1 + static_cast<int>(draw() % 3); d < count; ++d)
            damages.emplace_back(fields[draw() % fields.size()], files[draw() % files.size()]);
        std::stable_partition(damages.begin(), damages.end(), [](const auto& d) { return !d.first.header; });
        for (const auto& [field, file] : damages) {
            std::uint32_t old = field.header ? Be32(damaged, 1024 + field.at) : 0;
            const std::uint32_t values[] = {0u,        0xFFFFFFFFu, old + 1, old - 1, old + 1 + static_cast<std::uint32_t>(draw() % 64),
                                            total - 1, total + 7,   static_cast<std::uint32_t>(draw())};
            std::uint32_t value = values[draw() % std::size(values)];
            if (field.header)
                PutBe32(damaged, 1024 + field.at, value);
            else
                EditForkField(damaged, file, field.at, value);
            what += (field.header ? " header " : " file " + std::to_string(file) + " fork ") + std::to_string(field.at) +
                    "=" + std::to_string(value);
        }
        // The files that read as built before the repair.
        std::vector<std::string> before;
        for (long long mode : {22, 23}) {
            std::filesystem::copy_file(damaged, v.image, std::filesystem::copy_options::overwrite_existing);
            std::string out = Mode(v.image, mode);
            if (SameBytes(v.image, damaged))
                continue;
            ++wrote;
            // Many damages mend to the same volume: each is checked once.
            if (!checked.insert(FileHash(v.image)).second)
                continue;
            std::string where = what + " mode " + std::to_string(mode);
            if (before.empty())
                before = DataForkHashes(damaged, built);
            std::string verify = Mode(v.image, 11);
            EXPECT_TRUE(Clean(verify)) << where << ": wrote, and left a volume that does not verify\n" << out << verify;
            EXPECT_TRUE(FsckClean(v.image)) << where << ": wrote, and left a volume fsck_hfs does not call clean\n" << out;
            std::vector<std::string> after = DataForkHashes(v.image, built);
            for (std::size_t i = 0; i < built.size(); ++i)
                if (before[i] == builtHashes[i]) {
                    EXPECT_EQ(after[i], builtHashes[i]) << where << ": " << built[i].path << "\n" << out;
                }
            if (HasFailure())
                return;
        }
    }
    // Some damage is mended (a wrong free count, a stale field), not all refused.
    EXPECT_GT(wrote, cases / 20);
    std::printf("%d of %d runs wrote, %zu volumes checked\n", wrote, 2 * cases, checked.size());
}

} // namespace
} // namespace korvane::extentor::test
