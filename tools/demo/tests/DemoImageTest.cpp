// The demo disk as the demo uses it: Demo HD's used blocks reach its end, so
// shrinking it to its smallest size (its used size) must defragment first;
// the defragment, the shrink and a check then leave every file as it was
// (sleuthkit reads the contents, fsck_hfs checks the volume).
#include "partmap/tests/ToolShell.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <sys/wait.h>

namespace {

using korvane::partmap::scripted::sh;
using korvane::partmap::scripted::ShellResult;

std::string build(const std::string& path)
{
    const char* bin = std::getenv("KORVANE_BINARY_DIR");
    return std::string(bin ? bin : ".") + "/" + path;
}

// The contents of every file by its catalog number (sleuthkit's fls, icat).
std::map<std::string, std::string> contents(const std::string& volume)
{
    std::map<std::string, std::string> digests;
    const std::string list = sh("timeout 60 fls -r -f hfs " + volume).output;
    const std::regex file("r/r ([0-9]+):\\s*(.*)");
    for (std::sregex_iterator it(list.begin(), list.end(), file), end; it != end; ++it) {
        const std::string number = (*it)[1].str();
        // 3 to 8 are the volume's own B-tree and allocation files, which a
        // defragment and a resize rewrite.
        if (std::stoi(number) < 16)
            continue;
        digests[(*it)[2].str()] = sh("timeout 60 icat -f hfs " + volume + " " + number + " | sha256sum").output;
    }
    return digests;
}

} // namespace

TEST(DemoImage, ShrinkingDemoHdToItsSmallestSizeDefragmentsItFirstAndKeepsEveryFile)
{
    for (const char* tool : {"fls", "icat", "timeout", "sha256sum", "dd"})
        if (sh(std::string("command -v ") + tool).status != 0)
            GTEST_SKIP() << tool << " is not installed";
    const std::string dir = (std::filesystem::temp_directory_path() / "korvane-demo-XXXXXX").string();
    std::string made = dir;
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    struct Gone {
        std::string path;
        ~Gone() { std::filesystem::remove_all(path); }
    } gone {made};
    ASSERT_EQ(sh("timeout 60 " + build("tools/demo/make_demo_image") + " " + made).status, 0);
    // The volume's blocks of the GUID disk: its entry starts at sector 2048.
    const std::string volume = made + "/demo-hd.img";
    ASSERT_EQ(sh("dd if=" + made + "/korvane-demo-gpt.img of=" + volume + " bs=512 skip=2048 count=81920 status=none")
                  .status,
              0);
    const std::string extentor = "timeout 120 " + build("tools/extentor/Extentor") + " " + volume;
    const auto boundaries = [&] {
        std::smatch m;
        const std::string out = sh(extentor + " 6").output;
        static const std::regex line("PrintBoundaries,([0-9]+),([0-9]+),([0-9]+),([0-9]+)");
        EXPECT_TRUE(std::regex_search(out, m, line)) << out;
        return std::array<long long, 3> {std::stoll(m[2]), std::stoll(m[3]), std::stoll(m[4])};
    };
    const auto [lastUsed, used, total] = boundaries();
    EXPECT_EQ(total, 81920);
    // The used area reaches past the smallest size, by far: a shrink there
    // moves blocks first.
    EXPECT_GT(lastUsed, used + 40000);
    const auto before = contents(volume);
    ASSERT_GE(before.size(), 14u);
    ASSERT_TRUE(before.count("Projects/Film/Rough Cut.mov") || before.count("Rough Cut.mov")) << before.size();

    const ShellResult defrag = sh("yes 0 | " + extentor + " 9");
    EXPECT_NE(defrag.output.find("DATA,DefragToStart,Completed"), std::string::npos) << defrag.output.substr(0, 2000);
    EXPECT_EQ(defrag.output.find("FATALDISKERROR"), std::string::npos);
    EXPECT_LE(boundaries()[0], used);
    const std::string resized = sh(extentor + " 7 " + std::to_string(used)).output;
    EXPECT_NE(resized.find("Resize,0,"), std::string::npos) << resized;
    EXPECT_EQ(boundaries()[2], used);
    // The entry shrinks with it (the map rewrite): the file ends where the
    // volume now does, so its alternate header is the last sector again.
    ASSERT_EQ(sh("truncate -s " + std::to_string(used * 512) + " " + volume).status, 0);
    const ShellResult check = sh("timeout 120 " + build("tools/commands/fsck_hfs/fsck_hfs") + " -n " + volume);
    EXPECT_NE(check.output.find("appears to be OK"), std::string::npos) << check.output;
    EXPECT_EQ(contents(volume), before);
}
