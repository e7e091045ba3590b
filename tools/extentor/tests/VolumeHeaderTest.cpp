#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace korvane::extentor::test {
namespace {

const std::string kUnable = "FATALDISKERROR: Unable to get the HFS+ volume header.";

struct HeaderCase {
    const char* name;
    unsigned offset; // in the volume header
    unsigned width;  // 2 or 4 bytes
    std::uint32_t value;
    std::vector<std::string> lines; // the fatal lines before kUnable; empty: accepted
};

class VolumeHeaderCheck : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(VolumeHeaderCheck, PrintsEachFailedCheckInOrder)
{
    const HeaderCase& c = GetParam();
    TinyVolume v; // 4 KiB blocks, 64 blocks
    auto d = v.Build();
    Patch(*d, 1024 + c.offset, c.width, c.value);
    Engine e(std::move(d));
    std::vector<std::string> fatal = LinesStartingWith(e.out.Output(), "FATALDISKERROR:");
    if (c.lines.empty()) {
        EXPECT_TRUE(fatal.empty()) << e.out.Output();
        EXPECT_TRUE(e.volume->mHeaders.header.has_value());
        return;
    }
    std::vector<std::string> expected = c.lines;
    expected.push_back(kUnable);
    EXPECT_EQ(fatal, expected);
    EXPECT_FALSE(e.volume->mHeaders.header.has_value());
    EXPECT_TRUE(LinesStartingWith(e.out.Output(), "Extentor,GetBitMap").empty());
}

const std::string kFree = "FATALDISKERROR: Invalid HFS+ free block count found in the volume header ";

INSTANTIATE_TEST_SUITE_P(
    Checks, VolumeHeaderCheck,
    ::testing::Values(
        HeaderCase{"signatureHStar", 0, 2, 0x482A,
                   {"FATALDISKERROR: Invalid HFS+ signature found in the volume header (482A - H*)."}},
        HeaderCase{"signatureHX", 0, 2, 0x4858, {}},
        HeaderCase{"version3", 2, 2, 3, {"FATALDISKERROR: Invalid HFS+ version number in the volume header (3)."}},
        HeaderCase{"version9", 2, 2, 9, {"FATALDISKERROR: Invalid HFS+ version number in the volume header (9)."}},
        HeaderCase{"version8", 2, 2, 8, {}},
        HeaderCase{"blockSize1000", 40, 4, 1000,
                   {"FATALDISKERROR: Invalid HFS+ allocation block size found in the volume header (1000)."}},
        HeaderCase{"blockSize0", 40, 4, 0,
                   {"FATALDISKERROR: Invalid HFS+ allocation block size found in the volume header (0)."}},
        HeaderCase{"totalBlocks0", 44, 4, 0,
                   {"FATALDISKERROR: Invalid HFS+ total block count found in the volume header (0).",
                    kFree + "(58/0)."}},
        HeaderCase{"freeEqualsTotal", 48, 4, 64, {}},
        HeaderCase{"freeAboveTotal", 48, 4, 65, {kFree + "(65/64)."}},
        HeaderCase{"nextAllocationAtEnd", 52, 4, 64, {}},
        HeaderCase{"nextAllocationBeyond", 52, 4, 65,
                   {"FATALDISKERROR: Invalid HFS+ next allocation block pointer found found in the volume header (65/64)."}},
        HeaderCase{"rsrcClump0", 56, 4, 0,
                   {"FATALDISKERROR: Invalid HFS+ resource fork clump size found in the volume header (0)."}},
        HeaderCase{"dataClump0", 60, 4, 0,
                   {"FATALDISKERROR: Invalid HFS+ data fork clump size found in the volume header (0)."}}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(VolumeHeader, BlockSizeOfFiveSectorsPassesTheCheck)
{
    TinyVolume v;
    auto d = v.Build();
    Put32(*d, 1024 + 40, 2560);
    Engine e(std::move(d));
    EXPECT_EQ(e.out.Output().find("allocation block size"), std::string::npos);
    EXPECT_TRUE(e.volume->mHeaders.header.has_value());
}

TEST(VolumeHeader, ZeroHeaderOnShortDeviceIsRejectedNotRead)
{
    // 1100 bytes: the header read returns 76 bytes, the rest stays zero.
    Engine e(std::make_unique<device::MemoryDevice>(1100));
    std::vector<std::string> fatal = LinesStartingWith(e.out.Output(), "FATALDISKERROR:");
    ASSERT_FALSE(fatal.empty());
    EXPECT_EQ(fatal.back(), kUnable);
    EXPECT_FALSE(e.volume->mHeaders.header.has_value());
}

struct WrapperCase {
    const char* name;
    unsigned offset; // in the master directory block
    unsigned width;
    std::uint32_t value;
    std::vector<std::string> lines;
};

class WrapperCheck : public ::testing::TestWithParam<WrapperCase> {};

const std::string kMDB = " found in the wrapper master directory block ";

// A wrapper that fails a check is dropped: the volume header is then read at
// byte 1024, where the wrapper itself lies, and rejected as "BD".
TEST_P(WrapperCheck, PrintsEachFailedCheckThenReadsTheHeaderAtTheStart)
{
    const WrapperCase& c = GetParam();
    TinyVolume v;
    v.wrapped = true;
    auto d = v.Build();
    std::uint16_t blocks = Get16(*d, 1024 + 18);
    Patch(*d, 1024 + c.offset, c.width, c.value);
    Engine e(std::move(d));
    std::vector<std::string> fatal = LinesStartingWith(e.out.Output(), "FATALDISKERROR:");
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
        std::size_t at = line.find("%n");
        if (at != std::string::npos)
            line.replace(at, 2, std::to_string(blocks));
        expected.push_back(line);
    }
    ASSERT_GE(fatal.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(fatal.begin(), fatal.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(fatal[expected.size()], "FATALDISKERROR: Invalid HFS+ signature found in the volume header (4244 - BD).");
    EXPECT_FALSE(e.volume->mHeaders.wrapper.has_value());
    EXPECT_EQ(e.volume->mHeaders.embeddedStart, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, WrapperCheck,
    ::testing::Values(
        WrapperCase{"blockSize0", 20, 4, 0, {"FATALDISKERROR: Invalid HFS allocation block size" + kMDB + "(0)."}},
        WrapperCase{"blocks0", 18, 2, 0,
                    {"FATALDISKERROR: Invalid HFS total block count" + kMDB + "(0).",
                     "FATALDISKERROR: Invalid embedded volume location" + kMDB + "(8/0).",
                     "FATALDISKERROR: Invalid embedded volume size" + kMDB + "(256/0)."}},
        WrapperCase{"freeAboveTotal", 34, 2, 0xFFFF, {"FATALDISKERROR: Invalid HFS free block count" + kMDB + "(65535/%n)."}},
        WrapperCase{"extentsClump0", 74, 4, 0,
                    {"FATALDISKERROR: Invalid HFS clump size for the extents overflow file" + kMDB + "(0)."}},
        WrapperCase{"catalogClump0", 78, 4, 0, {"FATALDISKERROR: Invalid HFS clump size for the catalog file" + kMDB + "(0)."}},
        WrapperCase{"embedStart0", 126, 2, 0, {"FATALDISKERROR: Invalid embedded volume location" + kMDB + "(0/%n)."}},
        WrapperCase{"embedStartBeyond", 126, 2, 0xFFFF,
                    {"FATALDISKERROR: Invalid embedded volume location" + kMDB + "(65535/%n)."}},
        WrapperCase{"embedCount0", 128, 2, 0, {"FATALDISKERROR: Invalid embedded volume size" + kMDB + "(0/%n)."}},
        WrapperCase{"embedCountBeyond", 128, 2, 0xFFFF,
                    {"FATALDISKERROR: Invalid embedded volume size" + kMDB + "(65535/%n)."}},
        WrapperCase{"embedSignature", 124, 2, 0x4244,
                    {"FATALDISKERROR: Invalid embedded volume signature" + kMDB + "(4244,BD)."}}),
    [](const ::testing::TestParamInfo<WrapperCase>& info) { return std::string(info.param.name); });

TEST(Wrapper, TwoFailedChecksPrintInCheckOrder)
{
    TinyVolume v;
    v.wrapped = true;
    auto d = v.Build();
    std::uint16_t blocks = Get16(*d, 1024 + 18);
    Put16(*d, 1024 + 34, static_cast<std::uint16_t>(blocks + 1));
    Put16(*d, 1024 + 124, 0x1234);
    Engine e(std::move(d));
    std::vector<std::string> fatal = LinesStartingWith(e.out.Output(), "FATALDISKERROR:");
    ASSERT_GE(fatal.size(), 2u);
    EXPECT_EQ(fatal[0], "FATALDISKERROR: Invalid HFS free block count" + kMDB + "(" + std::to_string(blocks + 1) + "/" +
                            std::to_string(blocks) + ").");
    EXPECT_EQ(fatal[1], "FATALDISKERROR: Invalid embedded volume signature" + kMDB + "(1234,\x12" + "4).");
}

TEST(Wrapper, ValidWrapperGivesTheEmbeddedStart)
{
    TinyVolume v;
    v.wrapped = true; // start block 8 of 1024 bytes, first sector 16: sector 32
    Engine e(v);
    ASSERT_TRUE(e.volume->mHeaders.header.has_value()) << e.out.Output();
    ASSERT_TRUE(e.volume->mHeaders.wrapper.has_value());
    EXPECT_EQ(e.volume->mHeaders.embeddedStart, 32u);
    e.Take();
    e.volume->PrintVDB();
    EXPECT_EQ(Lines(e.out.Output()).at(0), "VDB,embedded_start,32");
    e.Take();
    e.volume->PrintMDB();
    std::vector<std::string> lines = Lines(e.out.Output());
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(lines[0], "MDB,drSigWord,4244");
    EXPECT_EQ(lines[13], "MDB,drVN = Wrapper");
    EXPECT_EQ(lines[22], "MDB,drEmbedSigWord,482b");
    EXPECT_EQ(lines[23], "MDB,drEmbedExtent.startBlock,8");
    EXPECT_EQ(lines[24], "MDB,drEmbedExtent.blockCount,256");
    EXPECT_EQ(lines[25], "MDB,drXTFlSize,0");
    EXPECT_EQ(lines[26], "MDB,catfilestartBlock,0,0");
    EXPECT_EQ(lines[32], "MDB,drCTFlSize,0");
    EXPECT_EQ(lines[39], "SUCCESS,PrintMDB");
}

TEST(VolumeHeader, PlainVolumeHasNoWrapper)
{
    TinyVolume v;
    Engine e(v);
    ASSERT_TRUE(e.volume->mHeaders.header.has_value());
    e.Take();
    e.volume->PrintMDB();
    EXPECT_EQ(e.out.Output(), "ERROR,PrintMDB\n");
}

TEST(VolumeHeader, PrintVDBListsEveryFieldInOrder)
{
    TinyVolume v;
    Engine e(v);
    e.Take();
    e.volume->PrintVDB();
    std::vector<std::string> lines = Lines(e.out.Output());
    ASSERT_EQ(lines.size(), 1u + 4 + 14 + 1 + 32 + 5 * 19);
    EXPECT_EQ(lines[1], "VDB,signature,482b");
    EXPECT_EQ(lines[4], "VDB,lastMountedVersion,825241136"); // "10.0"
    EXPECT_EQ(lines[5], "VDB,createDate,-1294967296");      // 3000000000 as signed
    EXPECT_EQ(lines[12], "VDB,totalBlocks,64");
    EXPECT_EQ(lines[13].rfind("VDB,freeBlocks,", 0), 0u);
    EXPECT_EQ(lines[19], "VDB,encodingsBitmap,1");
    EXPECT_EQ(lines[20], "VDB,finderInfo,0,7");
    EXPECT_EQ(lines[52], "VDB,allocationFilelogicalSize,4096");
    EXPECT_EQ(lines[55], "VDB,allocationFileextentsstartBlock[0],1");
    EXPECT_EQ(lines[56], "VDB,allocationFileextentsblockCount[0],1");
    EXPECT_EQ(lines[52 + 2 * 19 + 3], "VDB,catalogFileextentsstartBlock[0],3");
    EXPECT_EQ(lines.back(), "VDB,startupFileextentsblockCount[7],0");
}

TEST(VolumeHeader, WriteStampsAndPlacesTheAlternateAtTheCurrentEnd)
{
    TinyVolume v;
    Engine e(v);
    ASSERT_TRUE(e.volume->mHeaders.header.has_value());
    // As after a shrink to 32 blocks.
    e.volume->mHeaders.header->totalBlocks = 32;
    ASSERT_EQ(e.volume->WriteVolumeHeaders(), 0);
    const auto* bytes = reinterpret_cast<const char*>(e.device->bytes().data());
    EXPECT_EQ(std::string(bytes + 1024 + 8, 4), "qTvK");
    std::uint64_t alternate = 32ull * 4096 - 1024;
    EXPECT_EQ(std::memcmp(bytes + 1024, bytes + alternate, 512), 0);
    EXPECT_EQ(Get32(*e.device, alternate + 44), 32u);
}

TEST(VolumeHeader, FailedFirstWriteLeavesTheAlternateAlone)
{
    TinyVolume v;
    auto built = v.Build();
    auto d = std::make_unique<device::MemoryDevice>(built->size(), 512, false);
    d->bytes() = built->bytes();
    Engine e(std::move(d));
    ASSERT_TRUE(e.volume->mHeaders.header.has_value());
    e.Take();
    EXPECT_EQ(e.volume->WriteVolumeHeaders(), -1);
    EXPECT_EQ(e.out.Output(), "FATALDISKERROR: WriteVolumeHeaders First Write Failed\n");
}

} // namespace
} // namespace korvane::extentor::test
