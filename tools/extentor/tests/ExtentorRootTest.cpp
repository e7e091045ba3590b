// Extentor on a loop device holding a GPT disk whose second partition holds
// an HFS+ volume, reached through the system name /dev/rdiskNs2, with and
// without kernel partition nodes: it reads the same volume as it does from
// an image of the partition alone. Needs root.
#include "ExtentorProgram.h"
#include "LoopDevice.h"
#include "TestSupport.h"

#include "device/Blkpg.h"
#include "device/Device.h"
#include "hfsplus/VolumeBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

using namespace korvane;
using namespace korvane::device::testing;
using korvane::extentor::test::ExtentorPath;

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kImageSectors = 32768; // 16 MiB
constexpr std::uint64_t kStart = 6144;         // sgdisk -n2:6144:22527
constexpr std::uint64_t kSectors = 16384;

Status BuildVolume(device::Device& target)
{
    hfsplus::VolumeOptions options;
    options.size = kSectors * kSector;
    options.blockSize = 4096;
    options.name = "OnLoop";
    hfsplus::VolumeBuilder builder(options);
    if (!builder.valid())
        return builder.valid();
    EXPECT_TRUE(builder.addFile("/a.bin", hfsplus::Content::pattern(50000, 1)));
    hfsplus::FileOptions split;
    split.data.placement = hfsplus::Placement::Fragmented;
    split.data.fragments = 10;
    EXPECT_TRUE(builder.addFile("/b.bin", hfsplus::Content::pattern(100000, 2), split));
    return builder.write(target);
}

enum class Nodes { Without, With };

class ExtentorLoop : public ::testing::TestWithParam<Nodes> {
protected:
    void SetUp() override
    {
        std::string why;
        if (!canUseLoopDevices(&why))
            GTEST_SKIP() << why;
        disk = dir / "disk.img";
        partition = dir / "partition.img";
        writeFile(disk, std::vector<std::uint8_t>(kImageSectors * kSector, 0));
        auto made = runProgram({"sgdisk", "-n1:2048:6143", "-n2:6144:22527", "-t2:AF00", disk});
        ASSERT_EQ(made.status, 0) << made.output << made.errors;
        Status status;
        std::shared_ptr<device::Device> file = device::FileDevice::open(disk, device::Access::ReadWrite, &status);
        ASSERT_TRUE(file) << status.message();
        device::RangeDevice range(file, kStart * kSector, kSectors * kSector, "partition 2");
        Status built = BuildVolume(range);
        ASSERT_TRUE(built) << built.message();
        file.reset();
        auto bytes = readFile(disk);
        writeFile(partition, std::vector<std::uint8_t>(bytes.begin() + kStart * kSector,
                                                       bytes.begin() + (kStart + kSectors) * kSector));

        loop = std::make_unique<LoopDevice>(disk);
        ASSERT_TRUE(loop->ok()) << loop->error();
        if (GetParam() == Nodes::With) {
            ASSERT_TRUE(device::Blkpg::update(
                loop->node(), {{1, 2048 * kSector, 4096 * kSector}, {2, kStart * kSector, kSectors * kSector}}));
            ASSERT_TRUE(std::filesystem::exists(loop->node() + "p2"));
        }
    }

    ScratchDir dir;
    std::string disk;
    std::string partition;
    std::unique_ptr<LoopDevice> loop;
};

TEST_P(ExtentorLoop, SystemNameReadsThePartitionsVolume)
{
    std::string name = "/dev/rdisk" + std::to_string(loop->diskseq()) + "s2";
    for (const char* mode : {"2", "4", "11"}) {
        RunResult onImage = runProgram({ExtentorPath(), partition, mode});
        RunResult onLoop = runProgram({ExtentorPath(), name, mode});
        EXPECT_EQ(onLoop.status, 0);
        EXPECT_EQ(onLoop.output, onImage.output) << "mode " << mode;
        EXPECT_EQ(onImage.output.find("FATALDISKERROR"), std::string::npos) << onImage.output;
    }
    // The whole disk holds no volume at its start.
    RunResult whole = runProgram({ExtentorPath(), "/dev/rdisk" + std::to_string(loop->diskseq()), "2"});
    EXPECT_NE(whole.output.find("ERROR,Not HFS+"), std::string::npos) << whole.output;
}

INSTANTIATE_TEST_SUITE_P(Partitions, ExtentorLoop, ::testing::Values(Nodes::Without, Nodes::With),
                         [](const ::testing::TestParamInfo<Nodes>& info) {
                             return info.param == Nodes::With ? std::string("WithNodes") : std::string("WithoutNodes");
                         });

} // namespace
