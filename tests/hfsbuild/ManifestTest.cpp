// The manifest tool: statements it refuses, and a report that matches the
// volume it wrote, as sleuthkit reads that volume.
#include "Manifest.h"
#include "Oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace korvane::testing;

namespace {

std::string hfsbuildPath() { return std::string(std::getenv("KORVANE_BINARY_DIR")) + "/tests/hfsbuild/hfsbuild"; }

} // namespace

TEST(Manifest, RefusesBadStatements)
{
    const char* bad[] = {
        "",                                          // no volume
        "folder /a\nvolume size=8M",                 // volume not first
        "volume block=4096",                         // no size
        "volume size=8M\nvolume size=8M",            // two volumes
        "volume size=8M turbo",                      // unknown flag
        "volume size=8Q",                            // bad number
        "volume size=8M\nfile",                      // no path
        "volume size=8M\nfile /a size=x",            // bad size
        "volume size=8M\nfile /a placement=sideways",
        "volume size=8M\nfile /a fragments=0",
        "volume size=8M\nfile /a xattr=name",        // no size for the attribute
        "volume size=8M\nfile /a text=\"open",       // unclosed quote
        "volume size=8M\nfiles many /a%d",
        "volume size=8M\nfree",
        "volume size=8M\nshred /a",
    };
    for (const char* text : bad) {
        Manifest m;
        EXPECT_FALSE(Manifest::parse(text, &m)) << text;
    }
    Manifest m;
    ASSERT_TRUE(Manifest::parse("# a comment\nvolume size=8M name=\"Two Words\" hfsx journal\n\nfile /a text=hi # trailing", &m));
    EXPECT_EQ(m.options().name, "Two Words");
    EXPECT_TRUE(m.options().caseSensitive);
    EXPECT_TRUE(m.options().journaled);
    EXPECT_EQ(m.options().size, 8u << 20);
}

TEST(Manifest, ReportMatchesTheVolumeOnDisk)
{
    for (const char* tool : {"fls", "icat", "istat"})
        if (!haveProgram(tool))
            GTEST_SKIP() << tool << " is not installed";
    TempFolder tmp;
    const std::string manifest = tmp.path() + "/volume.manifest", image = tmp.path() + "/volume.img";
    std::ofstream(manifest) << "volume size=8M block=4096 name=Report seed=5\n"
                               "folder \"/Empty Folder\"\n"
                               "file /Docs/a.txt text=\"hello world\"\n"
                               "file /big.bin size=300K placement=fragmented fragments=12 gap=2\n"
                               "free 10\n"
                               "file /r.bin size=10K rsrc-size=3000 xattr=com.example.tag:32\n"
                               "file /gaps.bin size=20K placement=fillgaps\n"
                               "files 3 /many/f%02d size=1K\n";
    CommandResult built = runCommand({hfsbuildPath(), manifest, image});
    ASSERT_EQ(built.exitCode, 0) << built.output;

    std::istringstream lines(built.output);
    std::string line;
    int files = 0, folders = 0, rsrc = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "volume") {
            std::string blockSize, total, free, offset, name;
            words >> blockSize >> total >> free >> offset >> name;
            EXPECT_EQ(blockSize, "4096");
            EXPECT_EQ(total, "2048");
            EXPECT_EQ(name, "Report");
            continue;
        }
        if (kind == "folder") {
            ++folders;
            continue;
        }
        ASSERT_TRUE(kind == "file" || kind == "rsrc") << line;
        std::string cnid, size, sha, extents, path;
        words >> cnid >> size >> sha >> extents;
        std::getline(words >> std::ws, path);
        // Contents, as sleuthkit reads them.
        const std::string copy = tmp.path() + "/fork";
        const std::string object = kind == "file" ? cnid : cnid + "-4353-1"; // the resource fork attribute
        CommandResult cat = runCommand({"sh", "-c", "icat \"$1\" \"$2\" > \"$3\"", "icat", image, object, copy});
        ASSERT_EQ(cat.exitCode, 0) << cat.output;
        EXPECT_EQ(sha256OfFile(copy), sha) << line;
        // Extents: the blocks sleuthkit lists for the fork, in order.
        CommandResult stat = runCommand({"istat", image, cnid});
        ASSERT_EQ(stat.exitCode, 0) << stat.output;
        std::string section = kind == "file" ? "Data Fork Blocks:" : "Resource Fork Blocks:";
        const std::size_t at = stat.output.find(section);
        ASSERT_NE(at, std::string::npos) << stat.output;
        std::istringstream blocks(stat.output.substr(at + section.size()));
        std::vector<unsigned long> listed;
        std::string word;
        while (blocks >> word && word.find_first_not_of("0123456789-") == std::string::npos) {
            const std::size_t dash = word.find('-');
            const unsigned long first = std::stoul(word.substr(0, dash));
            const unsigned long last = dash == std::string::npos ? first : std::stoul(word.substr(dash + 1));
            for (unsigned long b = first; b <= last; ++b)
                listed.push_back(b);
        }
        std::vector<unsigned long> reported;
        std::istringstream runs(extents);
        std::string run;
        while (std::getline(runs, run, ',')) {
            const std::size_t plus = run.find('+');
            const unsigned long start = std::stoul(run.substr(0, plus)), count = std::stoul(run.substr(plus + 1));
            for (unsigned long b = start; b < start + count; ++b)
                reported.push_back(b);
        }
        EXPECT_EQ(listed, reported) << line;
        (kind == "file" ? files : rsrc)++;
    }
    EXPECT_EQ(files, 7);
    EXPECT_EQ(rsrc, 1);
    EXPECT_EQ(folders, 3); // /Empty Folder, /Docs, /many

    // Read back from the volume, the report is the same, line for line.
    CommandResult listed = runCommand({hfsbuildPath(), "--list", image});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_EQ(listed.output, built.output);
    CommandResult all = runCommand({hfsbuildPath(), "--list", "--all", image});
    EXPECT_NE(all.output.find("HFS+ Private Data"), std::string::npos);
    CommandResult notAVolume = runCommand({hfsbuildPath(), "--list", manifest});
    EXPECT_NE(notAVolume.exitCode, 0);
}
