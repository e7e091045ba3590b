// The Extentor program on volumes made by the HFS+ library's builder: the
// report modes against golden outputs (dates filtered out), the extent table
// against what the builder placed, the verify mode clean, and the volume
// header against sleuthkit's reading of the same image.
//
// Set KORVANE_UPDATE_GOLDEN=1 to write the golden files anew.
#include "ExtentorProgram.h"
#include "GoldenVolumes.h"
#include "hfsplus/VolumeBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace korvane::extentor::test {
namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string Extentor(const std::string& image, const std::string& arguments)
{
    std::vector<std::string> argv = {image};
    std::istringstream words(arguments);
    for (std::string word; words >> word;)
        argv.push_back(word);
    return RunExtentor(argv, 120);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Dates change with the builder's clock choices, nothing else here does.
std::string FilterDates(const std::string& text)
{
    static const std::regex dates("^((VDB,(create|modify|backup|checked)Date|MDB,(drCrDate|drLsMod|drVolBkUp)),)-?[0-9]+$");
    std::string out;
    for (const std::string& line : Lines(text))
        out += std::regex_replace(line, dates, "$1<date>") + "\n";
    return out;
}

class Golden : public ::testing::TestWithParam<Fixture> {
protected:
    void SetUp() override
    {
        if (Env("KORVANE_BINARY_DIR").empty())
            GTEST_SKIP() << "KORVANE_BINARY_DIR is not set (run through ctest)";
        char dir[] = "/tmp/extentor-golden-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        mDir = dir;
        mImage = mDir + "/volume.img";
        mBuilder = std::make_unique<VolumeBuilder>(GetParam().options);
        ASSERT_TRUE(mBuilder->valid()) << mBuilder->valid().message();
        GetParam().fill(*mBuilder);
        Status written = mBuilder->writeImage(mImage);
        ASSERT_TRUE(written) << written.message();
    }
    void TearDown() override
    {
        if (!mDir.empty()) {
            std::remove(mImage.c_str());
            rmdir(mDir.c_str());
        }
    }

    std::string mDir;
    std::string mImage;
    std::unique_ptr<VolumeBuilder> mBuilder;
};

TEST_P(Golden, ReportModesMatchTheirGoldenOutput)
{
    std::string extents = Extentor(mImage, "4");
    // The probe reads the catalog record of the first catalog extent.
    std::string probeArguments = "1 1";
    std::string probeExpected;
    for (const std::string& line : Lines(extents)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');)
            f.push_back(field);
        if (f.size() == 11 && f[0] == "Extent" && f[8] == "0" && f[5] == "0") {
            probeArguments = f[6] + " " + f[7];
            probeExpected = line.substr(0, line.rfind(',')) + ",0";
            break;
        }
    }
    ASSERT_FALSE(probeExpected.empty()) << extents;
    std::string probe = Extentor(mImage, "45 " + probeArguments);
    EXPECT_EQ(Lines(probe).back(), probeExpected);

    std::string all;
    for (const char* mode : {"1", "2", "3 1", "3 64", "4", "5", "6", "11"})
        all += std::string("== mode ") + mode + "\n" + Extentor(mImage, mode);
    all += "== mode 45 " + probeArguments + "\n" + probe;
    all = FilterDates(all);

    std::string golden = Env("KORVANE_SOURCE_DIR") + "/tools/extentor/tests/golden/" + GetParam().name + ".txt";
    if (!Env("KORVANE_UPDATE_GOLDEN").empty()) {
        std::ofstream(golden) << all;
        return;
    }
    std::ifstream in(golden);
    ASSERT_TRUE(in.good()) << golden << " is missing; run with KORVANE_UPDATE_GOLDEN=1";
    std::string expected((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, expected);
}

TEST_P(Golden, VerifyIsCleanAndCountsMatchTheHeader)
{
    std::string out = Extentor(mImage, "11");
    EXPECT_EQ(out.find("FATALDISKERROR"), std::string::npos) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("DATA,AnalyseBitmap,USEDBLOCKS,([0-9]+),FREEBLOCKS,([0-9]+),"
                                                     "TOTALBLOCKS,([0-9]+)\n$")))
        << out;
    EXPECT_EQ(std::stoul(m[2]), mBuilder->writtenFreeBlocks());
    EXPECT_EQ(std::stoul(m[3]), mBuilder->geometry().totalBlocks);
    if (std::string(GetParam().name) == "many_leaves") {
        EXPECT_NE(out.find("\nPROGRESS,Processing the catalog btree,"), std::string::npos);
    }
}

// Every extent the builder placed is in the table, with its file and fork,
// and the table holds no file extent the builder did not place.
TEST_P(Golden, ExtentTableEqualsTheBuildersManifest)
{
    std::multiset<std::string> placed;
    for (const hfsplus::BuiltItem& item : mBuilder->items()) {
        for (const hfsplus::BlockRun& r : item.dataExtents)
            placed.insert(std::to_string(item.cnid) + "," + std::to_string(r.start) + "," + std::to_string(r.count) + ",0");
        for (const hfsplus::BlockRun& r : item.resourceExtents)
            placed.insert(std::to_string(item.cnid) + "," + std::to_string(r.start) + "," + std::to_string(r.count) +
                          ",255");
    }
    std::multiset<std::string> found;
    for (const std::string& line : Lines(Extentor(mImage, "4"))) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');)
            f.push_back(field);
        if (f.size() != 11 || f[0] != "Extent")
            continue;
        bool sentinel = f[1] == "0";
        bool fileRecord = !sentinel && (f[8] == "0" || (f[8] == "1" && std::stoul(f[1]) >= 16));
        if (fileRecord)
            found.insert(f[1] + "," + f[2] + "," + f[3] + "," + f[4]);
    }
    EXPECT_EQ(found, placed);
}

TEST_P(Golden, HeaderAgreesWithSleuthkit)
{
    if (GetParam().options.wrapper)
        GTEST_SKIP() << "fsstat reads the wrapper, not the embedded volume";
    std::string fsstat =
        device::testing::runProgram({"fsstat", "-f", "hfs", mImage}, 30, device::testing::ErrorOutput::Merged).output;
    if (fsstat.find("Block Size") == std::string::npos)
        GTEST_SKIP() << "fsstat gave no block size: " << fsstat.substr(0, 200);
    std::string vdb = Extentor(mImage, "2");
    std::smatch blockSize;
    ASSERT_TRUE(std::regex_search(vdb, blockSize, std::regex("\nVDB,blockSize,([0-9]+)\n")));
    EXPECT_NE(fsstat.find("Block Size: " + blockSize[1].str()), std::string::npos) << fsstat;
    std::smatch total;
    ASSERT_TRUE(std::regex_search(vdb, total, std::regex("\nVDB,totalBlocks,([0-9]+)\n")));
    std::smatch range;
    ASSERT_TRUE(std::regex_search(fsstat, range, std::regex("Block Range: 0 - ([0-9]+)"))) << fsstat;
    EXPECT_EQ(std::stoul(range[1]) + 1, std::stoul(total[1]));
}

INSTANTIATE_TEST_SUITE_P(Volumes, Golden, ::testing::ValuesIn(Fixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvane::extentor::test
