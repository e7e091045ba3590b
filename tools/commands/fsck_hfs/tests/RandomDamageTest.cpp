// Seeded single-byte damage over the volume header, both B-trees and the
// bitmap of a few builder volumes, a few hundred cases: whatever the byte,
// -n writes nothing, -y exits 0 only when -n afterwards finds nothing, a
// -y that fails writes nothing, and no file sleuthkit listed before is
// lost by a repair (nor, in a sample of the repairs, changed).
#include "DamageSupport.h"
#include "Oracle.h"
#include "TestSupport.h"

#include "FsckHfs.h"
#include "device/Device.h"

#include <gtest/gtest.h>

#include <random>

using namespace fsck_test;
using korvane::commands::FsckHfs;
using korvane::commands::FsckHfsOptions;
using korvane::testing::TempFolder;

namespace {

// Where damage may fall: byte ranges of the image.
struct Region {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

std::vector<Region> regionsOf(const Volume& v)
{
    Open o = openImage(v.image);
    const HFSPlusVolumeHeader& h = o.volume.header();
    std::vector<Region> out;
    out.push_back({v.offset + 1024, 512}); // the volume header
    for (const HFSPlusForkData* f : {&h.catalogFile, &h.extentsFile}) {
        // The nodes in use lie first: the first quarter of each tree's fork.
        const auto& e = f->extents.extents[0];
        out.push_back({v.offset + std::uint64_t(e.startBlock.get()) * h.blockSize.get(),
                       std::max<std::uint64_t>(512, std::uint64_t(e.blockCount.get()) * h.blockSize.get() / 4)});
    }
    const auto& bitmap = h.allocationFile.extents.extents[0];
    out.push_back({v.offset + std::uint64_t(bitmap.startBlock.get()) * h.blockSize.get(),
                   (std::uint64_t(h.totalBlocks.get()) + 7) / 8});
    return out;
}

struct Source {
    Kind kind;
    Volume volume;
    std::vector<std::byte> pristine;
    std::vector<Region> regions;
};

} // namespace

TEST(RandomDamage, RepairsOnlyToACleanVolumeAndLosesNoFile)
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
            s.regions = regionsOf(s.volume);
            sources.push_back(std::move(s));
        }
    }
    const bool sleuthkit = korvane::testing::haveProgram("fls") && korvane::testing::haveProgram("icat");

    std::mt19937_64 random(20261227);
    int repaired = 0, refused = 0, sound = 0;
    for (int n = 0; n < 300; ++n) {
        Source& s = sources[std::size_t(n) % sources.size()];
        const Region& r = s.regions[random() % s.regions.size()];
        const std::uint64_t at = r.start + random() % r.length;
        std::vector<std::byte> damaged = s.pristine;
        const auto flip = static_cast<unsigned char>(1u << (random() % 8));
        damaged[at] = std::byte(std::to_integer<unsigned char>(damaged[at]) ^ flip);
        const std::string what = s.kind.name + std::string(", byte ") + std::to_string(at) + " ^ " + std::to_string(flip);

        std::vector<std::byte> checked = damaged;
        const int verdict = fsckOn(FsckHfsOptions::Mode::Check, checked);
        ASSERT_EQ(checked, damaged) << what << ": -n wrote";
        if (verdict == FsckHfs::kClean) {
            ++sound;
            continue;
        }
        std::vector<std::byte> mended = damaged;
        const int status = fsckOn(FsckHfsOptions::Mode::Repair, mended);
        if (status != FsckHfs::kClean) {
            ++refused;
            ASSERT_EQ(mended, damaged) << what << ": a repair that failed (" << status << ") wrote";
            continue;
        }
        ++repaired;
        std::vector<std::byte> again = mended;
        ASSERT_EQ(fsckOn(FsckHfsOptions::Mode::Check, again), FsckHfs::kClean) << what << ": -y exited 0, -n is not clean";
        if (!sleuthkit)
            continue;
        // What sleuthkit read of the damaged volume it reads of the mended one.
        Volume before = s.volume, after = s.volume;
        before.image = tmp.path() + "/before.img";
        after.image = tmp.path() + "/after.img";
        saveImage(damaged, before.image);
        saveImage(mended, after.image);
        // (the contents of one repaired case in four: each costs some twenty runs of sleuthkit)
        const bool contents = repaired % 4 == 1;
        const auto readBefore = sleuthkitReads(before, contents);
        const auto readAfter = sleuthkitReads(after, contents);
        for (const auto& [path, hash] : readBefore) {
            const auto it = readAfter.find(path);
            ASSERT_NE(it, readAfter.end()) << what << ": " << path << " is lost";
            if (!hash.empty()) {
                EXPECT_EQ(it->second, hash) << what << ": " << path;
            }
        }
    }
    // The damage reaches every outcome.
    EXPECT_GT(repaired, 20);
    EXPECT_GE(refused, 1);
    EXPECT_GT(sound, 10);
    std::printf("%d cases: %d repaired, %d refused, %d checked sound\n", 300, repaired, refused, sound);
}
