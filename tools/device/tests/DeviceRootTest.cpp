// The device layer on a real loop device holding a GPT image made by sgdisk:
// the kernel's view (sysfs, BLKPG partitions, nodes) and opening the
// system names through it. Needs root.
#include "LoopDevice.h"
#include "TestSupport.h"

#include "device/Blkpg.h"
#include "device/DeviceResolver.h"
#include "device/SystemDisks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace korvane::device {
namespace {

using testing::LoopDevice;

constexpr std::uint64_t kImageBytes = 8 << 20;
// sgdisk -n1:2048:6143 -n2:6144:12287
constexpr PartitionSpan kFirst{1, 2048 * 512, 4096 * 512};
constexpr PartitionSpan kSecond{2, 6144 * 512, 6144 * 512};

Status secondPartition(Device&, std::uint32_t number, PartitionSpan* span)
{
    if (number != 2)
        return Status::failure("only partition 2 here");
    *span = kSecond;
    return Status::success();
}

class LoopDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!testing::canUseLoopDevices(&why))
            GTEST_SKIP() << why;
        path = scratch / "gpt.img";
        testing::writeFile(path, testing::pattern(kImageBytes, 3));
        auto made = testing::runProgram({"sgdisk", "-n1:2048:6143", "-n2:6144:12287", path});
        ASSERT_EQ(made.status, 0) << made.output << made.errors;
        image = testing::readFile(path);
        loop = std::make_unique<LoopDevice>(path);
        ASSERT_TRUE(loop->ok()) << loop->error();
        name = "disk" + std::to_string(loop->diskseq());
    }

    std::vector<std::uint8_t> slice(const PartitionSpan& span) const
    {
        return std::vector<std::uint8_t>(image.begin() + static_cast<long>(span.start),
                                         image.begin() + static_cast<long>(span.start + span.length));
    }
    static std::vector<std::uint8_t> readAll(Device& dev)
    {
        std::vector<std::uint8_t> bytes(dev.size());
        EXPECT_TRUE(dev.read(0, bytes.data(), bytes.size())) << dev.name();
        return bytes;
    }
    std::string partitionNode(int number) const { return loop->node() + "p" + std::to_string(number); }
    // Opens the name of partition 2 and expects its kernel node, holding its bytes.
    void expectSecondOpensItsNode(const DeviceResolver& resolver)
    {
        Status status;
        auto dev = resolver.open("/dev/r" + name + "s2", Access::ReadOnly, &status);
        ASSERT_TRUE(dev) << status.message();
        EXPECT_EQ(dev->name(), partitionNode(2));
        EXPECT_EQ(readAll(*dev), slice(kSecond));
    }

    testing::ScratchDir scratch;
    std::string path;
    std::vector<std::uint8_t> image;
    std::unique_ptr<LoopDevice> loop;
    std::string name;
};

TEST_F(LoopDisk, IsListedUnderItsDiskseq)
{
    SystemDisks disks;
    auto disk = disks.diskBySeq(loop->diskseq());
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->kernelName, loop->kernelName());
    EXPECT_EQ(disk->node, loop->node());
    EXPECT_EQ(disk->size, kImageBytes);
    EXPECT_EQ(disk->logicalBlockSize, 512u);
    EXPECT_TRUE(disk->loop);
    EXPECT_FALSE(disk->startup);
    EXPECT_EQ(std::filesystem::path(disk->backingFile), std::filesystem::canonical(path));
    EXPECT_TRUE(disk->partitions.empty());
    auto back = disks.systemNameForNode(loop->node());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text(), name);
}

TEST_F(LoopDisk, PartitionNameOpensItsBytesWithoutKernelNodes)
{
    DeviceResolver resolver(SystemDisks(), &secondPartition);
    Status status;
    auto dev = resolver.open("/dev/r" + name + "s2", Access::ReadOnly, &status);
    ASSERT_TRUE(dev) << status.message();
    EXPECT_EQ(readAll(*dev), slice(kSecond));
    auto whole = resolver.open("/dev/" + name, Access::ReadOnly, &status);
    ASSERT_TRUE(whole) << status.message();
    EXPECT_EQ(readAll(*whole), image);
}

TEST_F(LoopDisk, BlkpgRegistersPartitionsAndNamesFollowThem)
{
    ASSERT_TRUE(Blkpg::update(loop->node(), {kFirst, kSecond}));
    ASSERT_TRUE(std::filesystem::exists(partitionNode(2)));

    SystemDisks disks;
    auto disk = disks.diskBySeq(loop->diskseq());
    ASSERT_TRUE(disk);
    ASSERT_EQ(disk->partitions.size(), 2u);
    EXPECT_EQ(disk->partitions[1].start, kSecond.start);
    EXPECT_EQ(disk->partitions[1].size, kSecond.length);
    EXPECT_EQ(disk->partitions[1].node, partitionNode(2));
    auto byNode = disks.systemNameForNode(partitionNode(2));
    ASSERT_TRUE(byNode);
    EXPECT_EQ(byNode->text(), name + "s2");
    EXPECT_EQ(disks.nodeForSystemName(*byNode), partitionNode(2));

    // With a node the name opens the node; a locator is not asked.
    expectSecondOpensItsNode(DeviceResolver(disks, nullptr));

    // Shrinking partition 2 in place, then moving partition 1.
    const PartitionSpan smaller{2, kSecond.start, 1024 * 512};
    const PartitionSpan moved{1, 1024 * 512, 512 * 512};
    ASSERT_TRUE(Blkpg::update(name, {moved, smaller}));
    disk = disks.diskBySeq(loop->diskseq());
    ASSERT_TRUE(disk);
    ASSERT_EQ(disk->partitions.size(), 2u);
    EXPECT_EQ(disk->partitions[0].start, moved.start);
    EXPECT_EQ(disk->partitions[0].size, moved.length);
    EXPECT_EQ(disk->partitions[1].size, smaller.length);

    ASSERT_TRUE(Blkpg::update(loop->node(), {}));
    disk = disks.diskBySeq(loop->diskseq());
    ASSERT_TRUE(disk);
    EXPECT_TRUE(disk->partitions.empty());
    EXPECT_FALSE(std::filesystem::exists(partitionNode(2)));
}

TEST_F(LoopDisk, AKernelPartitionThatIsNotTheMapsIsRefused)
{
    // The kernel still knows partition 2 as it was before the map moved it.
    const PartitionSpan stale{2, kSecond.start + 1024 * 512, kSecond.length - 1024 * 512};
    Status told = Blkpg::update(loop->node(), {kFirst, stale});
    ASSERT_TRUE(told) << told.message();
    ASSERT_TRUE(std::filesystem::exists(partitionNode(2)));
    DeviceResolver resolver(SystemDisks(), &secondPartition);
    for (Access access : {Access::ReadOnly, Access::ReadWrite}) {
        Status status;
        auto dev = resolver.open("/dev/r" + name + "s2", access, &status);
        EXPECT_FALSE(dev);
        EXPECT_NE(status.message().find("is not the one in the partition map"), std::string::npos)
            << status.message();
    }

    // Once the kernel is told, the name opens the node again.
    ASSERT_TRUE(Blkpg::update(loop->node(), {kFirst, kSecond}));
    expectSecondOpensItsNode(resolver);
    Status status;
    // A map the locator cannot read leaves the kernel's view as the answer
    // (disks with maps this project does not read).
    auto first = resolver.open("/dev/r" + name + "s1", Access::ReadOnly, &status);
    ASSERT_TRUE(first) << status.message();
    EXPECT_EQ(readAll(*first), slice(kFirst));
    first.reset();
    ASSERT_TRUE(Blkpg::update(loop->node(), {}));
}

TEST_F(LoopDisk, BlkpgWorksOnALoopDeviceSetUpWithoutPartitionScanning)
{
    LoopDevice plain(path, false);
    ASSERT_TRUE(plain.ok()) << plain.error();
    Status added = Blkpg::update(plain.node(), {kSecond});
    if (!added && added.message().find("Invalid argument") != std::string::npos)
        GTEST_SKIP() << "this kernel takes no partitions on a loop device without partition scanning";
    ASSERT_TRUE(added) << added.message();
    SystemDisks disks;
    auto disk = disks.diskBySeq(plain.diskseq());
    ASSERT_TRUE(disk);
    ASSERT_EQ(disk->partitions.size(), 1u);
    EXPECT_EQ(disk->partitions[0].number, 2u);
    EXPECT_EQ(disk->partitions[0].start, kSecond.start);
}

TEST_F(LoopDisk, BlkpgRefusesWhatTheKernelOrTheLayoutForbids)
{
    ASSERT_TRUE(Blkpg::addPartition(loop->node(), kFirst));
    struct Case {
        const char* what;
        Status status;
    };
    const Case cases[] = {
        {"overlap", Blkpg::addPartition(loop->node(), PartitionSpan{2, kFirst.start + 512, 512})},
        {"number taken", Blkpg::addPartition(loop->node(), PartitionSpan{1, kSecond.start, 512})},
        {"unaligned", Blkpg::addPartition(loop->node(), PartitionSpan{3, kSecond.start + 1, 512})},
        {"empty", Blkpg::addPartition(loop->node(), PartitionSpan{3, kSecond.start, 0})},
        {"number 0", Blkpg::addPartition(loop->node(), PartitionSpan{0, kSecond.start, 512})},
        {"delete missing", Blkpg::deletePartition(loop->node(), 7)},
        {"not a disk", Blkpg::addPartition(path, kSecond)},
        {"no node", Blkpg::addPartition(scratch / "missing", kSecond)},
        {"update unknown disk", Blkpg::update("disk999999", {kSecond})},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(c.status) << c.what;
    SystemDisks disks;
    auto disk = disks.diskBySeq(loop->diskseq());
    ASSERT_TRUE(disk);
    ASSERT_EQ(disk->partitions.size(), 1u);
    EXPECT_EQ(disk->partitions[0].start, kFirst.start);
}

TEST_F(LoopDisk, AReadOnlyDiskDoesNotOpenForWriting)
{
    LoopDevice readOnly(path, true, true);
    ASSERT_TRUE(readOnly.ok()) << readOnly.error();
    Status status;
    EXPECT_FALSE(FileDevice::open(readOnly.node(), Access::ReadWrite, &status));
    EXPECT_NE(status.message().find("Read-only"), std::string::npos) << status.message();
    auto dev = openDevice("disk" + std::to_string(readOnly.diskseq()), Access::ReadOnly, &status);
    ASSERT_TRUE(dev) << status.message();
    EXPECT_FALSE(dev->writable());
    EXPECT_EQ(dev->size(), kImageBytes);
}

TEST(StartupDisk, IsTheDiskThatHoldsTheRootFileSystem)
{
    SystemDisks disks;
    auto startup = disks.startupDisk();
    if (!startup)
        GTEST_SKIP() << "no whole disk under / here (a container or network root)";
    struct stat st {};
    ASSERT_EQ(::stat("/", &st), 0);
    auto root = disks.systemNameForDeviceNumber(::major(st.st_dev), ::minor(st.st_dev));
    if (root) { // "/" straight on the disk or one of its partitions
        EXPECT_EQ(root->disk, startup->diskseq);
    }
    int count = 0;
    for (const auto& disk : disks.wholeDisks())
        count += disk.startup ? 1 : 0;
    EXPECT_EQ(count, 1);
}

} // namespace
} // namespace korvane::device
