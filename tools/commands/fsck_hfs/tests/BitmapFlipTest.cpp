// One bit of the allocation bitmap flipped, over the bytes that matter: the
// blocks of the boot blocks and volume header, of the bitmap itself (a byte
// in each of its blocks), of each B-tree, of the journal, of a file, of
// free space, the last blocks (the alternate header's among them), the bits
// past the last block, and the bits of an HFS wrapper's own bitmap. Whatever
// the bit, -n reports it and writes nothing; -y mends it (exit 0), -n then
// finds nothing, and the mended volume is the volume as built, bitmap and
// all, apart from its two volume headers; sleuthkit reads every file of a
// sample of the mended volumes as it read the volume as built. On two small
// volumes every bit of the bitmap is flipped in turn.
#include "DamageSupport.h"
#include "Oracle.h"
#include "TestSupport.h"

#include "FsckHfs.h"
#include "device/Device.h"
#include "hfsplus/ForkMap.h"

#include <gtest/gtest.h>

#include <set>

using namespace fsck_test;
using korvane::commands::FsckHfs;
using korvane::commands::FsckHfsOptions;
using korvane::testing::TempFolder;

namespace {

struct Outcome {
    int status = 0;
    std::string output;
};

Outcome runOn(FsckHfsOptions::Mode mode, std::vector<std::byte>& bytes)
{
    Outcome r;
    r.status = fsckOn(mode, bytes, &r.output);
    return r;
}

// One bit to flip: where its byte lies in the image, and what -n says of it.
struct Flip {
    std::uint64_t at = 0;
    unsigned mask = 0;
    std::string what;
    const char* message = "";
};

// The bits to flip, and the two volume headers' sectors (which a repair
// writes).
struct Layout {
    std::vector<Flip> flips;
    std::uint64_t headerAt = 0, alternateAt = 0;
};

Layout layoutOf(const Volume& v, const std::vector<std::byte>& image)
{
    Layout out;
    Open o = openImage(v.image);
    const HFSPlusVolumeHeader& h = o.volume.header();
    const std::uint32_t total = h.totalBlocks.get();
    out.headerAt = o.volume.volumeOffset() + kVolumeHeaderOffset;
    out.alternateAt = o.volume.volumeOffset() + std::uint64_t(total) * h.blockSize.get() - kAlternateHeaderFromEnd;
    ForkMap bitmap;
    EXPECT_TRUE(o.volume.fork(h.allocationFile, kHFSAllocationFileID, 0, &bitmap));
    std::printf("the bitmap: %u blocks in %zu extents\n", h.allocationFile.totalBlocks.get(), bitmap.extents().size());
    // Every block of the bitmap byte that holds block b.
    std::set<std::uint32_t> blocks;
    auto byteOf = [&](std::uint64_t b) {
        for (std::uint64_t i = b / 8 * 8; i < b / 8 * 8 + 8; ++i)
            blocks.insert(static_cast<std::uint32_t>(i));
    };
    byteOf(0);
    byteOf(8);
    for (const HFSPlusForkData* f : {&h.allocationFile, &h.extentsFile, &h.catalogFile, &h.attributesFile})
        for (const auto& e : f->extents.extents)
            if (e.blockCount.get()) {
                byteOf(e.startBlock.get());
                byteOf(e.startBlock.get() + e.blockCount.get() - 1);
            }
    for (const BuiltItem& item : v.items) {
        // The journal and its info block are files of the catalog; of the
        // other files, one.
        if (!(item.system || item.path == "/Docs/Sub/deep.bin"))
            continue;
        for (const BlockRun& r : item.dataExtents) {
            byteOf(r.start);
            byteOf(r.start + r.count - 1);
        }
    }
    // Free space half way, and the last blocks: the alternate header's.
    AllocationBitmap bits;
    EXPECT_TRUE(o.volume.bitmap(&bits));
    const BlockRun free = bits.findFree(total / 2, 16);
    if (free.count >= 16)
        byteOf(free.start + 8);
    byteOf(total - 1);
    byteOf(total - 9);
    // Past the last block: the rest of its byte and the next, and the last
    // bit the allocation file holds.
    byteOf(total + 8);
    const std::uint64_t bitsHeld = std::min(bitmap.logicalSize(), bitmap.allocatedBytes()) * 8;
    if (bitsHeld > total + 16)
        byteOf(bitsHeld - 1);
    // A byte in each block of the bitmap itself.
    for (std::uint64_t at = 0; at < bitsHeld / 8; at += h.blockSize.get())
        byteOf(at * 8 + 8 * (at / h.blockSize.get() % 7));
    for (const std::uint32_t b : blocks) {
        std::vector<ForkMap::Piece> at;
        if (b >= bitsHeld || !bitmap.pieces(b / 8, 1, &at) || at.size() != 1)
            continue;
        Flip f;
        f.at = at[0].deviceOffset;
        f.mask = 0x80u >> (b % 8);
        const bool used = std::to_integer<unsigned>(image[f.at]) & f.mask;
        f.what = std::string(b >= total ? "past the end, " : "") + "block " + std::to_string(b) +
                 (used ? " marked free" : " marked used");
        f.message = "Volume Bit Map needs minor repair";
        out.flips.push_back(f);
    }
    // The wrapper's own bitmap: its first byte (its B-trees and the start of
    // the embedded volume), the byte of its last block and the next, and
    // the last byte of its sector.
    if (const auto& m = o.volume.wrapper()) {
        const std::uint32_t wrapperBlocks = m->drNmAlBlks.get();
        const std::uint64_t at = std::uint64_t(m->drVBMSt.get()) * 512;
        std::set<std::uint64_t> bytes = {0, (wrapperBlocks - 1) / 8, (wrapperBlocks - 1) / 8 + 1, 511};
        for (const std::uint64_t byte : bytes)
            for (unsigned bit = 0; bit < 8; ++bit) {
                Flip f;
                f.at = at + byte;
                f.mask = 0x80u >> bit;
                f.what = "wrapper block " + std::to_string(byte * 8 + bit);
                f.message = "HFS Wrapper volume needs repair";
                out.flips.push_back(f);
            }
    }
    return out;
}

// Whether two images are the same apart from the volume headers' sectors.
bool sameButHeaders(const std::vector<std::byte>& a, const std::vector<std::byte>& b, const Layout& l,
                    std::string* where)
{
    if (a.size() != b.size()) {
        *where = "the size";
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i] || (i >= l.headerAt && i < l.headerAt + 512) || (i >= l.alternateAt && i < l.alternateAt + 512))
            continue;
        *where = "byte " + std::to_string(i);
        return false;
    }
    return true;
}

struct Case {
    Kind kind;
    const char* why;
};

class BitmapFlip : public ::testing::TestWithParam<Case> {};

// The volume of k, built in tmp, and its bytes.
std::vector<std::byte> buildVolume(const Kind& k, const TempFolder& tmp, Volume* v)
{
    build(k, tmp.path() + "/v.img", v);
    return ::testing::Test::HasFatalFailure() ? std::vector<std::byte> {} : loadImage(v->image);
}

} // namespace

TEST_P(BitmapFlip, EveryBitIsFoundAndMended)
{
    TempFolder tmp;
    Volume v;
    const std::vector<std::byte> pristine = buildVolume(GetParam().kind, tmp, &v);
    ASSERT_FALSE(HasFatalFailure());
    const Layout l = layoutOf(v, pristine);
    ASSERT_FALSE(HasFatalFailure());
    {
        std::vector<std::byte> again = pristine;
        const Outcome r = runOn(FsckHfsOptions::Mode::Check, again);
        ASSERT_EQ(r.status, FsckHfs::kClean) << r.output;
    }
    const auto readBuilt = sleuthkitReads(v);
    Volume mendedVolume = v;
    mendedVolume.image = tmp.path() + "/mended.img";

    int cases = 0, withCount = 0;
    for (const Flip& flip : l.flips) {
        std::vector<std::byte> damaged = pristine;
        damaged[flip.at] ^= std::byte(static_cast<unsigned char>(flip.mask));
        std::string what = flip.what;
        // Now and then the header's free count follows the flipped bit, as
        // a system cut off between the two writes would leave it.
        const bool count = cases % 8 == 3 && flip.message[0] == 'V';
        if (count) {
            HFSPlusVolumeHeader h = loadStruct<HFSPlusVolumeHeader>(damaged, l.headerAt);
            const bool nowUsed = std::to_integer<unsigned>(damaged[flip.at]) & flip.mask;
            h.freeBlocks = h.freeBlocks.get() + (nowUsed ? -1 : 1);
            storeStruct(std::span<std::byte>(damaged), l.headerAt, h);
            what += ", the free count following it";
            ++withCount;
        }
        ++cases;

        std::vector<std::byte> checked = damaged;
        Outcome r = runOn(FsckHfsOptions::Mode::Check, checked);
        EXPECT_EQ(r.status, FsckHfs::kNeedsRepair) << what << "\n" << r.output;
        EXPECT_NE(r.output.find(std::string("(S \"") + flip.message + "\")"), std::string::npos) << what << "\n"
                                                                                                  << r.output;
        if (count) {
            EXPECT_NE(r.output.find("(S \"Invalid volume free block count"), std::string::npos) << what << "\n"
                                                                                              << r.output;
        }
        ASSERT_TRUE(checked == damaged) << what << ": -n wrote";

        std::vector<std::byte> mended = damaged;
        r = runOn(FsckHfsOptions::Mode::Repair, mended);
        EXPECT_EQ(r.status, FsckHfs::kClean) << what << "\n" << r.output;
        std::vector<std::byte> again = mended;
        r = runOn(FsckHfsOptions::Mode::Check, again);
        EXPECT_EQ(r.status, FsckHfs::kClean) << what << ": after -y\n" << r.output;
        std::string where;
        EXPECT_TRUE(sameButHeaders(mended, pristine, l, &where)) << what << ": the mended volume differs at " << where;
        EXPECT_EQ(loadStruct<HFSPlusVolumeHeader>(mended, l.headerAt).freeBlocks.get(),
                  loadStruct<HFSPlusVolumeHeader>(pristine, l.headerAt).freeBlocks.get())
            << what;
        if (cases % 16 != 1 || readBuilt.empty())
            continue;
        saveImage(mended, mendedVolume.image);
        const auto readMended = sleuthkitReads(mendedVolume);
        EXPECT_EQ(readMended, readBuilt) << what;
    }
    EXPECT_GT(cases, 60);
    EXPECT_GT(withCount, 5);
    std::printf("%d bits flipped, %d with the free count\n", cases, withCount);
}

namespace {

Kind kind(const char* name, std::uint64_t size, std::uint32_t blockSize, int files)
{
    Kind k {name, size, blockSize};
    k.manyFiles = files;
    return k;
}

Case journaled()
{
    Kind k = kind("journaled", (8 << 20) + 3 * 4096, 4096, 30);
    k.journaled = true;
    k.fragmented = true;
    return {k, "the journal's blocks"};
}

Case smallBlocks()
{
    Kind k = kind("small blocks", (6 << 20) + 5 * 512, 512, 30);
    k.catalogNode = 4096;
    k.allocationFragments = 3;
    return {k, "512-byte blocks, the bitmap in four blocks and three extents"};
}

Case wrapped()
{
    Kind k = kind("wrapped", 4 << 20, 4096, 20);
    k.wrapper = true;
    return {k, "inside an HFS wrapper"};
}

Case wrappedSmallBlocks()
{
    Kind k = kind("wrapped small blocks", (3 << 20) + 7 * 512, 512, 20);
    k.wrapper = true;
    k.catalogNode = 4096;
    return {k, "512-byte blocks inside an HFS wrapper"};
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Volumes, BitmapFlip, ::testing::Values(journaled(), smallBlocks(), wrapped(), wrappedSmallBlocks()),
                         [](const auto& info) { return testName(info.param.kind.name); });

// Every bit of a small volume's bitmap, one at a time, and the bits after
// its last block to the end of that byte and the next: -n reports each, -y
// mends each back to the volume as built.
class BitmapFlipEveryBit : public ::testing::TestWithParam<Case> {};

TEST_P(BitmapFlipEveryBit, EachIsReportedAndMended)
{
    TempFolder tmp;
    Volume v;
    const std::vector<std::byte> pristine = buildVolume(GetParam().kind, tmp, &v);
    ASSERT_FALSE(HasFatalFailure());
    Open o = openImage(v.image);
    const std::uint32_t total = o.volume.header().totalBlocks.get();
    ForkMap bitmap;
    ASSERT_TRUE(o.volume.fork(o.volume.header().allocationFile, kHFSAllocationFileID, 0, &bitmap));
    Layout l;
    l.headerAt = o.volume.volumeOffset() + kVolumeHeaderOffset;
    l.alternateAt = o.volume.volumeOffset() + std::uint64_t(total) * o.volume.header().blockSize.get() -
                    kAlternateHeaderFromEnd;
    o.device.reset();
    int wrong = 0;
    for (std::uint32_t b = 0; b < (total / 8 + 2) * 8 && wrong < 5; ++b) {
        std::vector<ForkMap::Piece> at;
        ASSERT_TRUE(bitmap.pieces(b / 8, 1, &at));
        std::vector<std::byte> damaged = pristine;
        damaged[at[0].deviceOffset] ^= std::byte(static_cast<unsigned char>(0x80u >> (b % 8)));
        const std::string what = "block " + std::to_string(b) + " of " + std::to_string(total);
        std::string output;
        if (fsckOn(FsckHfsOptions::Mode::Check, damaged, &output) != FsckHfs::kNeedsRepair ||
            output.find("(S \"Volume Bit Map needs minor repair\")") == std::string::npos) {
            ADD_FAILURE() << what << ": not reported\n" << output;
            ++wrong;
            continue;
        }
        std::string where;
        if (fsckOn(FsckHfsOptions::Mode::Repair, damaged, &output) != FsckHfs::kClean ||
            !sameButHeaders(damaged, pristine, l, &where)) {
            ADD_FAILURE() << what << ": not mended (" << where << ")\n" << output;
            ++wrong;
        }
    }
}

namespace {

Case tiny()
{
    Kind k = kind("tiny", (1 << 20) + 3 * 512, 512, 10);
    k.catalogNode = 4096;
    return {k, "512-byte blocks"};
}

Case tinyWrappedJournaled()
{
    Kind k = kind("tiny wrapped journaled", (4 << 20) + 5 * 4096, 4096, 10);
    k.wrapper = true;
    k.journaled = true;
    return {k, "a journal, inside an HFS wrapper"};
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Volumes, BitmapFlipEveryBit, ::testing::Values(tiny(), tinyWrappedJournaled()),
                         [](const auto& info) { return testName(info.param.kind.name); });
