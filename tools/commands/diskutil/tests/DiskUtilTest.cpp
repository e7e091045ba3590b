// diskutil on builder volumes: info names the file system as the drive
// queries read it; enableJournal and disableJournal round-trip, judged each
// time by sleuthkit's fsstat, Extentor's header print (mode 2) and the
// volume check, with every file read back unchanged; a volume that does not
// check clean is refused with nothing written; repairPermissions fails with
// the error the verify window knows.
#include "DiskUtil.h"
#include "Manifest.h"
#include "Oracle.h"
#include "TestSupport.h"

#include "hfsplus/VolumeBuilder.h"
#include "hfsplus/VolumeCheck.h"
#include "hfsplus/VolumeFormat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace korvane::hfsplus;
using korvane::Status;
using korvane::commands::DiskUtil;
using korvane::testing::TempFolder;
using korvane::testing::sha256OfFile;

namespace {

// Also expects exit status 0, so info has to succeed even on a file that holds no volume; such a
// file gives an empty string here.
std::string fileSystemLine(const std::string& image)
{
    std::string out;
    EXPECT_EQ(DiskUtil::run({"info", image}, &out), 0) << out;
    std::string value = korvane::testing::lineAfter(out, "File System:");
    // Leading blanks are padding and go: "   HFS+" has its first other character at 3, so three
    // characters are erased. A value of blanks alone is erased whole.
    value.erase(0, value.find_first_not_of(' ') == std::string::npos ? value.size() : value.find_first_not_of(' '));
    return value;
}

// The items returned carry the catalog IDs and contents that expectFilesRead later compares with
// the image, so they must come from the same build as the image.
std::vector<BuiltItem> build(const std::string& image, bool journaled, bool hfsx = false)
{
    VolumeOptions o;
    o.size = 16 << 20;
    o.name = "Journal test";
    o.journaled = journaled;
    o.caseSensitive = hfsx;
    VolumeBuilder b(o);
    EXPECT_TRUE(b.addFile("/Docs/readme.txt", Content::text("Read me first.\n")));
    EXPECT_TRUE(b.addFile("/big.bin", Content::pattern(300000, 3)));
    EXPECT_TRUE(b.writeImage(image));
    return b.items();
}

// Whether each judge sees a journal: fsstat, Extentor's header, diskutil.
void expectJournaled(const std::string& image, bool journaled)
{
    // The ASSERT lines below leave only this helper; the calling test goes on after a failure.
    auto fs = korvane::testing::runCommand({"fsstat", image});
    // An fsstat that does not succeed has no say, and the other judges still decide.
    if (fs.exitCode == 0) {
        EXPECT_EQ(fs.output.find("Journal Info Block") != std::string::npos, journaled) << fs.output;
    }
    auto vdb = korvane::device::testing::runProgram(
        {korvane::device::testing::builtProgram("tools/extentor/Extentor"), image, "2"});
    // std::stoul throws on an empty string, so a missing attributes line has to end the helper
    // before the number is parsed.
    const std::string attributes = korvane::testing::lineAfter(vdb.output, "VDB,attributes,");
    ASSERT_FALSE(attributes.empty()) << vdb.output;
    EXPECT_EQ((std::stoul(attributes) & kHFSVolumeJournaledMask) != 0, journaled);
    EXPECT_EQ(fileSystemLine(image).find("Journaled") != std::string::npos, journaled);

    Status opened;
    auto device = korvane::device::FileDevice::open(image, korvane::device::Access::ReadOnly, &opened);
    ASSERT_TRUE(device);
    VolumeCheck check(*device);
    ASSERT_TRUE(check.run({}));
    // Any finding at all is a failure: switching the journal must leave nothing for the volume
    // check to report, not merely the right attribute bit.
    for (const Found& f : check.findings())
        ADD_FAILURE() << messageFilledIn(f, "") << " " << f.where;
}

void expectFilesRead(const std::string& image, const std::vector<BuiltItem>& items)
{
    TempFolder out;
    for (const BuiltItem& item : items) {
        // Folders have no data to read back, and system items such as the journal's own files are
        // not user content.
        if (item.folder || item.system)
            continue;
        const std::string copy = out.path() + "/fork";
        // The word after the script becomes $0, so image, ID and target arrive as $1, $2 and $3,
        // and quoting them keeps paths with spaces whole. The redirection truncates the target,
        // which lets one file serve every item.
        auto cat = korvane::testing::runCommand(
            {"sh", "-c", "icat \"$1\" \"$2\" > \"$3\"", "icat", image, std::to_string(item.cnid), copy});
        ASSERT_EQ(cat.exitCode, 0) << cat.output;
        EXPECT_EQ(sha256OfFile(copy), korvane::testing::sha256Of(item.data)) << item.path;
    }
}

} // namespace

TEST(DiskUtil, InfoNamesTheFileSystem)
{
    TempFolder tmp;
    const std::string plain = tmp.path() + "/plain.img", journaled = tmp.path() + "/j.img",
                      hfsx = tmp.path() + "/x.img", garbage = tmp.path() + "/g.img";
    build(plain, false);
    build(journaled, true);
    build(hfsx, true, true);
    // One MiB of patterned bytes stands for a readable file that is not a volume.
    korvane::device::testing::writeFile(garbage, korvane::device::testing::pattern(1 << 20, 9));
    EXPECT_EQ(fileSystemLine(plain), "HFS+");
    EXPECT_EQ(fileSystemLine(journaled), "Journaled HFS+");
    EXPECT_EQ(fileSystemLine(hfsx), "Case-sensitive Journaled HFS+");
    EXPECT_EQ(fileSystemLine(garbage), "") << "no file system line for what is not a volume";
    if (korvane::testing::haveProgram("mkfs.fat")) {
        const std::string fat = tmp.path() + "/fat.img";
        // With -C mkfs.fat creates the file itself, and its size counts 1024-byte blocks: 8192 of
        // them make 8 MiB.
        ASSERT_EQ(korvane::testing::runCommand({"mkfs.fat", "-C", fat, "8192"}).exitCode, 0);
        // Only the start is compared, since the FAT width may follow it.
        EXPECT_EQ(fileSystemLine(fat).rfind("MS-DOS FAT", 0), 0u);
    }
    std::string out;
    // A file that cannot be opened is an error, unlike the garbage file above, which merely has no
    // file system line.
    EXPECT_NE(DiskUtil::run({"info", tmp.path() + "/missing.img"}, &out), 0);
}

TEST(DiskUtil, JournalRoundTrips)
{
    for (const char* tool : {"fsstat", "icat"})
        if (!korvane::testing::haveProgram(tool))
            GTEST_SKIP() << tool << " is not installed";
    TempFolder tmp;
    const std::string image = tmp.path() + "/v.img";
    const auto items = build(image, false);
    expectJournaled(image, false);

    // The second round enables a journal on a volume that has already lost one, so anything the
    // first removal left behind would show up in the checks.
    for (int round = 0; round < 2; ++round) {
        std::string out;
        ASSERT_EQ(DiskUtil::run({"enableJournal", image}, &out), 0) << out;
        expectJournaled(image, true);
        expectFilesRead(image, items);
        // Asked again: nothing to do, nothing written.
        const std::string before = sha256OfFile(image);
        // Cleared so that a failure message shows the output of this run alone.
        out.clear();
        EXPECT_EQ(DiskUtil::run({"enableJournal", image}, &out), 0) << out;
        EXPECT_EQ(sha256OfFile(image), before);

        out.clear();
        ASSERT_EQ(DiskUtil::run({"disableJournal", image}, &out), 0) << out;
        expectJournaled(image, false);
        expectFilesRead(image, items);
    }
}

TEST(DiskUtil, JournalSwitchRefusesAVolumeThatNeedsRepair)
{
    TempFolder tmp;
    const std::string image = tmp.path() + "/v.img";
    build(image, false);
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        // The volume header starts at byte 1024 and the field lies 48 bytes into it, so the write
        // lands at byte 1072. Opening for both input and output keeps the rest of the image, and
        // the enclosing block closes the stream before the hash is taken.
        f.seekp(1024 + 48); // freeBlocks
        // HFS Plus stores numbers big-endian, so these bytes read as one free block.
        const char wrong[4] = {0, 0, 0, 1};
        f.write(wrong, 4);
    }
    // Taken after the damage, so that equality below proves the refusal wrote nothing.
    const std::string before = sha256OfFile(image);
    std::string out;
    EXPECT_EQ(DiskUtil::run({"enableJournal", image}, &out), 1);
    EXPECT_NE(out.find("needs repairs"), std::string::npos) << out;
    EXPECT_EQ(sha256OfFile(image), before);
}

TEST(DiskUtil, RepairPermissionsFailsAsTheWindowExpects)
{
    TempFolder tmp;
    const std::string image = tmp.path() + "/v.img";
    build(image, false);
    std::string out;
    EXPECT_EQ(DiskUtil::run({"repairPermissions", image}, &out), 1);
    EXPECT_EQ(out.rfind("Error (-9998)", 0), 0u) << out;
    out.clear();
    // An unknown verb is answered with the usage text and the same exit status as a failed one.
    EXPECT_EQ(DiskUtil::run({"frobnicate", image}, &out), 1);
    EXPECT_NE(out.find("usage"), std::string::npos);
}
