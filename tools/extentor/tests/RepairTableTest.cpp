// The repairs (modes 21, 22 and 23) on a table of damaged volumes. None may
// make a volume worse: a volume that verifies clean before a repair does
// after it, every block that a file really uses stays marked used, every
// file that the damage left whole reads as it was built, and where a repair
// cannot tell used blocks from free ones it stops with a line instead.
#include "hfsplus/BigEndian.h"
#include "ChangeSupport.h"
#include "InProcessRun.h"
#include "Manifest.h"
#include "VolumeLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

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

    std::vector<std::uint32_t> usedBefore;
    WithVolume(damaged, [&](HFSPlus& volume) {
        for (const ExtentRow& r : f.extents)
            for (std::uint32_t b = r.start; b < r.start + r.count; ++b)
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

} // namespace
} // namespace korvane::extentor::test
