// The built tools on loop devices of 512- and 4096-byte blocks: the maps
// they write, the partitions they tell the kernel about, and a read-only
// device. Needs root; skipped otherwise.
#include "ToolShell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

using namespace korvane::partmap::scripted;

namespace {

struct Geometry {
    std::uint32_t blockSize;
    int megabytes;
    std::uint64_t blocks;
    std::uint64_t firstStart, firstLength, secondStart, secondLength;
};

std::string readFirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

class MapToolsOnLoops : public ::testing::TestWithParam<Geometry> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "loop devices need root";
        for (const char* tool : {"sgdisk", "parted", "mmls", "losetup", "timeout"})
            if (!have(tool))
                GTEST_SKIP() << tool << " is not installed";
    }
    std::string n(std::uint64_t v) const { return std::to_string(v); }
    std::string creates(const char* type1, const char* type2) const
    {
        const Geometry& g = GetParam();
        return "C " + n(g.firstStart) + " " + n(g.firstLength) + " Partition " + type1 + "\nC " + n(g.secondStart) + " " +
               n(g.secondLength) + " Partition " + type2 + "\n";
    }
    std::string rebuild() const { return "s " + n(GetParam().blocks) + " 0 0 0\ni 0 0 0 0\ns " + n(GetParam().blocks) + " 0 0 0\n"; }
    // Where the kernel puts a partition, in 512-byte sectors, as sysfs shows it.
    std::string kernelStart(const LoopGuard& loop, int number) const
    {
        return readFirstLine("/sys/block/" + loop.kernelName() + "/" + loop.kernelName() + "p" + std::to_string(number) +
                             "/start");
    }
    std::string sectors(std::uint64_t blocks) const { return n(blocks * GetParam().blockSize / 512); }
};

} // namespace

TEST_P(MapToolsOnLoops, GuidTableThenAppleMapOnTheSameDisk)
{
    const Geometry& g = GetParam();
    ScratchDir dir;
    std::string img = dir.image("disk.img", g.megabytes);
    LoopGuard loop(img, g.blockSize);
    ASSERT_TRUE(loop.ok()) << loop.error();

    auto r = runTool("Tablewright", loop.node(), creates("hfs", "hide") + "p 0 0 0 0\nq 0 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(r.contains("Mapsmith,Note,The kernel")) << r.output;
    auto v = sh("timeout 20 sgdisk -v " + loop.node());
    EXPECT_TRUE(v.contains("No problems found")) << v.output;
    auto p = sh("timeout 20 sgdisk -p " + loop.node()).output;
    EXPECT_TRUE(std::regex_search(p, std::regex("\\n +1 +" + n(g.firstStart) + " +" + n(g.firstStart + g.firstLength - 1) +
                                                " .*AF00 +Partition")))
        << p;
    auto info = sh("timeout 20 sgdisk -i 2 " + loop.node()).output;
    EXPECT_NE(info.find("48465300-0000-11AA-AA11-00306543EC1C"), std::string::npos) << info;
    // The kernel was told: the partition nodes stand where the table says.
    EXPECT_TRUE(std::filesystem::exists(loop.partition(1)));
    EXPECT_EQ(kernelStart(loop, 1), sectors(g.firstStart));
    EXPECT_EQ(kernelStart(loop, 2), sectors(g.secondStart));

    // Some data in both partitions, then the same disk rebuilt as an Apple map.
    ASSERT_EQ(sh("head -c " + n(g.firstLength * g.blockSize) + " /dev/urandom > " + loop.partition(1)).status, 0);
    ASSERT_EQ(sh("head -c " + n(g.secondLength * g.blockSize) + " /dev/urandom > " + loop.partition(2)).status, 0);
    sh("sync");
    const std::string first = sectorsDigest(loop.node(), g.firstStart * g.blockSize / 512, g.firstLength * g.blockSize / 512);
    const std::string second = sectorsDigest(loop.node(), g.secondStart * g.blockSize / 512, g.secondLength * g.blockSize / 512);

    r = runTool("Mapwright", loop.node(), rebuild() + creates("Apple_HFS", "Hidden_HFS") + "q 0 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(sectorsDigest(loop.node(), g.firstStart * g.blockSize / 512, g.firstLength * g.blockSize / 512), first);
    EXPECT_EQ(sectorsDigest(loop.node(), g.secondStart * g.blockSize / 512, g.secondLength * g.blockSize / 512), second);
    auto parted = sh("timeout 20 parted -s " + loop.node() + " unit s print").output;
    EXPECT_NE(parted.find("Partition Table: mac"), std::string::npos) << parted;
    EXPECT_TRUE(std::regex_search(parted, std::regex(" 3 +" + n(g.firstStart) + "s +" +
                                                       n(g.firstStart + g.firstLength - 1) + "s")))
        << parted;
    auto mmls = sh("timeout 20 mmls -b " + n(g.blockSize) + " " + img).output;
    EXPECT_TRUE(std::regex_search(mmls, std::regex("0*" + n(g.secondStart) + " +0*" +
                                                     n(g.secondStart + g.secondLength - 1) + " +0*" + n(g.secondLength) +
                                                     " +Hidden_HFS")))
        << mmls;
    auto sg = sh("timeout 20 sgdisk -p " + loop.node()).output;
    EXPECT_EQ(sg.find("Found valid GPT"), std::string::npos) << sg;
    // Entry 3 is the HFS entry now; the kernel moved its partitions with the map.
    EXPECT_EQ(kernelStart(loop, 1), sectors(1));
    EXPECT_EQ(kernelStart(loop, 3), sectors(g.firstStart));
    EXPECT_EQ(kernelStart(loop, 5), sectors(g.secondStart));

    // The disk by its system name, as the window names it.
    const std::string seq = readFirstLine("/sys/block/" + loop.kernelName() + "/diskseq");
    r = runTool("Mapwright", "/dev/rdisk" + seq, "p 0 0 0 0\nq 0 0 0 0\n");
    EXPECT_TRUE(r.contains("Mapsmith,Partition,3,Apple_HFS,Partition," + n(g.firstStart) + "," + n(g.firstLength) + "\n"))
        << r.output;
}

TEST_P(MapToolsOnLoops, AReadOnlyDeviceCannotBeOpened)
{
    ScratchDir dir;
    std::string img = dir.image("ro.img", GetParam().megabytes);
    LoopGuard loop(img, GetParam().blockSize, true);
    ASSERT_TRUE(loop.ok()) << loop.error();
    for (const char* tool : {"Tablewright", "Mapwright"}) {
        auto r = runTool(tool, loop.node(), "p 0 0 0 0\nq 0 0 0 0\n");
        EXPECT_EQ(r.output.rfind("Mapsmith,Error,Cannot Open\n", 0), 0u) << tool << ": " << r.output;
        EXPECT_EQ(r.output.find("Mapsmith,Command"), std::string::npos) << tool;
    }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, MapToolsOnLoops,
                         ::testing::Values(Geometry {512, 16, 32768, 2048, 4096, 8192, 2048},
                                           Geometry {4096, 32, 8192, 256, 1024, 2048, 512}),
                         [](const ::testing::TestParamInfo<Geometry>& info) {
                             return "Blocks" + std::to_string(info.param.blockSize);
                         });
