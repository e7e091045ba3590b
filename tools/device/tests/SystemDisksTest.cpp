// SystemDisks and DeviceResolver over a made-up sysfs, /dev and /proc: a
// machine with a virtual disk holding "/" through device-mapper, a loop
// device with two kernel partitions (one without a node), an empty loop
// device and a disk without diskseq.
#include "TestSupport.h"

#include "device/DeviceResolver.h"
#include "device/SystemDisks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace korvane::device {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

void put(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text << "\n";
}

struct FakeDisk {
    std::string name;
    std::string seq; // "" for none
    std::uint64_t sectors;
    std::string dev;
};

class FakeMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        sys = dir / "sys";
        devRoot = dir / "dev";
        proc = dir / "proc";
        disk({"vda", "9", 1048576, "254:0"});
        put(sys + "/block/vda/queue/logical_block_size", "512");
        put(sys + "/block/vda/queue/physical_block_size", "4096");
        put(sys + "/block/vda/device/vendor", "0x1af4");
        put(sys + "/block/vda/device/model", "  Virtual Disk ");
        partition("vda", "vda1", 1, 2048, 204800, "254:1");
        partition("vda", "vda2", 2, 206848, 841728, "254:2");
        disk({"dm-0", "11", 841728, "253:0"});
        put(sys + "/block/dm-0/slaves/vda2/.keep", "");
        disk({"loop3", "14", 16384, "7:3"});
        put(sys + "/block/loop3/loop/backing_file", "/tmp/some image.img");
        put(sys + "/block/loop3/removable", "0");
        put(sys + "/block/loop3/ro", "1");
        put(sys + "/block/loop3/queue/logical_block_size", "4096");
        partition("loop3", "loop3p1", 1, 40, 4096, "259:0");
        partition("loop3", "loop3p3", 3, 8192, 2048, "259:1");
        disk({"loop4", "15", 0, "7:4"});          // no medium
        disk({"sdz", "", 2048, "8:0"});            // no diskseq
        disk({"sdb", "20", 4096, "8:16"});
        put(sys + "/block/sdb/removable", "1");
        for (const char* node : {"vda", "vda1", "vda2", "dm-0", "loop3", "loop3p1", "loop4", "sdb"})
            put(devRoot + "/" + node, "");
        put(proc + "/self/mountinfo",
            "22 1 0:21 / /proc rw,relatime - proc proc rw\n"
            "1 0 253:0 / / rw,relatime - ext4 /dev/mapper/root rw\n"
            "30 1 254:1 / /boot rw - ext4 /dev/vda1 rw");
    }

    void disk(const FakeDisk& d)
    {
        const std::string base = sys + "/block/" + d.name;
        if (!d.seq.empty())
            put(base + "/diskseq", d.seq);
        put(base + "/size", std::to_string(d.sectors));
        put(base + "/dev", d.dev);
        put(base + "/ro", "0");
        if (d.name.starts_with("loop"))
            fs::create_directories(base + "/loop");
    }

    void partition(const std::string& diskName, const std::string& name, int number, std::uint64_t start,
                   std::uint64_t sectors, const std::string& devNumber)
    {
        const std::string base = sys + "/block/" + diskName + "/" + name;
        put(base + "/partition", std::to_string(number));
        put(base + "/start", std::to_string(start));
        put(base + "/size", std::to_string(sectors));
        put(base + "/dev", devNumber);
    }

    SystemDisks disks() const { return SystemDisks(sys, devRoot, proc); }

    ScratchDir dir;
    std::string sys, devRoot, proc;
};

TEST_F(FakeMachine, ListsWholeDisksWithMediaAndDiskseqInOrder)
{
    auto list = disks().wholeDisks();
    std::vector<std::string> names;
    for (const auto& d : list)
        names.push_back(d.systemName.text() + "=" + d.kernelName);
    EXPECT_EQ(names, (std::vector<std::string>{"disk9=vda", "disk11=dm-0", "disk14=loop3", "disk20=sdb"}));

    const WholeDiskInfo& vda = list[0];
    EXPECT_EQ(vda.size, 1048576ull * 512);
    EXPECT_EQ(vda.node, devRoot + "/vda");
    EXPECT_EQ(vda.physicalBlockSize, 4096u);
    EXPECT_EQ(vda.model, "0x1af4 Virtual Disk");
    EXPECT_EQ(vda.major, 254u);
    EXPECT_TRUE(vda.startup);
    ASSERT_EQ(vda.partitions.size(), 2u);
    EXPECT_EQ(vda.partitions[1].systemName.text(), "disk9s2");
    EXPECT_EQ(vda.partitions[1].start, 206848ull * 512);
    EXPECT_EQ(vda.partitions[1].size, 841728ull * 512);

    EXPECT_TRUE(list[1].startup); // dm-0, mapped onto vda2

    const WholeDiskInfo& loop = list[2];
    EXPECT_FALSE(loop.startup);
    EXPECT_TRUE(loop.loop);
    EXPECT_TRUE(loop.readOnly);
    EXPECT_FALSE(loop.removable);
    EXPECT_EQ(loop.logicalBlockSize, 4096u);
    EXPECT_EQ(loop.backingFile, "/tmp/some image.img");
    ASSERT_EQ(loop.partitions.size(), 2u);
    EXPECT_EQ(loop.partitions[0].node, devRoot + "/loop3p1");
    EXPECT_EQ(loop.partitions[1].number, 3u);
    EXPECT_EQ(loop.partitions[1].node, "");
    EXPECT_FALSE(list[3].startup);
    EXPECT_TRUE(list[3].removable);
    EXPECT_FALSE(list[3].loop);
}

TEST_F(FakeMachine, FindsTheStartupDiskThroughDeviceMapperSlaves)
{
    auto startup = disks().startupDisk();
    ASSERT_TRUE(startup);
    EXPECT_EQ(startup->kernelName, "vda");
    // With "/" straight on a partition of the loop device instead:
    put(proc + "/self/mountinfo", "1 0 259:0 / / rw - ext4 /dev/loop3p1 rw");
    startup = disks().startupDisk();
    ASSERT_TRUE(startup);
    EXPECT_EQ(startup->systemName.text(), "disk14");
    // No mount on "/" that we know: no startup disk.
    put(proc + "/self/mountinfo", "1 0 0:30 / / rw - overlay overlay rw");
    EXPECT_FALSE(disks().startupDisk());
}

TEST_F(FakeMachine, MapsNodesAndDeviceNumbersToSystemNamesAndBack)
{
    auto d = disks();
    struct Case {
        std::uint32_t major, minor;
        const char* name;
    };
    for (const Case& c : {Case{254, 2, "disk9s2"}, Case{7, 3, "disk14"}, Case{259, 1, "disk14s3"},
                          Case{8, 16, "disk20"}}) {
        auto name = d.systemNameForDeviceNumber(c.major, c.minor);
        ASSERT_TRUE(name) << c.name;
        EXPECT_EQ(name->text(), c.name);
    }
    EXPECT_FALSE(d.systemNameForDeviceNumber(8, 0)); // no diskseq
    EXPECT_FALSE(d.systemNameForDeviceNumber(7, 4)); // no medium

    auto byNode = d.systemNameForNode(devRoot + "/loop3p1");
    ASSERT_TRUE(byNode);
    EXPECT_EQ(byNode->text(), "disk14s1");
    EXPECT_FALSE(d.systemNameForNode(dir / "elsewhere/loop3p1"));

    EXPECT_EQ(d.nodeForSystemName(SystemName{14, 1}), devRoot + "/loop3p1");
    EXPECT_EQ(d.nodeForSystemName(SystemName{9, 0}), devRoot + "/vda");
    EXPECT_FALSE(d.nodeForSystemName(SystemName{14, 3})); // known to the kernel, no node
    EXPECT_FALSE(d.nodeForSystemName(SystemName{14, 2})); // no such partition
    EXPECT_FALSE(d.nodeForSystemName(SystemName{99, 0}));
}

// --- DeviceResolver over the same machine, with image files as nodes ---

Status fakeLocator(Device& disk, std::uint32_t number, PartitionSpan* span)
{
    if (disk.size() == 0 || number != 2)
        return Status::failure("no partition " + std::to_string(number) + " in the test map");
    *span = PartitionSpan{2, 16 * 512, 8 * 512};
    return Status::success();
}

Status hugeLocator(Device& disk, std::uint32_t number, PartitionSpan* span)
{
    *span = PartitionSpan{number, disk.size() - 512, 1024};
    return Status::success();
}

class FakeResolver : public FakeMachine {
protected:
    void SetUp() override
    {
        FakeMachine::SetUp();
        image = testing::pattern(10240 * 512, 7);
        testing::writeFile(devRoot + "/loop3", image);
        partitionImage = testing::pattern(4096, 9);
        testing::writeFile(devRoot + "/loop3p1", partitionImage);
    }
    std::vector<std::uint8_t> readAll(Device& dev)
    {
        std::vector<std::uint8_t> bytes(dev.size());
        EXPECT_TRUE(dev.read(0, bytes.data(), bytes.size()));
        return bytes;
    }
    std::vector<std::uint8_t> image, partitionImage;
};

TEST_F(FakeResolver, OpensEveryFormOfANameAsTheSameBytes)
{
    DeviceResolver resolver(disks(), &fakeLocator);
    struct Case {
        std::string name;
        std::uint64_t offset, length; // into the loop3 image; length 0: the partition node
    };
    const std::vector<Case> cases = {
        {"disk14", 0, 0},          {"/dev/rdisk14", 0, 0},
        {"disk14s3", 8192 * 512, 2048 * 512}, // sysfs knows it, no node: a range of the disk
        {"/dev/rdisk14s2", 16 * 512, 8 * 512}, // only the map knows it
        {"/dev/disk14s1", 0, 0},              // the kernel's node
    };
    for (const Case& c : cases) {
        Status status;
        auto dev = resolver.open(c.name, Access::ReadOnly, &status);
        ASSERT_TRUE(dev) << c.name << ": " << status.message();
        ASSERT_TRUE(status) << c.name;
        std::vector<std::uint8_t> want;
        if (c.name.ends_with("s1"))
            want = partitionImage;
        else if (c.length == 0)
            want = image;
        else
            want.assign(image.begin() + static_cast<long>(c.offset),
                        image.begin() + static_cast<long>(c.offset + c.length));
        EXPECT_EQ(dev->size(), want.size()) << c.name;
        EXPECT_EQ(readAll(*dev), want) << c.name;
        if (c.length != 0) {
            std::uint8_t byte = 0;
            EXPECT_FALSE(dev->read(c.length, &byte, 1)) << c.name << " reads past the partition";
            EXPECT_FALSE(dev->write(0, &byte, 1)) << c.name << " is open read-only";
        }
    }
}

TEST_F(FakeResolver, WritesThroughARangeLandInThePartitionOnly)
{
    DeviceResolver resolver(disks(), &fakeLocator);
    Status status;
    auto dev = resolver.open("disk14s2", Access::ReadWrite, &status);
    ASSERT_TRUE(dev) << status.message();
    std::vector<std::uint8_t> ones(8 * 512, 0x11);
    ASSERT_TRUE(dev->write(0, ones.data(), ones.size()));
    EXPECT_FALSE(dev->write(1, ones.data(), ones.size()));
    dev.reset();
    auto after = testing::readFile(devRoot + "/loop3");
    std::vector<std::uint8_t> want = image;
    std::fill(want.begin() + 16 * 512, want.begin() + 24 * 512, 0x11);
    EXPECT_EQ(after, want);
}

TEST_F(FakeResolver, SaysWhyANameCannotBeOpened)
{
    struct Case {
        std::string name;
        PartitionLocator locator;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"disk77s1", &fakeLocator, "no disk disk77"},
        {"disk14s5", &fakeLocator, "no partition 5 in the test map"},
        {"disk14s2", nullptr, "no partition map reader"},
        {"disk14s2", &hugeLocator, "does not lie inside"},
        {"disk15", &fakeLocator, "no disk disk15"},   // an empty loop device
        {"disk5x", &fakeLocator, "no such file"},
        {dir / "missing.img", &fakeLocator, "no such file"},
    };
    for (const Case& c : cases) {
        DeviceResolver resolver(disks(), c.locator);
        Status status;
        auto dev = resolver.open(c.name, Access::ReadOnly, &status);
        EXPECT_FALSE(dev) << c.name;
        EXPECT_FALSE(status) << c.name;
        EXPECT_NE(status.message().find(c.says), std::string::npos) << c.name << ": " << status.message();
    }
}

TEST_F(FakeResolver, UsesTheDefaultLocatorWhenGivenNone)
{
    DeviceResolver::setDefaultLocator(&fakeLocator);
    DeviceResolver resolver(disks());
    Status status;
    auto dev = resolver.open("disk14s2", Access::ReadOnly, &status);
    DeviceResolver::setDefaultLocator(nullptr);
    ASSERT_TRUE(dev) << status.message();
    EXPECT_EQ(dev->size(), 8u * 512);
}

TEST_F(FakeResolver, OpensAnExistingPathAsItIs)
{
    // A file named like a system name is a file, not a disk.
    const std::string odd = dir / "disk14s2";
    testing::writeFile(odd, std::vector<std::uint8_t>(1000, 0x5A));
    DeviceResolver resolver(disks(), &fakeLocator);
    Status status;
    auto dev = resolver.open(odd, Access::ReadOnly, &status);
    ASSERT_TRUE(dev) << status.message();
    EXPECT_EQ(dev->size(), 1000u);
}

} // namespace
} // namespace korvane::device
