// Where the alternate volume header lies and how the pair is written: on a
// disk that ends part way into a block the header has two places, the end of
// the disk and of the last whole block, and a commit writes both.
#include "hfsplus/VolumeBuilder.h"
#include "hfsplus/VolumeCheck.h"
#include "hfsplus/VolumeCommit.h"
#include "hfsplus/VolumeReader.h"
#include "hfsplus/VolumeRename.h"
#include "device/FaultDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace korvane::hfsplus;
using korvane::device::MemoryDevice;

namespace {

TEST(VolumeCommit, AlternateHeaderPlaces)
{
    struct Case {
        const char* what;
        VolumeSite site;
        std::uint32_t totalBlocks, blockSize;
        std::uint64_t diskEnd, blockEnd;
    };
    const Case cases[] = {
        {"the disk ends with the last block", {0, 40960}, 10, 4096, 39936, 39936},
        {"the disk ends 2048 bytes into a block", {0, 43008}, 10, 4096, 41984, 39936},
        {"the disk ends 512 bytes short of a block", {0, 44544}, 10, 4096, 43520, 39936},
        {"the disk ends a whole block later", {0, 45056}, 10, 4096, 39936, 39936},
        {"the disk ends before the volume does", {0, 36864}, 10, 4096, 39936, 39936},
        {"inside a wrapper", {8192, 8192 + 40960 + 1024}, 10, 4096, 8192 + 40960, 8192 + 39936},
        {"blocks of 512 bytes", {0, 5120}, 10, 512, 4096, 4096},
    };
    for (const Case& c : cases) {
        const AlternateHeaderPlaces p = alternateHeaderPlaces(c.site, c.totalBlocks, c.blockSize);
        EXPECT_EQ(p.diskEnd, c.diskEnd) << c.what;
        EXPECT_EQ(p.blockEnd, c.blockEnd) << c.what;
        EXPECT_EQ(p.two(), c.diskEnd != c.blockEnd) << c.what;
    }
    HFSMasterDirectoryBlock mdb {};
    mdb.drAlBlkSiz = 4096;
    mdb.drAlBlSt = 16;
    mdb.drEmbedExtent.startBlock = 2;
    mdb.drEmbedExtent.blockCount = 10;
    EXPECT_EQ(volumeDiskEnd(&mdb, 1 << 20), (16 + 12 * 8) * 512u);
    EXPECT_EQ(volumeDiskEnd(&mdb, 30000), 29696u); // the device ends first, in whole sectors
    EXPECT_EQ(volumeDiskEnd(nullptr, 30000), 29696u);
}

struct OddDevice {
    MemoryDevice dev{0};
    AlternateHeaderPlaces places;
};

// A volume of whole 4 KiB blocks on a device 2048 bytes longer, with the
// copy at the device's end that another writer left there, out of date.
void makeOddDevice(bool wrapper, OddDevice* out)
{
    VolumeOptions o;
    o.size = 8 << 20;
    o.name = "Odd";
    o.wrapper = wrapper;
    VolumeBuilder b(o);
    ASSERT_TRUE(b.valid());
    ASSERT_TRUE(b.addFile("/a.txt", Content::text("a")));
    MemoryDevice built(o.size);
    ASSERT_TRUE(b.write(built));
    out->dev = MemoryDevice(o.size + 2048);
    ASSERT_TRUE(out->dev.write(0, built.bytes()));
    VolumeReader volume;
    ASSERT_TRUE(VolumeReader::open(out->dev, &volume));
    if (wrapper) {
        // The wrapper's embedded extent is the volume's disk: the odd end is
        // a device's, so only a plain volume has it here.
        out->places = alternateHeaderPlaces(volume.site(), volume.header().totalBlocks, volume.header().blockSize);
        return;
    }
    out->places = alternateHeaderPlaces(volume.site(), volume.header().totalBlocks, volume.header().blockSize);
    ASSERT_TRUE(out->places.two());
    ASSERT_EQ(out->places.diskEnd, o.size + 2048 - 1024);
    HFSPlusVolumeHeader stale = volume.header();
    stale.totalBlocks = stale.totalBlocks.get() - 1;
    ASSERT_TRUE(out->dev.write(out->places.diskEnd, &stale, sizeof(stale)));
}

bool sameAsPrimary(const MemoryDevice& dev, std::uint64_t volumeOffset, std::uint64_t at)
{
    return std::memcmp(dev.bytes().data() + volumeOffset + 1024, dev.bytes().data() + at, 512) == 0;
}

TEST(VolumeCommit, ACommitOnADeviceEndingInsideABlockWritesBothCopies)
{
    OddDevice odd;
    makeOddDevice(false, &odd);
    ASSERT_FALSE(HasFatalFailure());
    // The checker finds the stale copy at the device's end.
    {
        VolumeCheck check(odd.dev);
        ASSERT_TRUE(check.run({}));
        ASSERT_EQ(check.findings().size(), 1u);
        EXPECT_EQ(check.findings().front().code, Finding::AlternateHeaderNeedsRepair);
    }
    // A rename refuses the volume the check faults; a commit writes the
    // header to both places.
    EXPECT_FALSE(VolumeRename::rename(odd.dev, "Renamed"));
    VolumeReader volume;
    ASSERT_TRUE(VolumeReader::open(odd.dev, &volume));
    korvane::Status s = commitVolumeHeader(odd.dev, volume.site(), volume.header());
    ASSERT_TRUE(s) << s.message();
    EXPECT_TRUE(sameAsPrimary(odd.dev, 0, odd.places.diskEnd));
    EXPECT_TRUE(sameAsPrimary(odd.dev, 0, odd.places.blockEnd));
    VolumeCheck after(odd.dev);
    ASSERT_TRUE(after.run({}));
    EXPECT_TRUE(after.clean());

    // No copy at one of the two places is no fault; a wrong one at either is.
    std::vector<std::byte> zeros(512);
    for (std::uint64_t at : {odd.places.diskEnd, odd.places.blockEnd}) {
        MemoryDevice dev = odd.dev;
        ASSERT_TRUE(dev.write(at, zeros));
        VolumeCheck one(dev);
        ASSERT_TRUE(one.run({}));
        EXPECT_TRUE(one.clean()) << at;
        std::vector<std::byte> other(dev.bytes().begin() + 1024, dev.bytes().begin() + 1536);
        other[45] = std::byte(std::to_integer<unsigned>(other[45]) ^ 1); // totalBlocks
        ASSERT_TRUE(dev.write(at, other));
        VolumeCheck wrong(dev);
        ASSERT_TRUE(wrong.run({}));
        EXPECT_FALSE(wrong.clean()) << at;
    }
}

TEST(VolumeCommit, CommitWritesPrimaryMarkedAlternateThenPrimaryClean)
{
    OddDevice odd;
    makeOddDevice(false, &odd);
    ASSERT_FALSE(HasFatalFailure());
    VolumeReader volume;
    ASSERT_TRUE(VolumeReader::open(odd.dev, &volume));
    HFSPlusVolumeHeader h = volume.header();
    h.writeCount = h.writeCount.get() + 7;
    ASSERT_TRUE(commitVolumeHeader(odd.dev, volume.site(), h));
    for (std::uint64_t at : {std::uint64_t(1024), odd.places.diskEnd, odd.places.blockEnd}) {
        HFSPlusVolumeHeader got {};
        std::memcpy(&got, odd.dev.bytes().data() + at, sizeof(got));
        EXPECT_EQ(got.writeCount.get(), h.writeCount.get()) << at;
        EXPECT_TRUE(got.attributes.get() & kHFSVolumeUnmountedMask) << at;
    }

    // Inside a wrapper the disk is the embedded extent, and the wrapper's own
    // copy of its master directory block at the device's end stays as it was.
    OddDevice wrapped;
    makeOddDevice(true, &wrapped);
    ASSERT_FALSE(HasFatalFailure());
    VolumeReader inner;
    ASSERT_TRUE(VolumeReader::open(wrapped.dev, &inner));
    EXPECT_LT(inner.site().diskEnd + 1024, wrapped.dev.size());
    const std::vector<std::byte> before = wrapped.dev.bytes();
    HFSPlusVolumeHeader w = inner.header();
    w.writeCount = w.writeCount.get() + 1;
    ASSERT_TRUE(commitVolumeHeader(wrapped.dev, inner.site(), w));
    EXPECT_TRUE(sameAsPrimary(wrapped.dev, inner.volumeOffset(), wrapped.places.diskEnd));
    EXPECT_TRUE(sameAsPrimary(wrapped.dev, inner.volumeOffset(), wrapped.places.blockEnd));
    EXPECT_LE(wrapped.places.diskEnd + 512, inner.site().diskEnd);
    EXPECT_TRUE(std::equal(before.end() - 4096, before.end(), wrapped.dev.bytes().end() - 4096));
}

// The commit killed after each of its writes (primary marked, the two
// alternate copies, primary clean): the primary says clean with the new
// header only once every copy of the alternate is new.
TEST(VolumeCommit, AKillAtAnyWriteLeavesThePrimaryMarkedUntilEveryCopyIsWritten)
{
    OddDevice odd;
    makeOddDevice(false, &odd);
    ASSERT_FALSE(HasFatalFailure());
    VolumeReader volume;
    ASSERT_TRUE(VolumeReader::open(odd.dev, &volume));
    HFSPlusVolumeHeader h = volume.header();
    const std::uint32_t newCount = h.writeCount.get() + 1;
    h.writeCount = newCount;
    auto at = [](const MemoryDevice& dev, std::uint64_t offset) {
        HFSPlusVolumeHeader got {};
        std::memcpy(&got, dev.bytes().data() + offset, sizeof(got));
        return got;
    };
    for (std::uint64_t n = 0; n <= 4; ++n) {
        auto inner = std::make_shared<MemoryDevice>(odd.dev);
        korvane::device::FaultDevice cut(inner);
        cut.stopAfterWrites(n);
        ASSERT_TRUE(commitVolumeHeader(cut, volume.site(), h)) << n;
        const HFSPlusVolumeHeader primary = at(*inner, 1024);
        const bool newAlternates = at(*inner, odd.places.diskEnd).writeCount.get() == newCount &&
                                   at(*inner, odd.places.blockEnd).writeCount.get() == newCount;
        if (n == 0) {
            EXPECT_NE(primary.writeCount.get(), newCount);
        } else if (primary.attributes.get() & kHFSVolumeUnmountedMask) {
            EXPECT_TRUE(newAlternates) << "killed after write " << n;
        }
        EXPECT_EQ(n >= 4, (primary.attributes.get() & kHFSVolumeUnmountedMask) && newAlternates) << n;
    }
}

} // namespace
