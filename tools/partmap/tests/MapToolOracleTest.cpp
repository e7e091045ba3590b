// The built tools on image files, checked by tools nobody here wrote:
// sgdisk for GUID tables, parted and sleuthkit's mmls for Apple maps.
#include "ToolShell.h"

#include <gtest/gtest.h>

#include <regex>

using namespace korvane::partmap::scripted;

namespace {

const char* kPrint = "p 0 0 0 0\n";
const char* kQuit = "q 0 0 0 0\n";

void needOracles()
{
    for (const char* tool : {"sgdisk", "parted", "mmls", "timeout"})
        if (!have(tool))
            GTEST_SKIP() << tool << " is not installed";
}

// The partition GUID code and unique GUID sgdisk reports for one partition.
std::string sgdiskInfo(const std::string& image, int number)
{
    return sh("timeout 20 sgdisk -i " + std::to_string(number) + " " + image).output;
}

std::string field(const std::string& text, const std::string& label)
{
    std::smatch m;
    std::regex re(label + ": ([^ \\n]+)");
    return std::regex_search(text, m, re) ? m[1].str() : "";
}

} // namespace

TEST(TablewrightOnImages, EveryCommandGivesATableThatSgdiskAccepts)
{
    needOracles();
    ScratchDir dir;
    std::string img = dir.image("gpt.img", 16);
    auto r = runTool("Tablewright", img,
                     "C 2048 4096 Partition hfs\nC 8192 2048 Partition windows\nC 12288 2048 Partition ufs\n"
                     "C 16384 2048 Hidden hide\n" + std::string(kPrint) + kQuit);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.contains("Mapsmith,Partition,1,GPT_Part-48465300-0000-11AA-AA11-00306543ECAC,Partition,2048,4096\n"));

    auto v = sh("timeout 20 sgdisk -v " + img);
    EXPECT_TRUE(v.contains("No problems found")) << v.output;
    struct Want {
        int number;
        const char* code;
        const char* first;
        const char* last;
    } wants[] = {{1, "48465300-0000-11AA-AA11-00306543ECAC", "2048", "6143"},
                 {2, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "8192", "10239"},
                 {3, "55465300-0000-11AA-AA11-00306543ECAC", "12288", "14335"},
                 {4, "48465300-0000-11AA-AA11-00306543EC1C", "16384", "18431"}};
    for (const auto& w : wants) {
        std::string info = sgdiskInfo(img, w.number);
        EXPECT_EQ(field(info, "Partition GUID code"), w.code) << info;
        EXPECT_EQ(field(info, "First sector"), w.first) << info;
        EXPECT_EQ(field(info, "Last sector"), w.last) << info;
    }

    // Delete, then size and initialise: each result checked again.
    r = runTool("Tablewright", img, "d 2 0 0 0\n" + std::string(kQuit));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(sh("timeout 20 sgdisk -v " + img).contains("No problems found"));
    auto p = sh("timeout 20 sgdisk -p " + img).output;
    EXPECT_EQ(p.find("\n   2 "), std::string::npos) << p;
    EXPECT_NE(p.find("\n   3 "), std::string::npos) << p;

    r = runTool("Tablewright", img, "s 30000 0 0 0\n" + std::string(kQuit));
    ASSERT_EQ(r.status, 0) << r.output;
    v = sh("timeout 20 sgdisk -v " + img);
    // A map smaller than the disk: sgdisk finds its backup header short of the end.
    EXPECT_TRUE(v.contains("secondary header's self-pointer")) << v.output;
    EXPECT_TRUE(sh("timeout 20 sgdisk -p " + img).contains("last usable sector is 29966"));

    r = runTool("Tablewright", img, "i 0 0 0 0\ns 32768 0 0 0\n" + std::string(kQuit));
    ASSERT_EQ(r.status, 0) << r.output;
    p = sh("timeout 20 sgdisk -p " + img).output;
    EXPECT_TRUE(p.find("Number  Start (sector)") != std::string::npos && p.find("\n   1 ") == std::string::npos) << p;
    EXPECT_TRUE(sh("timeout 20 sgdisk -v " + img).contains("No problems found"));
}

TEST(TablewrightOnImages, ATableMadeBySgdiskIsListedAndItsIdentityKept)
{
    needOracles();
    ScratchDir dir;
    std::string img = dir.image("sg.img", 16);
    ASSERT_EQ(sh("timeout 20 sgdisk -n 1:2048:+1M -t 1:AF00 -c 1:'Mac HD' -A 1:set:62 "
                 "-n 2:0:+1M -t 2:0700 -c 2:'Data,one' " + img).status, 0);
    auto r = runTool("Tablewright", img, std::string(kPrint) + kQuit);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.contains("Mapsmith,Partition,Start\n"
                           "Mapsmith,Partition,0,,,34,2014\n"
                           "Mapsmith,Partition,1,GPT_Part-48465300-0000-11AA-AA11-00306543ECAC,Mac HD,2048,2048\n"
                           "Mapsmith,Partition,2,GPT_Part-EBD0A0A2-B9E5-4433-87C0-68B6B72699C7,Data,one,4096,2048\n"
                           "Mapsmith,Partition,0,,,6144,26591\n"
                           "Mapsmith,Partition,Finished\n"))
        << r.output;

    const std::string before = sgdiskInfo(img, 1);
    // Hide: a delete and a create at the same start.
    r = runTool("Tablewright", img, "d 1 0 0 0\nC 2048 2048 Hidden hide\n" + std::string(kQuit));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string after = sgdiskInfo(img, 1);
    EXPECT_EQ(field(after, "Partition GUID code"), "48465300-0000-11AA-AA11-00306543EC1C");
    EXPECT_EQ(field(after, "Partition unique GUID"), field(before, "Partition unique GUID"));
    EXPECT_EQ(field(after, "Attribute flags"), "4000000000000000");
    EXPECT_NE(after.find("Partition name: 'Hidden'"), std::string::npos) << after;
    EXPECT_TRUE(sh("timeout 20 sgdisk -v " + img).contains("No problems found"));
}

TEST(MapwrightOnImages, EveryCommandGivesAMapThatPartedAndMmlsRead)
{
    needOracles();
    ScratchDir dir;
    std::string img = dir.image("apm.img", 16);
    auto r = runTool("Mapwright", img,
                     "C 2048 4096 Partition Apple_HFS\nC 8192 2048 Partition Apple_UFS\nC 12288 2048 Hidden Hidden_HFS\n"
                     "C 16384 100 Partition Apple_Free\n" + std::string(kPrint) + kQuit);
    ASSERT_EQ(r.status, 0) << r.output;
    auto parted = sh("timeout 20 parted -s " + img + " unit s print");
    EXPECT_TRUE(parted.contains("Partition Table: mac")) << parted.output;
    EXPECT_TRUE(std::regex_search(parted.output, std::regex(" 3 +2048s +6143s +4096s +.*Partition"))) << parted.output;
    EXPECT_TRUE(std::regex_search(parted.output, std::regex(" 7 +12288s +14335s +2048s +.*Hidden"))) << parted.output;
    auto mmls = sh("timeout 20 mmls " + img);
    EXPECT_TRUE(std::regex_search(mmls.output, std::regex("0000002048 +0000006143 +0000004096 +Apple_HFS")))
        << mmls.output;
    EXPECT_TRUE(std::regex_search(mmls.output, std::regex("0000008192 +0000010239 +0000002048 +Apple_UFS")));
    EXPECT_TRUE(std::regex_search(mmls.output, std::regex("0000012288 +0000014335 +0000002048 +Hidden_HFS")));
    EXPECT_TRUE(std::regex_search(mmls.output, std::regex("0000014336 +0000032767 +0000018432 +Apple_Free")));

    // Delete the UFS entry (number 5): its free neighbours merge into one entry.
    r = runTool("Mapwright", img, "d 5 0 0 0\n" + std::string(kPrint) + kQuit);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.contains("Mapsmith,Partition,4,Apple_Free,Extra,6144,6144\n")) << r.output;
    mmls = sh("timeout 20 mmls " + img);
    EXPECT_TRUE(std::regex_search(mmls.output, std::regex("0000006144 +0000012287 +0000006144 +Apple_Free")))
        << mmls.output;
    EXPECT_FALSE(mmls.contains("Apple_UFS"));
}

TEST(MapwrightOnImages, AMapMadeByPartedIsListed)
{
    needOracles();
    ScratchDir dir;
    std::string img = dir.image("parted.img", 16);
    ASSERT_EQ(sh("timeout 20 parted -s " + img + " mklabel mac mkpart Vol1 hfs+ 2048s 6143s").status, 0);
    auto r = runTool("Mapwright", img, std::string(kPrint) + kQuit);
    ASSERT_EQ(r.status, 0) << r.output;
    // parted puts the new entry before the free runs it leaves.
    EXPECT_TRUE(r.contains("Mapsmith,Partition,Start\n"
                           "Mapsmith,Partition,1,Apple_partition_map,Apple,1,63\n"
                           "Mapsmith,Partition,2,Apple_HFS,Vol1,2048,4096\n"
                           "Mapsmith,Partition,3,Apple_Free,Extra,64,1984\n"
                           "Mapsmith,Partition,4,Apple_Free,Extra,6144,26624\n"
                           "Mapsmith,Partition,Finished\n"))
        << r.output;
}

TEST(MapToolsOnImages, RebuildingUnderTheOtherSchemeKeepsTheData)
{
    needOracles();
    ScratchDir dir;
    std::string img = dir.image("convert.img", 16);
    ASSERT_EQ(sh("timeout 20 sgdisk -n 1:2048:+2M -t 1:AF00 -n 2:0:+1M -t 2:AF00 " + img).status, 0);
    ASSERT_EQ(sh("head -c 3145728 /dev/urandom | dd of=" + img + " bs=512 seek=2048 conv=notrunc status=none").status, 0);
    const std::string data = sectorsDigest(img, 2048, 6144);

    const std::string rebuildApple = "s 32768 0 0 0\ni 0 0 0 0\ns 32768 0 0 0\nC 2048 4096 Partition Apple_HFS\n"
                                     "C 6144 2048 Partition Apple_HFS\nq 0 0 0 0\n";
    auto r = runTool("Mapwright", img, rebuildApple);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(sectorsDigest(img, 2048, 6144), data);
    EXPECT_TRUE(sh("timeout 20 parted -s " + img + " unit s print").contains("Partition Table: mac"));
    auto mmls = sh("timeout 20 mmls " + img);
    EXPECT_TRUE(mmls.contains("MAC Partition Map")) << mmls.output;
    EXPECT_TRUE(std::regex_search(mmls.output, std::regex("0000006144 +0000008191 +0000002048 +Apple_HFS")));
    auto sg = sh("timeout 20 sgdisk -p " + img);
    EXPECT_FALSE(sg.contains("Found valid GPT")) << sg.output;
    EXPECT_FALSE(sg.contains("backup")) << sg.output;

    const std::string rebuildGpt = "s 32768 0 0 0\ni 0 0 0 0\ns 32768 0 0 0\nC 2048 4096 Partition hfs\n"
                                   "C 6144 2048 Partition hfs\nq 0 0 0 0\n";
    r = runTool("Tablewright", img, rebuildGpt);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(sectorsDigest(img, 2048, 6144), data);
    auto v = sh("timeout 20 sgdisk -v " + img);
    EXPECT_TRUE(v.contains("No problems found")) << v.output;
    EXPECT_FALSE(v.contains("APM")) << v.output;
    EXPECT_TRUE(sh("timeout 20 parted -s " + img + " unit s print").contains("Partition Table: gpt"));
    EXPECT_TRUE(sh("timeout 20 mmls " + img).contains("GUID Partition Table"));
}

TEST(MapToolsOnImages, RefusalsLeaveTheImageByteIdenticalAndAMissingDeviceCannotBeOpened)
{
    needOracles();
    ScratchDir dir;
    std::string img = dir.image("refuse.img", 8);
    ASSERT_EQ(sh("timeout 20 sgdisk -n 1:2048:+1M -t 1:AF00 " + img).status, 0);
    const std::string before = sectorsDigest(img, 0, 16384);
    auto r = runTool("Tablewright", img, "d 1 0 0 0\nC 2048 999999 Partition hfs\nq 0 0 0 0\n");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.contains("Mapsmith,Error,")) << r.output;
    EXPECT_FALSE(r.contains("Cannot Open"));
    EXPECT_EQ(sectorsDigest(img, 0, 16384), before);

    r = runTool("Mapwright", dir.file("missing.img"), "p 0 0 0 0\nq 0 0 0 0\n");
    EXPECT_TRUE(r.output.rfind("Mapsmith,Error,Cannot Open\n", 0) == 0) << r.output;
    r = runTool("Tablewright", "", "q 0 0 0 0\n");
    EXPECT_EQ(r.status, 2);
}
