// newfs_hfs: its command line, and the volumes it makes on image files as
// outside tools see them.
#include "NewfsHfs.h"
#include "Oracle.h"

#include "hfsplus/VolumeReader.h"
#include "names/tests/RefusedNames.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using korvane::commands::NewfsHfs;
using korvane::commands::NewfsHfsOptions;
using korvane::testing::CommandResult;
using korvane::testing::lineAfter;
using korvane::testing::runCommand;

namespace {

std::string newfsPath() { return std::string(std::getenv("KORVANE_BINARY_DIR")) + "/tools/commands/newfs_hfs"; }


// Writes one zero as the last byte, and the skipped range before it reads back as zeros too. The
// seek goes to bytes - 1, so bytes must be at least 1.
void makeImage(const std::string& path, std::uint64_t bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.seekp(static_cast<std::streamoff>(bytes - 1));
    f.put('\0');
}

} // namespace

TEST(NewfsHfs, ParsesTheCommonOptions)
{
    struct Good {
        std::vector<std::string> args;
        std::string name;
        bool journaled;
        std::uint64_t journalBytes;
        std::uint32_t blockSize;
        bool hfsx, wrapper, dryRun;
    };
    // A journalBytes or blockSize of 0 means that no size was given. The size after -J is
    // optional: "1m" is taken as one, while a device path after -J is left as the device. Values
    // may be joined to their letter (-J512k), flags may share a dash (-sw), and "--" ends the
    // options, so "-odd-name" is a device.
    const Good good[] = {
        {{"/dev/rdisk5s2"}, "untitled", false, 0, 0, false, false, false},
        {{"-v", "My Disk", "-J", "/dev/rdisk5s2"}, "My Disk", true, 0, 0, false, false, false},
        {{"-J", "1m", "/dev/rdisk5s2"}, "untitled", true, 1 << 20, 0, false, false, false},
        {{"-J512k", "-b", "4k", "/dev/rdisk5s2"}, "untitled", true, 512 << 10, 4096, false, false, false},
        {{"-sw", "-b512", "-vX", "/dev/rdisk5s2"}, "X", false, 0, 512, true, true, false},
        {{"-N", "-J", "--", "-odd-name"}, "untitled", true, 0, 0, false, false, true},
    };
    for (const Good& g : good) {
        NewfsHfsOptions o;
        korvane::Status s = NewfsHfs::parse(g.args, &o);
        ASSERT_TRUE(s) << g.args.front() << ": " << s.message();
        // The device is the last argument in each row of the table, so the row needs no field for
        // it.
        EXPECT_EQ(o.special, g.args.back());
        EXPECT_EQ(o.name, g.name);
        EXPECT_EQ(o.journaled, g.journaled);
        EXPECT_EQ(o.journalBytes, g.journalBytes);
        EXPECT_EQ(o.blockSize, g.blockSize);
        EXPECT_EQ(o.caseSensitive, g.hfsx);
        EXPECT_EQ(o.wrapper, g.wrapper);
        EXPECT_EQ(o.dryRun, g.dryRun);
    }
    // A lone -J has no device left to format. 1000 is not a power of two; 128k is one and is
    // refused all the same. An empty name is an error, not a request for "untitled", and a second
    // device is not ignored.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"-J"},
        {"-x", "/dev/rdisk5s2"},
        {"-b", "1000", "/dev/rdisk5s2"},
        {"-b", "128k", "/dev/rdisk5s2"},
        {"-b"},
        {"-v", "", "/dev/rdisk5s2"},
        {"-Jabc", "/dev/rdisk5s2"},
        {"/dev/rdisk5s2", "/dev/rdisk5s3"},
    };
    for (const auto& args : bad) {
        NewfsHfsOptions o;
        EXPECT_FALSE(NewfsHfs::parse(args, &o)) << (args.empty() ? "(none)" : args.front());
    }
}

TEST(NewfsHfs, ChoosesBlockSizesThatFit)
{
    EXPECT_EQ(NewfsHfs::defaultBlockSize(4ull << 20), 512u);
    EXPECT_EQ(NewfsHfs::defaultBlockSize(8ull << 20), 4096u);
    EXPECT_EQ(NewfsHfs::defaultBlockSize((16ull << 40) - 4096), 4096u); // 2^32 - 1 blocks
    EXPECT_EQ(NewfsHfs::defaultBlockSize(16ull << 40), 8192u);          // 2^32 would not fit
    // 100 TiB is 6,710,886,400 blocks of 16384 bytes, too many for a 32-bit count; 32768 halves
    // that to 3,355,443,200, which fits.
    EXPECT_EQ(NewfsHfs::defaultBlockSize(100ull << 40), 32768u);
}

TEST(NewfsHfs, FormatsAnImageThatSleuthkitReads)
{
    if (!korvane::testing::haveProgram("fsstat"))
        GTEST_SKIP() << "fsstat is not installed";
    struct Case {
        std::vector<std::string> flags;
        std::string type;
        std::string blockSize;
        bool journaled;
    };
    // The flags, then what fsstat must report for them: -s changes the type to HFSX, and -w must
    // still leave an HFS+ volume that fsstat finds from the start of the image.
    const Case cases[] = {
        {{}, "HFS+", "4096", false},
        {{"-J", "-v", "Journal Disk"}, "HFS+", "4096", true},
        {{"-s", "-b", "512"}, "HFSX", "512", false},
        {{"-w", "-b", "4096"}, "HFS+", "4096", false},
    };
    for (const Case& c : cases) {
        korvane::testing::TempFolder tmp;
        const std::string image = tmp.path() + "/disk.img";
        makeImage(image, 16 << 20);
        std::vector<std::string> argv = {newfsPath()};
        argv.insert(argv.end(), c.flags.begin(), c.flags.end());
        argv.push_back(image);
        CommandResult made = runCommand(argv);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        // rfind from position 0 can match only at the start, so this asks whether the output
        // begins with the text.
        EXPECT_EQ(made.output.rfind("Initialized " + image, 0), 0u) << made.output;
        CommandResult fs = runCommand({"fsstat", image});
        ASSERT_EQ(fs.exitCode, 0) << fs.output;
        EXPECT_EQ(lineAfter(fs.output, "File System Type: "), c.type);
        EXPECT_EQ(lineAfter(fs.output, "Allocation Block Size: "), c.blockSize);
        // Only the "Journal Disk" row has -v as its second flag. The size test comes first so that
        // flags[1] and flags[2] exist when read: the empty row stops there, and {"-s", "-b",
        // "512"} passes it but has "-b" second, so it expects "untitled".
        EXPECT_EQ(lineAfter(fs.output, "Volume Name: "), c.flags.size() > 2 && c.flags[1] == "-v" ? c.flags[2] : "untitled");
        EXPECT_EQ(fs.output.find("Journaled") != std::string::npos, c.journaled);
        EXPECT_EQ(lineAfter(fs.output, "Number of files: "), c.journaled ? "2" : "0"); // the journal's two files
    }
}

TEST(NewfsHfs, DryRunAndFailuresLeaveTheDeviceAlone)
{
    korvane::testing::TempFolder tmp;
    const std::string image = tmp.path() + "/disk.img";
    // 8 MiB lets the dry run succeed, while its half, 4 MiB, is less than the 6 MiB journal asked
    // for below.
    makeImage(image, 8 << 20);
    CommandResult dry = runCommand({newfsPath(), "-N", image});
    EXPECT_EQ(dry.exitCode, 0) << dry.output;
    EXPECT_EQ(dry.output.rfind("Would initialize", 0), 0u) << dry.output;
    CommandResult tooBig = runCommand({newfsPath(), "-J", "6m", image}); // a journal larger than half the volume
    EXPECT_NE(tooBig.exitCode, 0);
    CommandResult missing = runCommand({newfsPath(), tmp.path() + "/absent.img"});
    EXPECT_NE(missing.exitCode, 0);
    CommandResult usage = runCommand({newfsPath()});
    EXPECT_NE(usage.exitCode, 0);
    EXPECT_NE(usage.output.find("usage: newfs_hfs"), std::string::npos);
    // Nothing was written: the image is still all zeros.
    std::ifstream in(image, std::ios::binary);
    // The dry run and the refused journal both named this image, so one read at the end covers
    // both.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
}

// Every row of the volume-name rule is refused by -v before the device is
// opened: an image stays as it was, all zeros.
TEST(NewfsHfs, EveryRowOfTheNameRuleIsRefusedAndNothingIsWritten)
{
    // A writable array, because mkdtemp replaces the X's in place with the name it made.
    char folder[] = "/tmp/newfs-names-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string image = std::string(folder) + "/v.img";
    makeImage(image, 4u << 20);
    // The rows share one image, which is examined once after the loop; a write by any of them
    // would show there.
    for (const auto& row : korvane::names::testing::refusedVolumeNames()) {
        NewfsHfsOptions o;
        const korvane::Status s = NewfsHfs::parse({"-v", row.name, image}, &o);
        EXPECT_FALSE(s) << row.name;
        // The message must carry the text of the row's own problem, so a name refused for some
        // other reason fails the test.
        EXPECT_NE(s.message().find(korvane::names::describe(row.problem)), std::string::npos) << s.message();
        // parse alone never touches the image, so the built program is run with the same name as
        // well.
        const CommandResult run = runCommand({newfsPath(), "-v", row.name, image});
        EXPECT_NE(run.exitCode, 0) << row.name;
    }
    std::ifstream f(image, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Catches a truncated or extended image, and keeps an empty read from passing the all-zeros
    // check below.
    EXPECT_EQ(bytes.size(), 4u << 20);
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos) << "newfs_hfs wrote to the image";
    // The image goes first, since rmdir removes only an empty folder.
    unlink(image.c_str());
    rmdir(folder);
}
