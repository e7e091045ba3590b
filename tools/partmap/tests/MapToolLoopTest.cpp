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

    const std::string seq = readFirstLine("/sys/block/" + loop.kernelName() + "/diskseq");
    r = runTool("Mapwright", "/dev/rdisk" + seq, rebuild() + creates("Apple_HFS", "Hidden_HFS") + "q 0 0 0 0\n");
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

    // And back to a GUID table: the data again unchanged, no Apple map left.
    r = runTool("Tablewright", "/dev/rdisk" + seq, rebuild() + creates("hfs", "hide") + "q 0 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(sectorsDigest(loop.node(), g.firstStart * g.blockSize / 512, g.firstLength * g.blockSize / 512), first);
    EXPECT_EQ(sectorsDigest(loop.node(), g.secondStart * g.blockSize / 512, g.secondLength * g.blockSize / 512), second);
    v = sh("timeout 20 sgdisk -v " + loop.node());
    EXPECT_TRUE(v.contains("No problems found")) << v.output;
    EXPECT_FALSE(v.contains("APM")) << v.output;
    EXPECT_FALSE(sh("timeout 20 mmls -t mac -b " + n(g.blockSize) + " " + img).contains("Apple_HFS"));
    EXPECT_EQ(kernelStart(loop, 1), sectors(g.firstStart));

    // Back to Apple once more, for the listing by system name below.
    r = runTool("Mapwright", "/dev/rdisk" + seq, rebuild() + creates("Apple_HFS", "Hidden_HFS") + "q 0 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.output;

    // The disk by its system name, as the window names it.
    r = runTool("Mapwright", "/dev/rdisk" + seq, "p 0 0 0 0\nq 0 0 0 0\n");
    EXPECT_TRUE(r.contains("Mapsmith,Partition,3,Apple_HFS,Partition," + n(g.firstStart) + "," + n(g.firstLength) + "\n"))
        << r.output;
}

TEST_P(MapToolsOnLoops, EveryTablewrightCommandGivesATableThatSgdiskAccepts)
{
    const Geometry& g = GetParam();
    ScratchDir dir;
    std::string img = dir.image("gpt.img", g.megabytes);
    LoopGuard loop(img, g.blockSize);
    ASSERT_TRUE(loop.ok()) << loop.error();
    const std::uint64_t third = g.secondStart + 2 * g.secondLength;
    const std::uint64_t fourth = third + 2 * g.secondLength;
    auto r = runTool("Tablewright", loop.node(),
                     creates("hfs", "windows") + "C " + n(third) + " " + n(g.secondLength) + " Partition ufs\nC " +
                         n(fourth) + " " + n(g.secondLength) + " Hidden hide\nq 0 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.output;
    auto v = sh("timeout 20 sgdisk -v " + loop.node());
    EXPECT_TRUE(v.contains("No problems found")) << v.output;
    const char* codes[] = {"48465300-0000-11AA-AA11-00306543ECAC", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
                           "55465300-0000-11AA-AA11-00306543ECAC", "48465300-0000-11AA-AA11-00306543EC1C"};
    for (int i = 0; i < 4; ++i) {
        auto info = sh("timeout 20 sgdisk -i " + std::to_string(i + 1) + " " + loop.node()).output;
        EXPECT_NE(info.find(std::string("Partition GUID code: ") + codes[i]), std::string::npos) << info;
    }
    const std::string unique = sh("timeout 20 sgdisk -i 1 " + loop.node() + " | grep 'unique GUID'").output;

    // Delete: the entry and its kernel partition are gone.
    r = runTool("Tablewright", loop.node(), "d 2 0 0 0\nq 0 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(sh("timeout 20 sgdisk -v " + loop.node()).contains("No problems found"));
    EXPECT_FALSE(std::filesystem::exists("/sys/block/" + loop.kernelName() + "/" + loop.kernelName() + "p2"));
    EXPECT_TRUE(sh("timeout 20 sgdisk -i 2 " + loop.node()).contains("does not exist"));

    // Resize (a delete and a create at the same start): the same partition, longer.
    const std::uint64_t longer = g.secondStart - g.firstStart;
    r = runTool("Tablewright", loop.node(), "d 1 0 0 0\nC " + n(g.firstStart) + " " + n(longer) + " Partition hfs\nq 0 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.output;
    auto info = sh("timeout 20 sgdisk -i 1 " + loop.node()).output;
    EXPECT_NE(info.find("Last sector: " + n(g.firstStart + longer - 1)), std::string::npos) << info;
    EXPECT_EQ(sh("timeout 20 sgdisk -i 1 " + loop.node() + " | grep 'unique GUID'").output, unique);
    EXPECT_EQ(readFirstLine("/sys/block/" + loop.kernelName() + "/" + loop.kernelName() + "p1/size"), sectors(longer));

    // Size and initialise.
    r = runTool("Tablewright", loop.node(), "s " + n(g.blocks - 100) + " 0 0 0\nq 0 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::uint64_t arrayBlocks = 16384 / g.blockSize;
    EXPECT_TRUE(sh("timeout 20 sgdisk -p " + loop.node()).contains("last usable sector is " + n(g.blocks - 100 - 2 - arrayBlocks)));
    r = runTool("Tablewright", loop.node(), "i 0 0 0 0\ns " + n(g.blocks) + " 0 0 0\nq 0 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.output;
    auto p = sh("timeout 20 sgdisk -p " + loop.node()).output;
    EXPECT_TRUE(p.find("Number  Start") != std::string::npos && p.find("\n   1 ") == std::string::npos) << p;
    EXPECT_TRUE(sh("timeout 20 sgdisk -v " + loop.node()).contains("No problems found"));
    EXPECT_FALSE(std::filesystem::exists("/sys/block/" + loop.kernelName() + "/" + loop.kernelName() + "p1"));
}

TEST_P(MapToolsOnLoops, EveryMapwrightCommandGivesAMapThatPartedAndMmlsRead)
{
    const Geometry& g = GetParam();
    ScratchDir dir;
    std::string img = dir.image("apm.img", g.megabytes);
    LoopGuard loop(img, g.blockSize);
    ASSERT_TRUE(loop.ok()) << loop.error();
    const std::uint64_t third = g.secondStart + 2 * g.secondLength;
    auto r = runTool("Mapwright", loop.node(),
                     creates("Apple_HFS", "Apple_UFS") + "C " + n(third) + " " + n(g.secondLength) +
                         " Hidden Hidden_HFS\nq 0 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string mmlsCommand = "timeout 20 mmls -b " + n(g.blockSize) + " " + img;
    auto row = [&](std::uint64_t start, std::uint64_t length, const std::string& type) {
        return std::regex("0*" + n(start) + " +0*" + n(start + length - 1) + " +0*" + n(length) + " +" + type);
    };
    auto mmls = sh(mmlsCommand).output;
    EXPECT_TRUE(std::regex_search(mmls, row(g.firstStart, g.firstLength, "Apple_HFS"))) << mmls;
    EXPECT_TRUE(std::regex_search(mmls, row(g.secondStart, g.secondLength, "Apple_UFS"))) << mmls;
    EXPECT_TRUE(std::regex_search(mmls, row(third, g.secondLength, "Hidden_HFS"))) << mmls;
    auto parted = sh("timeout 20 parted -s " + loop.node() + " unit s print").output;
    EXPECT_TRUE(std::regex_search(parted, std::regex(" 5 +" + n(g.secondStart) + "s +" +
                                                       n(g.secondStart + g.secondLength - 1) + "s")))
        << parted;
    EXPECT_EQ(kernelStart(loop, 5), sectors(g.secondStart));

    // Delete entry 5 (UFS): the free runs on both sides become one entry.
    r = runTool("Mapwright", loop.node(), "d 5 0 0 0\nq 0 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.output;
    mmls = sh(mmlsCommand).output;
    const std::uint64_t afterFirst = g.firstStart + g.firstLength;
    EXPECT_TRUE(std::regex_search(mmls, row(afterFirst, third - afterFirst, "Apple_Free"))) << mmls;
    EXPECT_EQ(mmls.find("Apple_UFS"), std::string::npos) << mmls;
    EXPECT_EQ(kernelStart(loop, 5), sectors(third)); // the hidden entry moved up to number 5

    // Size: the last free entry ends with the map.
    r = runTool("Mapwright", loop.node(), "s " + n(g.blocks - 100) + " 0 0 0\nq 0 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.output;
    mmls = sh(mmlsCommand).output;
    const std::uint64_t tail = third + g.secondLength;
    EXPECT_TRUE(std::regex_search(mmls, row(tail, g.blocks - 100 - tail, "Apple_Free"))) << mmls;

    // Initialise: the map and one free entry.
    r = runTool("Mapwright", loop.node(), "i 0 0 0 0\ns " + n(g.blocks) + " 0 0 0\nq 0 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.output;
    mmls = sh(mmlsCommand).output;
    EXPECT_TRUE(std::regex_search(mmls, row(64, g.blocks - 64, "Apple_Free"))) << mmls;
    EXPECT_EQ(mmls.find("Apple_HFS"), std::string::npos) << mmls;
    parted = sh("timeout 20 parted -s " + loop.node() + " unit s print").output;
    EXPECT_NE(parted.find("Partition Table: mac"), std::string::npos) << parted;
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
