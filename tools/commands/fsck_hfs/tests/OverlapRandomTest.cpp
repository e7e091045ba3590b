// Seeded overlapping extents on three small builder volumes: one to three file forks
// each get one extent of their catalog record pointed into blocks something
// else holds (another file, a special file, the volume's header blocks).
// Whatever the case, -n reports it and writes nothing; -y either mends it,
// after which -n is clean and every file sleuthkit read before reads the
// same (a file that gave its blocks up reads its copy), or refuses with
// nothing written.
#include "DamageSupport.h"
#include "Oracle.h"
#include "TestSupport.h"

#include "FsckHfs.h"
#include "hfsplus/CatalogFormat.h"

#include <gtest/gtest.h>

#include <random>

using namespace fsck_test;
using korvane::commands::FsckHfs;
using korvane::commands::FsckHfsOptions;
using korvane::testing::TempFolder;

namespace {

struct Source {
    Kind kind;
    Volume volume;
    Bytes pristine;
    std::uint32_t totalBlocks = 0;
    std::vector<BlockRun> held; // every run something holds: files, special files, the header blocks
};

struct Fork {
    std::string path;
    bool resource = false;
    std::size_t extents = 0; // in the catalog record
};

std::vector<Fork> forksOf(const Volume& v)
{
    std::vector<Fork> out;
    for (const BuiltItem& item : v.items) {
        if (item.folder || item.system)
            continue;
        if (!item.dataExtents.empty())
            out.push_back({item.path, false, std::min<std::size_t>(8, item.dataExtents.size())});
        if (!item.resourceExtents.empty())
            out.push_back({item.path, true, std::min<std::size_t>(8, item.resourceExtents.size())});
    }
    return out;
}

// Points extent `index` of the fork's catalog record at start (its count as
// it was, so the file's size stays).
void pointExtent(const Volume& v, const Fork& f, std::size_t index, std::uint32_t total, std::uint32_t target,
                 std::uint32_t back)
{
    editTree(v.image, false, [&](BTreeFile& t) {
        Bytes key;
        Bytes r = catalogRecord(t, cnidOf(v, f.path), &key);
        const std::size_t at = key.size() +
                               (f.resource ? offsetof(HFSPlusCatalogFile, resourceFork) : offsetof(HFSPlusCatalogFile, dataFork)) +
                               offsetof(HFSPlusForkData, extents) + index * 8;
        const std::uint32_t count = load32(r, at + 4);
        ASSERT_GT(count, 0u);
        std::uint32_t start = target - std::min(target, back % count);
        start = std::min(start, total - count);
        store32(r, at, start);
        ASSERT_TRUE(t.replace(r));
    });
}

} // namespace

TEST(OverlapRandom, MendsByCopyingOrRefusesAndLosesNothing)
{
    TempFolder tmp;
    std::vector<Source> sources;
    {
        for (const Kind& k : seededKinds()) {
            Source s;
            s.kind = k;
            build(k, tmp.path() + "/" + testName(k.name) + ".img", &s.volume);
            ASSERT_FALSE(HasFatalFailure());
            s.pristine = loadImage(s.volume.image);
            Open o = openImage(s.volume.image);
            const HFSPlusVolumeHeader& h = o.volume.header();
            s.totalBlocks = h.totalBlocks.get();
            s.held = {{0, 1}, {s.totalBlocks - 1, 1}};
            for (const HFSPlusForkData* f : {&h.allocationFile, &h.extentsFile, &h.catalogFile, &h.attributesFile})
                if (f->extents.extents[0].blockCount.get())
                    s.held.push_back({f->extents.extents[0].startBlock.get(), f->extents.extents[0].blockCount.get()});
            for (const BuiltItem& item : s.volume.items) {
                s.held.insert(s.held.end(), item.dataExtents.begin(), item.dataExtents.end());
                s.held.insert(s.held.end(), item.resourceExtents.begin(), item.resourceExtents.end());
            }
            sources.push_back(std::move(s));
        }
    }

    std::mt19937_64 random(20261228);
    int repaired = 0, refused = 0, overlapping = 0;
    constexpr int kCases = 40;
    for (int n = 0; n < kCases; ++n) {
        Source& s = sources[std::size_t(n) % sources.size()];
        Volume v = s.volume;
        v.image = tmp.path() + "/case.img";
        saveImage(s.pristine, v.image);
        const std::vector<Fork> forks = forksOf(v);
        std::string what = s.kind.name + std::string(":");
        for (int k = 1 + int(random() % 3); k > 0; --k) {
            const Fork& f = forks[random() % forks.size()];
            const std::size_t index = random() % f.extents;
            const BlockRun& into = s.held[random() % s.held.size()];
            const std::uint32_t target = into.start + std::uint32_t(random() % into.count);
            const std::uint32_t back = std::uint32_t(random());
            pointExtent(v, f, index, s.totalBlocks, target, back);
            ASSERT_FALSE(HasFatalFailure());
            what += " " + f.path + (f.resource ? " (resource)" : "") + " extent " + std::to_string(index) + " near " +
                    std::to_string(target) + ";";
        }
        const Bytes damaged = loadImage(v.image);
        const auto readBefore = sleuthkitReads(v);

        Bytes checked = damaged;
        std::string output;
        const int verdict = fsckOn(FsckHfsOptions::Mode::Check, checked, &output);
        ASSERT_EQ(checked, damaged) << what << ": -n wrote";
        if (verdict == FsckHfs::kClean)
            continue; // every pointed extent landed in free blocks
        overlapping += output.find("(S \"Overlapped extent allocation (file ") != std::string::npos;
        Bytes mended = damaged;
        output.clear();
        if (fsckOn(FsckHfsOptions::Mode::Repair, mended, &output) != FsckHfs::kClean) {
            ++refused;
            ASSERT_EQ(mended, damaged) << what << ": a repair that failed wrote\n" << output;
            continue;
        }
        ++repaired;
        Bytes again = mended;
        ASSERT_EQ(fsckOn(FsckHfsOptions::Mode::Check, again, &output), FsckHfs::kClean)
            << what << ": -y exited 0, -n is not clean\n"
            << output;
        saveImage(mended, v.image);
        const auto readAfter = sleuthkitReads(v);
        for (const auto& [path, hash] : readBefore) {
            const auto it = readAfter.find(path);
            ASSERT_NE(it, readAfter.end()) << what << ": " << path << " is lost";
            if (!hash.empty()) {
                EXPECT_EQ(it->second, hash) << what << ": " << path;
            }
        }
    }
    EXPECT_GT(overlapping, kCases * 3 / 4);
    EXPECT_GT(repaired, kCases / 2);
    std::printf("%d cases, %d with overlapping extents: %d repaired, %d refused\n", kCases, overlapping, repaired, refused);
}
