// A volume whose allocation file is in twelve extents, four of them in an
// extents overflow record, with its files in the part of the volume whose
// bits lie in those four: the verify mode reads the whole bitmap, the
// bitmap rebuild writes it where those extents are, a defragment moves the
// allocation file's extents (the overflow record's too) and leaves every
// file whole, bare and in an HFS wrapper; an image of it restores, a shrink
// and a grow keep the bitmap true, and a grow that needs a larger
// allocation file is refused untouched. Judged by the verify mode, the HFS+
// library's checker, sleuthkit and 7-Zip.
#include "ChangeSupport.h"

#include "device/Device.h"
#include "hfsplus/CheckFindings.h"
#include "hfsplus/VolumeCheck.h"
#include "hfsplus/VolumeReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace korvane::extentor::test {
namespace {

constexpr std::uint32_t kAllocationFile = 6;
constexpr std::uint32_t kWhereExtentsRecord = 1;
constexpr std::uint32_t kWhereAllocationFork = 2; // the header's fork; its table rows carry this as file ID
constexpr std::uint64_t kSize = 24 << 20; // 49,152 blocks of 512 bytes: a bitmap of 12 blocks
constexpr std::uint32_t kPastTheHeadersBits = 8 * 4096; // the bits of the header's eight extents

void FarFiles(VolumeBuilder& b)
{
    EXPECT_TRUE(b.moveAllocationTo(kPastTheHeadersBits + 500));
    EXPECT_TRUE(b.addFile("/far/a.bin", Content::pattern(300000, 1), Fragmented(6, 9)));
    EXPECT_TRUE(b.leaveFree(40));
    EXPECT_TRUE(b.addFile("/far/b.bin", Content::pattern(1200000, 2), Fragmented(11, 3)));
    EXPECT_TRUE(b.leaveFree(700));
    EXPECT_TRUE(b.addFile("/far/c.bin", Content::pattern(90000, 3)));
    EXPECT_TRUE(b.addFile("/near.bin", Content::pattern(50000, 4)));
}

void ExpectChecked(const std::string& image, const std::string& what)
{
    Status opened;
    auto device = device::FileDevice::open(image, device::Access::ReadOnly, &opened);
    ASSERT_TRUE(device) << opened.message();
    hfsplus::VolumeCheck check(*device);
    ASSERT_TRUE(check.run({})) << what;
    for (const hfsplus::Found& f : check.findings())
        ADD_FAILURE() << what << ": " << hfsplus::messageFilledIn(f, "") << " " << f.where;
}

// Clears block's bit in the bitmap on the image, found through the
// allocation file's whole fork as the HFS+ library reads it.
void ClearBit(const std::string& image, std::uint32_t block)
{
    Status opened;
    auto device = device::FileDevice::open(image, device::Access::ReadWrite, &opened);
    ASSERT_TRUE(device) << opened.message();
    hfsplus::VolumeReader volume;
    ASSERT_TRUE(hfsplus::VolumeReader::open(*device, &volume));
    hfsplus::ForkMap allocation;
    ASSERT_TRUE(volume.fork(volume.header().allocationFile, kAllocationFile, hfsplus::kHFSDataForkType, &allocation));
    std::byte bits {};
    ASSERT_TRUE(allocation.read(*device, block / 8, std::span<std::byte>(&bits, 1)));
    bits &= ~std::byte(0x80 >> (block % 8));
    ASSERT_TRUE(allocation.write(*device, block / 8, std::span<const std::byte>(&bits, 1)));
    ASSERT_TRUE(device->flush());
}

std::vector<ExtentRow> AllocationExtents(const std::string& image)
{
    std::vector<ExtentRow> rows;
    for (const ExtentRow& r : Extents(image))
        if (r.where == kWhereAllocationFork || (r.where == kWhereExtentsRecord && r.fileID == kAllocationFile))
            rows.push_back(r);
    return rows;
}

void ExpectWhole(const BuiltVolume& v, const std::string& what)
{
    ExpectVerifies(v.image, what);
    ExpectChecked(v.image, what);
    ExpectContents(v, v.image, what);
    CommandResult fs = korvane::testing::runCommand({"fsstat", v.image}, 60);
    EXPECT_EQ(fs.exitCode, 0) << what << "\n" << fs.output;
}

BuiltVolume BuildPieces(const std::string& image, bool wrapper)
{
    VolumeOptions o;
    o.size = kSize;
    o.blockSize = 512;
    o.name = "Pieces";
    o.allocationFragments = 12;
    o.wrapper = wrapper;
    BuiltVolume v;
    EXPECT_TRUE(Build(image, o, FarFiles, v));
    return v;
}

// The fixture as built, then a used block's bit cleared where the overflow
// record's extents hold it: the verify mode sees it, the bitmap rebuild
// writes it back there.
void ExpectBitmapReadAndRebuilt(const BuiltVolume& v)
{
    std::vector<ExtentRow> pieces = AllocationExtents(v.image);
    ASSERT_EQ(pieces.size(), 12u);
    EXPECT_EQ(std::count_if(pieces.begin(), pieces.end(), [](const ExtentRow& r) { return r.where == kWhereExtentsRecord; }),
              4) << "the fixture keeps four extents in an overflow record";
    ExpectWhole(v, "built");
    std::uint32_t far = 0;
    for (const hfsplus::BuiltItem& item : v.items)
        if (item.path == "/far/a.bin")
            far = item.dataExtents.at(0).start;
    ASSERT_GE(far, kPastTheHeadersBits);
    ClearBit(v.image, far);
    std::string out = Tool(v.image, {"11"});
    EXPECT_NE(out.find("FATALDISKERROR: Volume bitmap shows block " + std::to_string(far) + " to be free"),
              std::string::npos) << out;
    out = Tool(v.image, {"22"});
    EXPECT_EQ(out.find("FATALDISKERROR"), std::string::npos) << out;
    ExpectWhole(v, "bitmap rebuilt");
}

// The defragment leaves one free run and moves the overflow record's extents.
void ExpectDefragmented(const BuiltVolume& v)
{
    std::vector<ExtentRow> pieces = AllocationExtents(v.image);
    std::string out = Tool(v.image, {"9"});
    EXPECT_EQ(out.find("FATALDISKERROR"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\nDATA,DefragToStart,Completed\n")) << out;
    ASSERT_EQ(FreeRuns(v.image).size(), 1u) << out;
    ExpectWhole(v, "defragmented");
    std::vector<ExtentRow> moved = AllocationExtents(v.image);
    ASSERT_EQ(moved.size(), pieces.size());
    bool overflowMoved = false;
    for (std::size_t i = 0; i < moved.size(); ++i)
        overflowMoved |= moved[i].where == kWhereExtentsRecord && moved[i].start != pieces[i].start;
    EXPECT_TRUE(overflowMoved) << "the defragment closes the gaps between the overflow record's extents";
}

TEST(AllocationOverflow, InAnHFSWrapper)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    TempFolder tmp;
    BuiltVolume v = BuildPieces(tmp.path() + "/v.img", true);
    ExpectBitmapReadAndRebuilt(v);
    ExpectDefragmented(v);
}

TEST(AllocationOverflow, VerifyDefragmentShrinkAndGrowUseTheWholeBitmap)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    TempFolder tmp;
    BuiltVolume v = BuildPieces(tmp.path() + "/v.img", false);
    ExpectBitmapReadAndRebuilt(v);
    ExpectDefragmented(v);

    // An image of it restores onto a blank device: the image's bitmap is
    // read through its overflow record too, from the image itself.
    std::string image = tmp.path() + "/v.image";
    std::string out = Tool(v.image, {"34", image});
    EXPECT_EQ(out.find("FATALDISKERROR"), std::string::npos) << out;
    BuiltVolume restored = v;
    restored.image = tmp.path() + "/restored.img";
    {
        std::ofstream blank(restored.image, std::ios::binary);
        blank.seekp(static_cast<std::streamoff>(kSize - 1));
        blank.put('\0');
    }
    out = Tool(restored.image, {"44", image}); // the blank device's own lines say it holds no volume
    EXPECT_EQ(out.find("cannot be restored"), std::string::npos) << out;
    EXPECT_NE(out.find("COUNT "), std::string::npos) << out;
    EXPECT_EQ(out.find("Error,"), std::string::npos) << out;
    ExpectWhole(restored, "restored from an image");

    // Smaller: the allocation file keeps its twelve blocks (its last extents
    // are in the overflow record); the bits past the new end are clear.
    std::uint64_t small = 8 << 20;
    out = Tool(v.image, {"7", std::to_string(small / 512)});
    EXPECT_NE(out.find("Resize,0," + std::to_string(small / 512) + "\n"), std::string::npos) << out;
    std::filesystem::resize_file(v.image, small);
    EXPECT_EQ(HeaderField(v.image, "totalBlocks"), static_cast<long long>(small / 512));
    EXPECT_EQ(AllocationExtents(v.image).size(), 12u);
    ExpectWhole(v, "shrunk");

    // Back to the size the allocation file covers.
    std::filesystem::resize_file(v.image, kSize);
    out = Tool(v.image, {"7", std::to_string(kSize / 512)});
    EXPECT_NE(out.find("Resize,0," + std::to_string(kSize / 512) + "\n"), std::string::npos) << out;
    ExpectWhole(v, "grown");

    // Past it the allocation file would need a ninth extent in the header.
    std::filesystem::resize_file(v.image, 2 * kSize);
    std::string hash = FileHash(v.image);
    out = Tool(v.image, {"7", std::to_string(2 * kSize / 512)});
    EXPECT_NE(out.find("FATALDISKERROR: The volume cannot grow"), std::string::npos) << out;
    EXPECT_EQ(FileHash(v.image), hash);
}

// Overflow records that the fork's total does not match (it claims nine
// blocks, the extents hold twelve) cannot be read as the fork: a resize is
// refused with the image unchanged, rather than cut the smaller bitmap from
// the header's extents.
TEST(AllocationOverflow, UnreadableOverflowRecordsStopAResize)
{
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    TempFolder tmp;
    BuiltVolume v = BuildPieces(tmp.path() + "/v.img", false);
    std::string out = Tool(v.image, {"9"});
    ASSERT_TRUE(out.ends_with("\nDATA,DefragToStart,Completed\n")) << out;
    {
        std::fstream f(v.image, std::ios::in | std::ios::out | std::ios::binary);
        const char nine[4] = {0, 0, 0, 9};
        for (std::uint64_t header : {std::uint64_t(1024), kSize - 1024}) {
            f.seekp(static_cast<std::streamoff>(header + 112 + 12)); // the allocation fork's totalBlocks
            f.write(nine, 4);
        }
    }
    std::string hash = FileHash(v.image);
    out = Tool(v.image, {"7", std::to_string((8 << 20) / 512)});
    EXPECT_NE(out.find("FATALDISKERROR: The volume cannot be resized: the extents overflow records of its allocation "
                       "file cannot be read"),
              std::string::npos) << out;
    EXPECT_NE(out.find("Resize,-1,"), std::string::npos) << out;
    EXPECT_EQ(FileHash(v.image), hash);
}

} // namespace
} // namespace korvane::extentor::test
