/*
 * Builds a fragmented HFS+ volume as a plain file, copies it into a partitioned disk image,
 * attaches that image to a loop device and registers its partition with the kernel. The
 * constructor stops at the first step that fails and leaves the reason in error, so ok() has to be
 * checked before the other fields are used. The destructor goes by node, which is filled only once
 * a loop device is attached.
 */
#include "DefragLoopDisk.h"

#include "device/Blkpg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

using korvane::testing::runCommand;

namespace {

std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Fourteen files, each in 6 to 12 pieces with gaps between them, and wider
// holes between the files: used blocks scattered over half the volume.
void Scattered(korvane::hfsplus::VolumeBuilder& b)
{
    for (int i = 0; i < 14; ++i) {
        korvane::hfsplus::FileOptions o = korvane::extentor::test::Fragmented(6 + i % 7, 20 + 7 * (i % 5));
        // Files 1, 5, 9 and 13 get a resource fork too, from 10500 to 28500 bytes.
        if (i % 4 == 1)
            o.resource.content = korvane::hfsplus::Content::pattern(9000 + 1500 * i, 40 + i);
        EXPECT_TRUE(b.addFile("/file" + std::to_string(i) + ".bin",
                  korvane::hfsplus::Content::pattern(150000 + 19000 * i, 7 + i), o));
        EXPECT_TRUE(b.leaveFree(300 + 40 * i));
    }
}

} // namespace

DefragLoopDisk::DefragLoopDisk(const std::string& folder)
{
    image_ = folder + "/disk.img";
    const std::string volumeImage = folder + "/volume.img";
    korvane::hfsplus::VolumeOptions o;
    o.size = kVolumeBytes;
    o.blockSize = 512;
    o.name = "Defrag HD";
    if (!korvane::extentor::test::Build(volumeImage, o, Scattered, built)) {
        error = "the volume could not be built";
        return;
    }
    {
        std::ofstream f(image_, std::ios::binary | std::ios::trunc);
        // One byte written at the end gives the file its full 24 MiB: 1 MiB before the partition,
        // 16 MiB of volume, and room behind it for the backup partition table.
        f.seekp((24 << 20) - 1);
        f.put('\0');
    }
    // Gives 1:2048:+16384K, a partition of exactly the volume's size.
    const std::string range = "1:" + std::to_string(kFirstSector) + ":+" + std::to_string(kVolumeBytes / 1024) + "K";
    const auto map = runCommand({"sgdisk", "-n", range, "-t", "1:AF00", image_});
    if (map.exitCode != 0) {
        error = "sgdisk: " + map.output;
        return;
    }
    // Without conv=notrunc, dd would cut the image off behind the volume and lose the backup
    // table.
    const auto copy = runCommand({"dd", "if=" + volumeImage, "of=" + image_, "bs=512", "seek=" + std::to_string(kFirstSector),
                                  "conv=notrunc", "status=none"});
    if (copy.exitCode != 0) {
        error = "dd: " + copy.output;
        return;
    }
    const auto loop = runCommand({"losetup", "-f", "--show", image_});
    if (loop.exitCode != 0) {
        error = "no loop device: " + loop.output;
        return;
    }
    // The newline losetup prints must go, since paths are built from node. From here on the
    // destructor detaches the device, even if a later step fails.
    node = Trim(loop.output);
    const korvane::Status registered =
        korvane::device::Blkpg::update(node, {{1, std::uint64_t(kFirstSector) * 512, kVolumeBytes}});
    if (!registered) {
        error = registered.message();
        return;
    }
    partition = node + "p1";
    // The device node can appear a little later; this waits up to 5 seconds.
    for (int i = 0; i < 50 && ::access(partition.c_str(), F_OK) != 0; ++i)
        ::usleep(100000);
    // Dropping the five characters of "/dev/" turns /dev/loop3 into loop3.
    std::ifstream seqFile("/sys/block/" + node.substr(5) + "/diskseq");
    std::string seq;
    seqFile >> seq;
    if (seq.empty()) {
        error = "no diskseq for " + node;
        return;
    }
    volume = QString::fromStdString("disk" + seq + "s1");
    built.image = partition;
}

DefragLoopDisk::~DefragLoopDisk()
{
    if (node.empty())
        return;
    // A partition that something still has open (udev's probe) is not
    // dropped; the loop device would then stay attached for good.
    const std::string kernel = node.substr(5);
    const std::string entry = "/sys/block/" + kernel + "/" + kernel + "p1";
    // Up to 30 tries, 0.1 seconds apart; the sysfs entry vanishing, not the call's result, ends
    // them.
    for (int i = 0; i < 30; ++i) {
        (void)korvane::device::Blkpg::update(node, {});
        if (::access(entry.c_str(), F_OK) != 0)
            break;
        ::usleep(100000);
    }
    runCommand({"losetup", "-d", node});
}

void DefragLoopDisk::ExpectFilesIntact(const std::string& folder, const std::string& what) const
{
    const std::string copy = folder + "/volume-copy.img";
    const auto r = runCommand({"dd", "if=" + image_, "of=" + copy, "bs=512", "skip=" + std::to_string(kFirstSector),
                               "count=" + std::to_string(kVolumeBytes / 512), "status=none"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Only this duplicate points at the copy; built keeps naming the partition.
    korvane::extentor::test::BuiltVolume copied = built;
    copied.image = copy;
    korvane::extentor::test::ExpectContents(copied, copy, what);
    std::remove(copy.c_str());
}
