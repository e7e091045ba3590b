// Slabshift on a loop device holding a GPT image (made by sgdisk), reached
// through the system names, with and without kernel partition nodes. The
// image file behind the loop device is compared with a model afterwards and
// its map checked by sgdisk. Needs root.
#include "LoopDevice.h"
#include "TestSupport.h"

#include "device/Blkpg.h"
#include "device/DeviceResolver.h"
#include "partmap/PartitionMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

using namespace korvane;
using namespace korvane::device::testing;

constexpr std::size_t kSector = 512;
constexpr std::size_t kImageSectors = 32768;      // 16 MiB
constexpr std::size_t kSecondStart = 6144;        // sgdisk -n2:6144:14335
constexpr std::size_t kSecondSectors = 8192;

std::string tool()
{
    return builtProgram("tools/slabshift/Slabshift");
}

enum class Nodes { Without, With };

class GptLoop : public ::testing::TestWithParam<Nodes> {
protected:
    void SetUp() override
    {
        std::string why;
        if (!canUseLoopDevices(&why))
            GTEST_SKIP() << why;
        path = dir / "gpt.img";
        writeFile(path, pattern(kImageSectors * kSector, 11));
        auto made = runProgram({"sgdisk", "-n1:2048:6143", "-n2:6144:14335", path});
        ASSERT_EQ(made.status, 0) << made.output << made.errors;
        loop = std::make_unique<LoopDevice>(path);
        ASSERT_TRUE(loop->ok()) << loop->error();
        disk = "/dev/rdisk" + std::to_string(loop->diskseq());
        if (GetParam() == Nodes::With) {
            ASSERT_TRUE(device::Blkpg::update(
                loop->node(), {{1, 2048 * kSector, 4096 * kSector}, {2, kSecondStart * kSector, kSecondSectors * kSector}}));
            ASSERT_TRUE(std::filesystem::exists(loop->node() + "p2"));
        }
    }

    // Runs Slabshift and returns the image's bytes afterwards.
    std::string slabshift(const std::string& target, std::size_t count, std::size_t source, std::size_t destination)
    {
        auto run = runProgram({tool(), target, std::to_string(count), "512", std::to_string(source),
                               std::to_string(destination)});
        EXPECT_EQ(run.status, 0);
        return run.output;
    }

    void expectMapIntact()
    {
        auto check = runProgram({"sgdisk", "-v", path});
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_NE(check.output.find("No problems found"), std::string::npos) << check.output;
    }

    ScratchDir dir;
    std::string path;
    std::unique_ptr<LoopDevice> loop;
    std::string disk;
};

std::vector<std::uint8_t> model(std::vector<std::uint8_t> bytes, std::size_t count, std::size_t source,
                                std::size_t destination)
{
    std::vector<std::uint8_t> old = bytes;
    std::memcpy(bytes.data() + destination * kSector, old.data() + source * kSector, count * kSector);
    return bytes;
}

TEST_P(GptLoop, PartitionNameOpensExactlyItsBytes)
{
    const auto image = readFile(path);
    device::DeviceResolver resolver(device::SystemDisks(), &partmap::locatePartition);
    Status status;
    auto dev = resolver.open(disk + "s2", device::Access::ReadOnly, &status);
    ASSERT_TRUE(dev) << status.message();
    ASSERT_EQ(dev->size(), kSecondSectors * kSector);
    std::vector<std::uint8_t> bytes(dev->size());
    ASSERT_TRUE(dev->read(0, bytes.data(), bytes.size()));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.begin() + kSecondStart * kSector));
    std::uint8_t one = 0;
    EXPECT_FALSE(dev->read(dev->size(), &one, 1));
    if (GetParam() == Nodes::With) {
        EXPECT_EQ(dev->name(), loop->node() + "p2");
    }
}

TEST_P(GptLoop, MovesAPartitionsContentsThroughItsName)
{
    auto expected = readFile(path);
    const std::size_t base = kSecondStart;
    const std::size_t count = kSecondSectors - 16;

    EXPECT_EQ(slabshift(disk + "s2", count, 16, 0),
              "Slabcopy,MoveLeft,0,8176\nSlabcopy,MoveLeft,8176,8176\n");
    expected = model(expected, count, base + 16, base);
    EXPECT_TRUE(readFile(path) == expected) << "left";

    EXPECT_EQ(slabshift(disk + "s2", count, 3, 16), "Slabcopy,MoveRight,8176,8176\n");
    expected = model(expected, count, base + 3, base + 16);
    EXPECT_TRUE(readFile(path) == expected) << "right";

    // A run that would leave the partition is refused whole.
    EXPECT_EQ(slabshift(disk + "s2", 17, 0, kSecondSectors - 16), "Slabcopy,Error,PastEndOfDevice\n");
    EXPECT_TRUE(readFile(path) == expected) << "refused";
    expectMapIntact();
}

TEST_P(GptLoop, ShiftsAPartitionThroughTheWholeDisk)
{
    auto expected = readFile(path);
    EXPECT_EQ(slabshift(disk, kSecondSectors, kSecondStart, kSecondStart + 2048),
              "Slabcopy,MoveRight,8192,8192\n");
    expected = model(expected, kSecondSectors, kSecondStart, kSecondStart + 2048);
    EXPECT_TRUE(readFile(path) == expected);
    expectMapIntact();
}

INSTANTIATE_TEST_SUITE_P(KernelNodes, GptLoop, ::testing::Values(Nodes::Without, Nodes::With),
                         [](const auto& info) { return info.param == Nodes::With ? "With" : "Without"; });

} // namespace
