// newfs_msdos without root: its command line, the volumes it makes on image
// files as fsck.fat sees them, and what it refuses (a mounted medium, a
// missing or failing mkfs.fat) without writing anything.
#include "NewfsMsdos.h"
#include "Oracle.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using korvane::commands::NewfsMsdos;
using korvane::commands::NewfsMsdosOptions;
using korvane::commands::NewfsMsdosSystem;
using korvane::testing::CommandResult;
using korvane::testing::runCommand;

namespace {

std::string newfsPath() { return korvane::device::testing::builtProgram("tools/commands/newfs_msdos"); }

// Makes the parent folders as needed, so the made-up sysfs files below can be written in any
// order. An existing file is replaced.
void put(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// A file that cannot be opened gives an empty string, not an error.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Only the last byte is written; the rest reads as zeros. bytes must not be 0, as the seek goes to
// bytes - 1.
void makeImage(const std::string& path, std::uint64_t bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.seekp(static_cast<std::streamoff>(bytes - 1));
    f.put('\0');
}

// A stand-in for mkfs.fat that notes that it ran and ends with status.
std::string fakeMkfs(const std::string& folder, int status)
{
    const std::string path = folder + "/mkfs.fat";
    // The script ignores its arguments and never touches the device. Its one trace is the file
    // "ran" in folder, which the tests look for to learn whether it was started.
    put(path, "#!/bin/sh\ntouch " + folder + "/ran\nexit " + std::to_string(status) + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

} // namespace

TEST(NewfsMsdos, TakesOneDeviceAndNoOptions)
{
    NewfsMsdosOptions o;
    ASSERT_TRUE(NewfsMsdos::parse({"/dev/rdisk5s2"}, &o));
    EXPECT_EQ(o.special, "/dev/rdisk5s2");
    // Even "--" is refused, and so is an empty device name; each refusal must show the usage line.
    const std::vector<std::vector<std::string>> bad = {
        {}, {""}, {"-F", "32", "/dev/rdisk5s2"}, {"-v", "NAME", "/dev/rdisk5s2"}, {"--", "/dev/rdisk5s2"},
        {"/dev/rdisk5s2", "/dev/rdisk5s3"}, {"-I"},
    };
    for (const auto& args : bad) {
        NewfsMsdosOptions none;
        const korvane::Status s = NewfsMsdos::parse(args, &none);
        EXPECT_FALSE(s) << (args.empty() ? "(none)" : args.front());
        EXPECT_NE(s.message().find("usage: newfs_msdos special"), std::string::npos);
    }
}

TEST(NewfsMsdos, FormatsAnImageThatFsckFatFindsClean)
{
    // fsck.fat and mkfs.fat both come from dosfstools; an empty systemMkfs() means that no
    // mkfs.fat was found.
    if (!korvane::testing::haveProgram("fsck.fat") || NewfsMsdos::systemMkfs().empty())
        GTEST_SKIP() << "dosfstools is not installed";
    // Sizes that give FAT12, FAT16 and FAT32 under mkfs.fat's own choice.
    for (std::uint64_t mb : {4ull, 64ull, 600ull}) {
        korvane::testing::TempFolder tmp;
        const std::string image = tmp.path() + "/fat.img";
        makeImage(image, mb << 20);
        CommandResult made = runCommand({newfsPath(), image});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        EXPECT_NE(made.output.find("Initialized " + image + " as a FAT volume"), std::string::npos) << made.output;
        CommandResult check = runCommand({"fsck.fat", "-n", image});
        EXPECT_EQ(check.exitCode, 0) << mb << " MB: " << check.output;
        // A new volume must be empty as well as consistent, so the file count is checked besides
        // the exit code.
        EXPECT_NE(check.output.find("0 files"), std::string::npos) << check.output;
    }
}

TEST(NewfsMsdos, WithoutAWorkingMkfsNothingIsWritten)
{
    korvane::testing::TempFolder tmp;
    const std::string image = tmp.path() + "/fat.img";
    makeImage(image, 8 << 20);
    NewfsMsdosSystem missing;
    // Not even the folder "absent" exists, so this path cannot name a program.
    missing.mkfs = tmp.path() + "/absent/mkfs.fat";
    std::string report;
    korvane::Status s = NewfsMsdos::run({image}, missing, &report);
    EXPECT_FALSE(s);
    EXPECT_NE(s.message().find("mkfs.fat is not installed"), std::string::npos) << s.message();

    NewfsMsdosSystem failing;
    // The fake exits with 1 without writing, so any byte that is not zero in the image afterwards
    // would come from run itself.
    failing.mkfs = fakeMkfs(tmp.path(), 1);
    s = NewfsMsdos::run({image}, failing, &report);
    EXPECT_FALSE(s);
    EXPECT_NE(s.message().find("mkfs.fat could not make the volume on " + image), std::string::npos) << s.message();
    EXPECT_EQ(fileBytes(image).find_first_not_of('\0'), std::string::npos);

    // An absent device: mkfs.fat is never started.
    std::filesystem::remove(tmp.path() + "/ran");
    s = NewfsMsdos::run({tmp.path() + "/absent.img"}, failing, &report);
    EXPECT_FALSE(s);
    // The marker left by the failing run was removed above, so finding one here would mean that
    // mkfs.fat was started again.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/ran"));
}

// A made-up machine: disk14 (loop3) whose partition 1 is mounted; partition
// 2 is not, and nothing is mounted on disk15 (loop4).
TEST(NewfsMsdos, RefusesAMediumWithAVolumeMountedOverIt)
{
    korvane::testing::TempFolder dir;
    for (int loop : {3, 4}) {
        const std::string sys = dir.path() + "/sys/block/loop" + std::to_string(loop);
        // 11 + loop gives loop3 the diskseq 14 and loop4 the diskseq 15, the numbers that the
        // names disk14 and disk15 below refer to.
        put(sys + "/diskseq", std::to_string(11 + loop));
        put(sys + "/size", "131072");
        put(sys + "/dev", "7:" + std::to_string(loop));
        put(sys + "/queue/logical_block_size", "512");
        for (int n : {1, 2}) {
            const std::string part = sys + "/loop" + std::to_string(loop) + "p" + std::to_string(n);
            put(part + "/partition", std::to_string(n));
            // Partition 1 covers sectors 2048 to 4095 and partition 2 starts at 4096, so they
            // touch but do not overlap, and a mount on one is not over the other.
            put(part + "/start", std::to_string(2048 * n));
            put(part + "/size", "2048");
            // Gives each partition its own number: loop3p1 is 259:31, which the mount table below
            // must repeat for its /media/Data line.
            put(part + "/dev", "259:" + std::to_string(loop * 10 + n));
        }
    }
    put(dir.path() + "/proc/self/mountinfo", "1 0 254:0 / / rw - ext4 /dev/vda rw\n"
                                             "40 1 259:31 / /media/Data rw - ext4 /dev/loop3p1 rw\n");
    // The disks, the mount table and mkfs.fat all come from the temporary folder, so the real
    // machine's mounts play no part. This fake exits with 0: a refusal below cannot be its
    // failure.
    NewfsMsdosSystem system{korvane::device::SystemDisks(dir.path() + "/sys", dir.path() + "/dev", dir.path() + "/proc"),
                            dir.path() + "/proc", fakeMkfs(dir.path(), 0)};
    // The same mounted partition named with and without /dev/, then the whole disk, which is
    // refused because formatting it would overwrite the mounted partition.
    for (const char* special : {"/dev/rdisk14s1", "disk14s1", "disk14"}) {
        std::string report;
        const korvane::Status s = NewfsMsdos::run({special}, system, &report);
        EXPECT_FALSE(s) << special;
        EXPECT_NE(s.message().find("is mounted on /media/Data; unmount it first"), std::string::npos) << s.message();
    }
    // The refusal has to come before mkfs.fat is started, not after.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/ran"));
    // Partition 2 of the same disk and the other disk pass the check (and
    // then fail to open: this machine has no such disks).
    for (const char* special : {"/dev/rdisk14s2", "disk15"}) {
        std::string report;
        const korvane::Status s = NewfsMsdos::run({special}, system, &report);
        // Only the reason is checked: these runs may fail, but not because of a mount.
        EXPECT_EQ(s.message().find("is mounted"), std::string::npos) << s.message();
    }
}
