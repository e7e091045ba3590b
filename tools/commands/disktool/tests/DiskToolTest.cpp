// disktool without root: its command line, the mountinfo reader, folder
// names, and renaming HFS+ and FAT volumes on image files, judged by
// sleuthkit and dosfstools.
#include "DiskTool.h"
#include "FatLabel.h"
#include "Manifest.h"
#include "Oracle.h"

#include "device/Device.h"
#include "hfsplus/BTreeNode.h"
#include "hfsplus/BTreeReader.h"
#include "hfsplus/BigEndian.h"
#include "hfsplus/VolumeBuilder.h"
#include "names/tests/RefusedNames.h"
#include "hfsplus/RecordDecoder.h"
#include "hfsplus/VolumeReader.h"
#include "hfsplus/VolumeRename.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using korvane::commands::DiskTool;
using korvane::commands::FatLabel;
using korvane::testing::lineAfter;
using korvane::testing::runCommand;

namespace {

// Command output ends in a newline, which would spoil a comparison with a bare name. Blanks at the
// end go too, so a name that ends in one cannot be checked this way.
std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// Builds an HFS+ image from a manifest into path.
void buildVolume(const std::string& manifest, const std::string& path)
{
    // A failed ASSERT leaves only this helper, not the test that called it; the failure is
    // recorded all the same.
    korvane::testing::Manifest m;
    ASSERT_TRUE(korvane::testing::Manifest::parse(manifest, &m));
    korvane::hfsplus::VolumeBuilder builder(m.options());
    ASSERT_TRUE(m.apply(builder));
    const korvane::Status written = builder.writeImage(path);
    ASSERT_TRUE(written) << written.message();
}

// Every index record's key is the first key of the node it points at; the
// number of index nodes seen goes to indexNodes.
void expectIndexKeysMatch(const korvane::hfsplus::BTreeReader& tree, std::uint32_t number, int depth,
                          int* indexNodes)
{
    // The depth limit ends the recursion on a tree whose child pointers form a circle.
    ASSERT_LT(depth, 16);
    std::vector<std::byte> buffer;
    korvane::hfsplus::BTreeNode node;
    ASSERT_TRUE(tree.readNode(number, buffer, &node));
    // Leaves end the recursion and are not counted, so a catalog that is a single leaf leaves the
    // count at 0.
    if (node.kind() != korvane::hfsplus::kBTIndexNode)
        return;
    ++*indexNodes;
    for (std::uint16_t i = 0; i < node.numRecords(); ++i) {
        korvane::hfsplus::KeyedRecord rec;
        ASSERT_TRUE(korvane::hfsplus::splitRecord(node.record(i), true, &rec));
        // The data of an index record begins with the big-endian number of the child node.
        const std::uint32_t child = korvane::hfsplus::load32(rec.data, 0);
        // Both keys are compared as whole byte vectors, so a difference in the parent id fails
        // just as a difference in the name does.
        const std::vector<std::byte> key(rec.key.begin(), rec.key.end());
        std::vector<std::byte> childBuffer;
        korvane::hfsplus::BTreeNode childNode;
        ASSERT_TRUE(tree.readNode(child, childBuffer, &childNode));
        korvane::hfsplus::KeyedRecord first;
        ASSERT_TRUE(korvane::hfsplus::splitRecord(childNode.record(0), true, &first));
        EXPECT_EQ(key, std::vector<std::byte>(first.key.begin(), first.key.end()))
            << "index node " << number << " record " << i;
        expectIndexKeysMatch(tree, child, depth + 1, indexNodes);
    }
}

// The image's volume name is name and its catalog is sound, every index key
// the first key of its child; the index nodes and free nodes are counted.
void expectRenamedCatalogSound(const std::string& image, const std::string& name, int* indexNodes,
                               std::uint32_t* freeNodes = nullptr)
{
    korvane::Status status;
    // Opened for reading only, since tests compare the image's bytes again after this check.
    auto device = korvane::device::FileDevice::open(image, korvane::device::Access::ReadOnly, &status);
    ASSERT_TRUE(device);
    std::string found;
    ASSERT_TRUE(korvane::hfsplus::VolumeRename::name(*device, &found));
    EXPECT_EQ(found, name);
    korvane::hfsplus::VolumeReader volume;
    ASSERT_TRUE(korvane::hfsplus::VolumeReader::open(*device, &volume));
    korvane::hfsplus::BTreeReader catalog;
    ASSERT_TRUE(volume.catalogTree(&catalog));
    korvane::hfsplus::BTreeCounts counts;
    // EXPECT and not ASSERT: the walk over the index keys still runs when the tree's own check
    // fails, and may show where the damage lies.
    const korvane::Status verified = catalog.verify(&counts);
    EXPECT_TRUE(verified) << verified.message();
    *indexNodes = 0;
    expectIndexKeysMatch(catalog, catalog.header().rootNode.get(), 0, indexNodes);
    if (freeNodes)
        *freeNodes = catalog.header().freeNodes.get();
}

int runTool(const std::vector<std::string>& args, std::string* out)
{
    // Uses the default roots; the tests that call this hand in image files, or command lines that
    // are expected to be refused.
    return DiskTool().run(args, out);
}

TEST(DiskTool, CommandLinesOutsideItsFormsAreRefused)
{
    // The rows cover no arguments at all, an option without its device, unknown options, a missing
    // name, one argument too many, and device arguments that are not Mac OS X disk names.
    // "disk2s1;reboot" shows that a valid beginning is not enough.
    const std::vector<std::vector<std::string>> bad = {
        {}, {"-p"}, {"-x", "disk2s1"}, {"-n", "disk2s1"}, {"-p", "disk2s1", "extra"}, {"--", "disk2"},
        {"-p", "disk2s1;reboot"}, {"-u", "sda1"}, {"-m", "../../etc"}, {"-pp", "disk2"},
    };
    for (const auto& args : bad) {
        std::string out;
        // front() must not be called on the empty row, hence the choice.
        EXPECT_EQ(runTool(args, &out), 1) << (args.empty() ? "" : args.front());
        EXPECT_FALSE(out.empty());
    }
}

TEST(DiskTool, ReadsMountInfo)
{
    // \040 is octal for 32, a blank, and \134 for 92, a backslash. The second line has the
    // optional field shared:1 before the lone dash, so the file system type has to be found from
    // the dash and not from a fixed column. The last two lines lack needed fields and are dropped,
    // which leaves three records.
    const std::string text =
        "22 1 0:21 / /proc rw,relatime - proc proc rw\n"
        "40 1 259:0 / /media/Demo\\040HD ro,relatime shared:1 - hfsplus /dev/loop3p1 ro\n"
        "41 1 8:16 / /media/a\\134b rw - vfat /dev/sdb rw\n"
        "garbage line\n"
        "42 1 7:1 / /mnt rw -\n";
    const auto records = DiskTool::parseMountInfo(text);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].major, 259u);
    EXPECT_EQ(records[1].minor, 0u);
    EXPECT_EQ(records[1].mountPoint, "/media/Demo HD");
    EXPECT_EQ(records[1].fileSystem, "hfsplus");
    EXPECT_EQ(records[1].source, "/dev/loop3p1");
    EXPECT_EQ(records[2].mountPoint, "/media/a\\b");
}

TEST(DiskTool, FolderNamesFromVolumeNames)
{
    // Blanks at the ends go and a tab inside is dropped without a replacement. "\n" is not empty
    // to begin with, but nothing is left of it, so the fallback applies there as well.
    const std::pair<const char*, const char*> rows[] = {
        {"Macintosh HD", "Macintosh HD"}, {"a/b", "a:b"}, {"", "disk7s2"}, {".", "disk7s2"},
        {"..", "disk7s2"},                {"  x  ", "x"}, {"tab\there", "tabhere"}, {"\n", "disk7s2"},
    };
    for (const auto& [in, expected] : rows)
        EXPECT_EQ(DiskTool::folderName(in, "disk7s2"), expected) << in;
}

TEST(DiskTool, FatVolumesBelongToTheUserSudoRanFor)
{
    // Both ids must be plain decimal numbers or the result is empty; one good id is not used
    // alone. "1000,umask=0" would otherwise slip a further mount option in after the id, and
    // 12345678901 is larger than a 32-bit id can be.
    EXPECT_EQ(DiskTool::ownerOptions("1000", "1001"), "uid=1000,gid=1001");
    EXPECT_EQ(DiskTool::ownerOptions(nullptr, "1001"), "");
    EXPECT_EQ(DiskTool::ownerOptions("1000", ""), "");
    EXPECT_EQ(DiskTool::ownerOptions("1000,umask=0", "1"), "");
    EXPECT_EQ(DiskTool::ownerOptions("-1", "1"), "");
    EXPECT_EQ(DiskTool::ownerOptions("12345678901", "1"), "");
}

// A made-up machine: disk14 (loop3) with partition 1 mounted and partition
// 2 known to the kernel without a device node; /proc/filesystems without
// hfsplus.
class MadeUpMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named after the kernel's loop3, while diskseq supplies the 14 that the
        // commands below use in disk14.
        const std::string sys = dir.path() + "/sys/block/loop3";
        put(sys + "/diskseq", "14");
        put(sys + "/size", "131072");
        put(sys + "/dev", "7:3");
        put(sys + "/ro", "0");
        put(sys + "/removable", "0");
        put(sys + "/queue/logical_block_size", "512");
        // Partition n starts at sector 2048 * n and is 2048 sectors long, so the two lie side by
        // side: 2048 to 4095 and 4096 to 6143. Their device numbers are 259:1 and 259:2.
        for (int n : {1, 2}) {
            const std::string part = sys + "/loop3p" + std::to_string(n);
            put(part + "/partition", std::to_string(n));
            put(part + "/start", std::to_string(2048 * n));
            put(part + "/size", "2048");
            put(part + "/dev", "259:" + std::to_string(n));
        }
        // Empty plain files serve as device nodes. Leaving out loop3p2 is what makes mounting
        // disk14s2 end in "no device node".
        put(dir.path() + "/dev/loop3", "");
        put(dir.path() + "/dev/loop3p1", "");
        // The device number 259:1 is the same as in loop3p1's dev file, which ties this mount to
        // disk14s1. The root file system's 254:0 belongs to no disk of the made-up tree.
        put(dir.path() + "/proc/self/mountinfo",
            "1 0 254:0 / / rw - ext4 /dev/vda rw\n"
            "40 1 259:1 / " + dir.path() + "/media/Data rw - ext4 /dev/loop3p1 rw\n");
        put(dir.path() + "/proc/filesystems", "nodev\tproc\n\text4\n\tvfat\n");
        roots.sys = dir.path() + "/sys";
        roots.dev = dir.path() + "/dev";
        roots.proc = dir.path() + "/proc";
        roots.volumes = dir.path() + "/media/";
    }
    // An output stream does not create folders, so the parents are made first. The stream is a
    // temporary that closes at the end of its statement, so the text is in the file when put
    // returns.
    static void put(const std::string& path, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }
    // Each call builds a new DiskTool from roots, so no command can depend on what an earlier one
    // left in memory.
    int run(const std::vector<std::string>& args, std::string* out) { return DiskTool(roots).run(args, out); }

    korvane::testing::TempFolder dir;
    DiskTool::Roots roots;
};

TEST_F(MadeUpMachine, WhatIsMountedAndWhatCannotBe)
{
    // out is cleared between the commands so that a message found in it comes from the latest one.
    std::string out;
    EXPECT_EQ(run({"-m", "disk14s1"}, &out), 0);
    EXPECT_NE(out.find("already mounted at " + dir.path() + "/media/Data"), std::string::npos) << out;
    out.clear();
    // The form with /dev/ and the r must lead to the same partition as plain disk14s2.
    EXPECT_EQ(run({"-m", "/dev/rdisk14s2"}, &out), 1);
    EXPECT_NE(out.find("no device node"), std::string::npos) << out;
    out.clear();
    // Having nothing to unmount counts as success, for a known partition as for disk15 below,
    // which the made-up system does not have.
    EXPECT_EQ(run({"-p", "disk14s2"}, &out), 0);
    EXPECT_NE(out.find("disk14s2: no volume is mounted"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(run({"-u", "disk15"}, &out), 0);
    EXPECT_NE(out.find("no volume is mounted"), std::string::npos) << out;
    out.clear();
    // The made-up mount point is no mount of this machine: the unmount fails
    // and says so, naming the volume's folder.
    EXPECT_EQ(run({"-u", "disk14"}, &out), 1);
    EXPECT_NE(out.find("cannot unmount " + dir.path() + "/media/Data"), std::string::npos) << out;
    out.clear();
    // disk14s1 is mounted in the made-up table, so the rename must stop at that and not go on to
    // the empty file that serves as its device.
    EXPECT_EQ(run({"-n", "disk14s1", "New"}, &out), 1);
    EXPECT_NE(out.find("unmount it before renaming"), std::string::npos) << out;
}

struct RenameCase {
    // Not just a label: the word "index" in it makes the test insist that the catalog has index
    // nodes.
    const char* what;
    const char* manifest;
    const char* newName;
};

class HfsRename : public ::testing::TestWithParam<RenameCase> {};

TEST_P(HfsRename, NewNameSeenBySleuthkitAndTheTreeStaysSound)
{
    if (!korvane::testing::haveProgram("fsstat") || !korvane::testing::haveProgram("fls"))
        GTEST_SKIP() << "sleuthkit is not installed";
    const RenameCase& c = GetParam();
    korvane::testing::TempFolder dir;
    const std::string image = dir.path() + "/v.img";
    buildVolume(c.manifest, image);
    // The listing before the rename is the yardstick for the one after it.
    const auto before = runCommand({"fls", "-r", "-p", image});
    ASSERT_EQ(before.exitCode, 0) << before.output;

    std::string out;
    ASSERT_EQ(runTool({"-n", image, c.newName}, &out), 0) << out;

    const auto fsstat = runCommand({"fsstat", image});
    EXPECT_EQ(trim(lineAfter(fsstat.output, "Volume Name: ")), c.newName) << fsstat.output;
    EXPECT_NE(fsstat.output.find("Volume Unmounted Properly"), std::string::npos);
    const auto after = runCommand({"fls", "-r", "-p", image});
    // flsPaths gives each path with its catalog number, so equal results mean that no file was
    // lost, added or given another number.
    EXPECT_EQ(korvane::testing::flsPaths(after.output), korvane::testing::flsPaths(before.output));

    int indexNodes = 0;
    expectRenamedCatalogSound(image, c.newName, &indexNodes);
    // The root folder's record has the lowest parent id, 1, and so comes first in the catalog. Its
    // key, which holds the volume name, is repeated in the index nodes above the first leaf;
    // without index nodes the row would not test that those copies change too.
    if (std::string(c.what).find("index") != std::string::npos) {
        EXPECT_GT(indexNodes, 0) << "the volume was meant to have index nodes";
    }

    std::string encoding;
    // Each row expects encoding 0, including the one whose new name goes beyond ASCII.
    EXPECT_EQ(runTool({"-g", image}, &encoding), 0);
    EXPECT_NE(encoding.find("The volume encoding is 0"), std::string::npos) << encoding;
}

// The rows vary what surrounds the name: a longer name in small blocks, a journal, a wrapper
// volume around the HFS+ one, a case-sensitive volume, and 400 files that fill more than one
// 4096-byte catalog node.
INSTANTIATE_TEST_SUITE_P(
    Volumes, HfsRename,
    ::testing::Values(
        RenameCase{"plain", "volume size=4M block=4096 name=\"Old Name\"\nfile /a.txt text=\"hello\"\n", "New"},
        RenameCase{"longer name", "volume size=4M block=512 name=\"A\"\nfolder /Docs\nfile /Docs/b text=\"x\"\n",
                   "A much longer volume name than the one it had, with blanks"},
        RenameCase{"journaled", "volume size=8M block=4096 name=\"Journaled\" journal\nfile /j text=\"j\"\n",
                   "Still Journaled"},
        RenameCase{"wrapped", "volume size=8M block=4096 name=\"Wrapped\" wrapper\nfile /w text=\"w\"\n", "Unwrapped"},
        RenameCase{"case-sensitive", "volume size=4M block=4096 name=\"X\" hfsx\nfile /x text=\"x\"\n", "y"},
        RenameCase{"many catalog leaves: index keys change too",
                   "volume size=16M block=4096 name=\"Deep\" catalog-node=4096\nfiles 400 /many/file-%04d size=10\n",
                   "Zeta Volume"},
        RenameCase{"unicode", "volume size=4M block=4096 name=\"Plain\"\n", "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"}));

// The whole file in binary mode, so that two calls can show that a refused command changed no
// byte.
std::string fileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A journal fresh from a formatter that leaves its set-up to the first mount:
// the info block says it still needs initialising, and its header is blank.
// It holds nothing, so the rename goes ahead; a journal header that is
// blank without that mark is still refused.
TEST(HfsRename, AJournalStillToBeInitialisedHoldsNothing)
{
    if (!korvane::testing::haveProgram("fsstat"))
        GTEST_SKIP() << "sleuthkit is not installed";
    for (bool needsInit : {true, false}) {
        korvane::testing::TempFolder dir;
        const std::string image = dir.path() + "/v.img";
        buildVolume("volume size=8M block=4096 name=\"Fresh\" journal\nfile /j text=\"j\"\n", image);
        {
            // The block closes the stream at its end, so the changes are in the file before the
            // tool opens it.
            std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
            // Seeks before it reads, so the order in which the two calls that build the journal
            // offset are evaluated does not matter.
            auto be32 = [&](std::uint64_t at) {
                unsigned char b[4] = {};
                f.seekg(static_cast<std::streamoff>(at));
                f.read(reinterpret_cast<char*>(b), 4);
                return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
            };
            // The volume header starts at byte 1024 and holds the block number of the journal info
            // block at offset 12. Blocks are 4096 bytes here, so block 2 would give byte 8192.
            const std::uint64_t info = std::uint64_t(be32(1024 + 12)) * 4096;
            // The info block holds 4 bytes of flags and 32 bytes of device signature, so the
            // journal's 64-bit offset starts at 36; it is read as two halves.
            const std::uint64_t journal = std::uint64_t(be32(info + 36)) << 32 | be32(info + 40);
            if (needsInit) {
                // 0x4 is the flag for a journal that still needs initialising. The other flags are
                // kept, and the value is written back in big-endian order.
                const std::uint32_t flags = be32(info) | 0x4;
                const char b[4] = {char(flags >> 24), char(flags >> 16), char(flags >> 8), char(flags)};
                f.seekp(static_cast<std::streamoff>(info));
                f.write(b, 4);
            }
            const std::string blank(512, '\0');
            f.seekp(static_cast<std::streamoff>(journal));
            f.write(blank.data(), 512);
        }
        std::string out;
        // Without the flag, a blank header cannot be told from a lost journal, so the tool must
        // refuse and leave the image alone.
        if (!needsInit) {
            const std::string before = fileBytes(image);
            EXPECT_EQ(runTool({"-n", image, "Renamed"}, &out), 1) << out;
            EXPECT_NE(out.find("journal header is damaged"), std::string::npos) << out;
            EXPECT_EQ(fileBytes(image), before);
            continue;
        }
        ASSERT_EQ(runTool({"-n", image, "Renamed"}, &out), 0) << out;
        const auto fsstat = runCommand({"fsstat", image});
        EXPECT_EQ(trim(lineAfter(fsstat.output, "Volume Name: ")), "Renamed") << fsstat.output;
    }
}

// icat's copy of a file, by its SHA-256.
std::string icatSha(const std::string& image, unsigned long cnid, const std::string& copy)
{
    // The shell is there only for the redirection. The values arrive as $1 to $3, with "icat"
    // taking the place of $0, so a path with blanks needs no quoting of its own.
    const auto r = runCommand({"sh", "-c", "icat \"$1\" \"$2\" > \"$3\"", "icat", image, std::to_string(cnid), copy}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return korvane::testing::sha256OfFile(copy);
}

// On a volume of 2,000 files the root folder's leaf is full: a long name
// splits it, and every file still reads as before.
TEST(HfsRename, ANameLongerThanTheRoomInItsNodeSplitsIt)
{
    for (const char* tool : {"fsstat", "fls", "icat"})
        if (!korvane::testing::haveProgram(tool))
            GTEST_SKIP() << tool << " is not installed";
    korvane::testing::TempFolder dir;
    const std::string image = dir.path() + "/v.img";
    buildVolume("volume size=32M block=4096 name=\"Full\" catalog-node=4096\n"
                "file /known.txt text=\"hello\"\n"
                "files 2000 /f%04d size=3000\n",
                image);
    const auto before = korvane::testing::flsPaths(runCommand({"fls", "-r", "-p", image}).output);
    ASSERT_GT(before.size(), 2000u);
    // The known file and the first, a middle and the last of the numbered ones, as samples from
    // different places in the catalog.
    const std::vector<std::string> sampled = {"known.txt", "f0000", "f0999", "f1999"};
    std::map<std::string, std::string> hashes;
    for (const auto& path : sampled) {
        // Checked first because at() throws when the path is absent.
        ASSERT_TRUE(before.count(path)) << path;
        hashes[path] = icatSha(image, before.at(path), dir.path() + "/copy");
    }
    // The free node count before any rename is the base for telling later whether a node was
    // split.
    int indexBefore = 0;
    std::uint32_t freeBefore = 0;
    expectRenamedCatalogSound(image, "Full", &indexBefore, &freeBefore);
    // A refused rename leaves every byte as it was.
    const std::string original = fileBytes(image);
    std::string out;
    // The colon at the end makes the name invalid although its length of 201 is allowed, so the
    // refusal is not about room in the node.
    EXPECT_EQ(runTool({"-n", image, std::string(200, 'n') + ":"}, &out), 1) << out;
    EXPECT_EQ(fileBytes(image), original);

    std::string u255;
    // 85 characters of one unit each and 170 letters make 255 UTF-16 units, the longest name HFS+
    // holds, in 85 * 3 + 170 = 425 bytes of UTF-8.
    for (int i = 0; i < 85; ++i)
        u255 += "\xe6\x97\xa5"; // one unit in UTF-16, three bytes in UTF-8
    u255 += std::string(170, 'v');
    // The order matters: the first long name has to make room in a full leaf, the next one grows
    // to the limit, and the last one shrinks the record again. All three act on the same image.
    for (const std::string& name : {std::string(200, 'L'), u255, std::string("Short again")}) {
        out.clear();
        ASSERT_EQ(runTool({"-n", image, name}, &out), 0) << out;
        const auto fsstat = runCommand({"fsstat", image});
        EXPECT_EQ(trim(lineAfter(fsstat.output, "Volume Name: ")), name) << fsstat.output;
        EXPECT_NE(fsstat.output.find("Volume Unmounted Properly"), std::string::npos) << fsstat.output;
        const auto after = korvane::testing::flsPaths(runCommand({"fls", "-r", "-p", image}).output);
        EXPECT_EQ(after, before);
        for (const auto& path : sampled)
            EXPECT_EQ(icatSha(image, after.at(path), dir.path() + "/copy"), hashes[path]) << path;

        int indexNodes = 0;
        std::uint32_t freeNodes = 0;
        expectRenamedCatalogSound(image, name, &indexNodes, &freeNodes);
        EXPECT_GT(indexNodes, 0);
        // Picks out the first name alone, since the others have 425 and 11 bytes. A split takes a
        // node from the free ones, so the count must fall below the one taken before the renames.
        if (name.size() == 200) {
            EXPECT_LT(freeNodes, freeBefore) << "the long name was meant to split the root folder's leaf";
        }
    }
    korvane::testing::TempFolder known;
    {
        std::ofstream f(known.path() + "/k", std::ios::binary);
        f << "hello";
    }
    // The other hashes only show that the contents stayed the same; this one also ties what icat
    // reads to bytes known from outside the image.
    EXPECT_EQ(hashes["known.txt"], korvane::testing::sha256OfFile(known.path() + "/k"));
}

TEST(HfsRenameRefusals, NothingIsWritten)
{
    korvane::testing::TempFolder dir;
    const std::string image = dir.path() + "/v.img";
    buildVolume("volume size=4M block=4096 name=\"Keep\"\nfile /a text=\"a\"\n", image);
    const std::string original = fileBytes(image);
    // A colon, an empty name, and a name of more than 255 units.
    for (const char* bad : {"a:b", "", "this name is far too long for any volume because it goes on and on and on and "
                                        "on and on and on and on and on and on and on and on and on and on and on and "
                                        "on and on and on and on and on and on and on and on and on and on and on and "
                                        "on past two hundred and fifty five units"}) {
        std::string out;
        EXPECT_EQ(runTool({"-n", image, bad}, &out), 1) << bad;
        EXPECT_EQ(fileBytes(image), original) << bad;
    }
    // A volume that was not cleanly unmounted is refused.
    {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        // The volume header's attributes are a big-endian 32-bit number at offset 4. Bit 8 is
        // 0x00000100, stored as 00 00 01 00, so it is the lowest bit of the third byte. Clearing
        // it marks the volume as not cleanly unmounted.
        f.seekg(1024 + 4);
        unsigned char attributes[4];
        f.read(reinterpret_cast<char*>(attributes), 4);
        attributes[2] &= static_cast<unsigned char>(~0x01);  // bit 8
        f.seekp(1024 + 4);
        f.write(reinterpret_cast<const char*>(attributes), 4);
    }
    // Taken after the bit was cleared, because original no longer matches the image.
    const std::string dirty = fileBytes(image);
    std::string out;
    EXPECT_EQ(runTool({"-n", image, "Other"}, &out), 1);
    EXPECT_NE(out.find("not cleanly unmounted"), std::string::npos) << out;
    EXPECT_EQ(fileBytes(image), dirty);
}

TEST(DiskTool, NeitherHfsNorFatCannotBeRenamed)
{
    korvane::testing::TempFolder dir;
    const std::string image = dir.path() + "/zero.img";
    // One MiB of zeros has neither the 0x55 0xAA ending of a boot sector nor an HFS+ signature.
    std::ofstream(image, std::ios::binary) << std::string(1 << 20, '\0');
    std::string out;
    EXPECT_EQ(runTool({"-n", image, "X"}, &out), 1);
    EXPECT_NE(out.find("neither an HFS+ nor a FAT volume"), std::string::npos) << out;
}

struct FatCase {
    const char* fatBits;
    // Given to mkfs.fat, which counts in blocks of 1024 bytes: 4096 makes a 4 MiB image.
    const char* size;
    const char* oldLabel;  // "" makes the volume without a label
    const char* newLabel;
    // The label expected back, which differs from newLabel where letters are raised to upper case.
    const char* shown;
};

class FatRename : public ::testing::TestWithParam<FatCase> {};

TEST_P(FatRename, FatlabelShowsTheNewLabelAndFsckFindsNothing)
{
    if (!korvane::testing::haveProgram("mkfs.fat") || !korvane::testing::haveProgram("fatlabel")
        || !korvane::testing::haveProgram("fsck.fat"))
        GTEST_SKIP() << "dosfstools is not installed";
    const FatCase& c = GetParam();
    korvane::testing::TempFolder dir;
    const std::string image = dir.path() + "/fat.img";
    std::vector<std::string> mkfs = {"mkfs.fat", "-F", c.fatBits, "-C", image, c.size};
    // Both insertions go to the same place, so the label goes in first and "-n" then lands before
    // it. Without an old label the option is left out altogether.
    if (*c.oldLabel) {
        mkfs.insert(mkfs.begin() + 1, c.oldLabel);
        mkfs.insert(mkfs.begin() + 1, "-n");
    }
    const auto made = runCommand(mkfs);
    ASSERT_EQ(made.exitCode, 0) << made.output;

    std::string out;
    ASSERT_EQ(runTool({"-n", image, c.newLabel}, &out), 0) << out;
    const auto label = runCommand({"fatlabel", image});
    EXPECT_EQ(trim(label.output), c.shown);
    // With -n fsck.fat only looks and changes nothing, so the label is read back below from the
    // image as the tool left it.
    const auto fsck = runCommand({"fsck.fat", "-n", image});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;

    korvane::Status status;
    auto device = korvane::device::FileDevice::open(image, korvane::device::Access::ReadOnly, &status);
    ASSERT_TRUE(device);
    std::string read;
    // Reads the label through FatLabel as well, so that its reader and fatlabel must agree.
    ASSERT_TRUE(FatLabel::read(*device, &read));
    EXPECT_EQ(read, c.shown);
}

// "ELEVEN CHAR" and "FAT32 ADDED" fill the field to its 11 bytes. The two rows without an old
// label start with no label entry, so they take the path that writes a new one into a free slot,
// once in a fixed root folder and once in a cluster chain.
INSTANTIATE_TEST_SUITE_P(Volumes, FatRename,
                         ::testing::Values(FatCase{"12", "4096", "OLD", "NEW NAME", "NEW NAME"},
                                           FatCase{"16", "20480", "SIXTEEN", "lower", "LOWER"},
                                           FatCase{"32", "40960", "THIRTYTWO", "ELEVEN CHAR", "ELEVEN CHAR"},
                                           FatCase{"16", "20480", "", "ADDED", "ADDED"},
                                           FatCase{"32", "40960", "", "FAT32 ADDED", "FAT32 ADDED"}));

// Every row of the volume-name rule is refused before the volume is opened,
// with the reason, the name printed only made safe, and every byte as it was.
TEST(RenameRefusals, EveryRowOfTheNameRuleChangesNothingOnEitherFileSystem)
{
    korvane::testing::TempFolder dir;
    const std::string hfs = dir.path() + "/v.img";
    buildVolume("volume size=4M block=4096 name=\"Keep\"\nfile /a text=\"a\"\n", hfs);
    std::vector<std::string> images = {hfs};
    // The HFS+ image is tested in either case; the FAT one joins only where mkfs.fat is installed,
    // without skipping the test.
    if (korvane::testing::haveProgram("mkfs.fat")) {
        const std::string fat = dir.path() + "/fat.img";
        ASSERT_EQ(runCommand({"mkfs.fat", "-n", "KEEP", "-C", fat, "4096"}).exitCode, 0);
        images.push_back(fat);
    }
    for (const std::string& image : images) {
        const std::string original = fileBytes(image);
        for (const auto& row : korvane::names::testing::refusedVolumeNames()) {
            std::string out;
            EXPECT_EQ(runTool({"-n", image, row.name}, &out), 1) << row.name;
            // The message must hold the text for this row's own problem, so a refusal for some
            // other reason does not pass.
            EXPECT_NE(out.find(korvane::names::describe(row.problem)), std::string::npos) << out;
            // One line: nothing of the name can start a line of its own.
            EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
            EXPECT_EQ(fileBytes(image), original) << image << ": " << row.name;
        }
    }
}

TEST(FatRenameRefusals, BadLabelsChangeNothing)
{
    if (!korvane::testing::haveProgram("mkfs.fat"))
        GTEST_SKIP() << "dosfstools is not installed";
    korvane::testing::TempFolder dir;
    const std::string image = dir.path() + "/fat.img";
    ASSERT_EQ(runCommand({"mkfs.fat", "-n", "KEEP", "-C", image, "4096"}).exitCode, 0);
    const std::string original = fileBytes(image);
    // Each row breaks one rule of FatLabel::field: a character outside its set, 12 characters in
    // "TWELVE CHARS", a leading blank, an empty name, or bytes beyond ASCII.
    for (const char* bad : {"A*B", "TWELVE CHARS", "a.b", " LEAD", "", "A\"B", "caf\xc3\xa9"}) {
        std::string out;
        EXPECT_EQ(runTool({"-n", image, bad}, &out), 1) << bad;
        EXPECT_EQ(fileBytes(image), original) << bad;
    }
}

// An icon family file of `payload` bytes after its head and one element head.
std::string iconFamily(std::size_t payload, std::uint8_t seed)
{
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // An element's length counts its own 8-byte head, and the family's length counts the file's
    // 8-byte head too. A payload of 100 gives an element of 108 and a file of 116 bytes.
    std::string body = "ic07" + be32(std::uint32_t(payload + 8));
    // The contents depend on position and seed and can be made again: with seed 7 the first bytes
    // are 7, 138 and 13.
    for (std::size_t i = 0; i < payload; ++i)
        body.push_back(char((i * 131 + seed) & 0xFF));
    return "icns" + be32(std::uint32_t(body.size() + 8)) + body;
}

// The root folder's Finder flags, from the volume's catalog.
std::uint16_t rootFinderFlags(const std::string& image)
{
    korvane::Status status;
    auto device = korvane::device::FileDevice::open(image, korvane::device::Access::ReadOnly, &status);
    korvane::hfsplus::VolumeReader volume;
    korvane::hfsplus::BTreeReader catalog;
    // A volume that cannot be opened gives 0, which then fails the test's check for the icon flag.
    if (!device || !korvane::hfsplus::VolumeReader::open(*device, &volume) || !volume.catalogTree(&catalog))
        return 0;
    std::uint16_t flags = 0;
    (void)catalog.forEachLeafRecord([&](const korvane::hfsplus::KeyedRecord& rec, std::uint32_t, std::uint16_t) {
        korvane::hfsplus::CatalogRecordView view;
        // The type is tested before the folder fields are looked at, since a file or thread record
        // has other contents in that place.
        if (korvane::hfsplus::RecordDecoder::catalogRecord(rec.data, &view) && view.type == korvane::hfsplus::kHFSPlusFolderRecord
            && view.folder.folderID.get() == korvane::hfsplus::kHFSRootFolderID) {
            flags = view.folder.userInfo.finderFlags.get();
            // False ends the walk, as the root folder has just one folder record; true asks for
            // the next record.
            return false;
        }
        return true;
    });
    return flags;
}

// The catalog's free nodes.
std::uint32_t catalogFreeNodes(const std::string& image)
{
    korvane::Status status;
    auto device = korvane::device::FileDevice::open(image, korvane::device::Access::ReadOnly, &status);
    korvane::hfsplus::VolumeReader volume;
    korvane::hfsplus::BTreeReader catalog;
    if (!device || !korvane::hfsplus::VolumeReader::open(*device, &volume) || !volume.catalogTree(&catalog))
        return 0;
    return catalog.header().freeNodes.get();
}

// Extentor's verify: its fatal lines, "" when clean.
std::string extentorVerify(const std::string& image)
{
    const auto r = runCommand({std::string(std::getenv("KORVANE_BINARY_DIR")) + "/tools/extentor/Extentor", image, "11"});
    std::string fatal;
    std::istringstream lines(r.output);
    // rfind with position 0 can match only at the start of a line, so a line that merely mentions
    // an error further on is not collected.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("FATALDISKERROR", 0) == 0 || line.rfind("ERROR,", 0) == 0)
            fatal += line + "\n";
    return fatal;
}

struct IconCase {
    const char* what;
    const char* manifest;
    // The payload handed to iconFamily; the file is 16 bytes longer. 30000 makes 30016 bytes,
    // which take eight blocks of 4096.
    std::size_t iconBytes;
    bool splits;   // the catalog's leaves are full: the insert splits one
};

class HfsIcon : public ::testing::TestWithParam<IconCase> {};

TEST_P(HfsIcon, TheIconFileAndTheFlagAsSleuthkitAndTheVerifySeeThem)
{
    if (!korvane::testing::haveProgram("fls") || !korvane::testing::haveProgram("icat"))
        GTEST_SKIP() << "sleuthkit is not installed";
    const IconCase& c = GetParam();
    korvane::testing::TempFolder dir;
    const std::string image = dir.path() + "/v.img";
    buildVolume(c.manifest, image);
    const std::string icon = dir.path() + "/Blue.icns";
    const std::string bytes = iconFamily(c.iconBytes, 7);
    std::ofstream(icon, std::ios::binary) << bytes;
    const auto before = korvane::testing::flsPaths(runCommand({"fls", "-r", "-p", image}).output);

    // Taken before the icon goes in, to be compared with the count after it in the row that
    // expects a split.
    const std::uint32_t freeBefore = catalogFreeNodes(image);
    std::string out;
    ASSERT_EQ(runTool({"-i", image, icon}, &out), 0) << out;
    if (c.splits) {
        EXPECT_LT(catalogFreeNodes(image), freeBefore) << c.what;
    }
    auto after = korvane::testing::flsPaths(runCommand({"fls", "-r", "-p", image}).output);
    ASSERT_EQ(after.count(".VolumeIcon.icns"), 1u) << c.what;
    const auto content = runCommand({"icat", image, std::to_string(after[".VolumeIcon.icns"])});
    // Compared inside EXPECT_TRUE so that a mismatch prints the length read and not thousands of
    // binary bytes.
    EXPECT_TRUE(content.output == bytes) << c.what << ": " << content.output.size() << " bytes read";
    // With the new file taken out, the listing must equal the old one: the insert may move records
    // between nodes but must not lose or renumber a file.
    after.erase(".VolumeIcon.icns");
    EXPECT_EQ(after, before) << c.what;
    // Masked, so that other Finder flags of the root folder do not matter.
    EXPECT_EQ(rootFinderFlags(image) & korvane::hfsplus::kHasCustomIcon, korvane::hfsplus::kHasCustomIcon);
    EXPECT_EQ(extentorVerify(image), "") << c.what;
    const auto fsstat = runCommand({"fsstat", image});
    EXPECT_NE(fsstat.output.find("Volume Unmounted Properly"), std::string::npos) << fsstat.output;

    // A second icon is refused and changes nothing.
    const std::string once = fileBytes(image);
    out.clear();
    EXPECT_EQ(runTool({"-i", image, icon}, &out), 1);
    EXPECT_NE(out.find("already holds a .VolumeIcon.icns"), std::string::npos) << out;
    EXPECT_EQ(fileBytes(image), once);
}

// The sizes run from 116 bytes, well inside one block, to 40016 bytes, which need ten blocks of
// 4096. The 512-byte volume stores its 5016 bytes in ten blocks as well.
INSTANTIATE_TEST_SUITE_P(
    Volumes, HfsIcon,
    ::testing::Values(
        IconCase{"plain", "volume size=4M block=4096 name=\"Plain\"\nfile /a.txt text=\"hello\"\n", 30000, false},
        IconCase{"small blocks", "volume size=4M block=512 name=\"Small\"\nfolder /Docs\n", 5000, false},
        IconCase{"case-sensitive", "volume size=4M block=4096 name=\"X\" hfsx\nfile /x text=\"x\"\n", 100, false},
        IconCase{"journaled", "volume size=8M block=4096 name=\"J\" journal\nfile /j text=\"j\"\n", 2000, false},
        // Thousands of files: the catalog's leaves are full, the insert splits nodes.
        IconCase{"thousands of files",
                 "volume size=32M block=4096 name=\"Crowded\" catalog-node=4096 catalog-size=4M fill=100\n"
                 "files 3000 /many/file-with-a-long-name-%05d size=10\n",
                 40000, true}));

TEST(HfsIconRefusals, NothingIsWritten)
{
    korvane::testing::TempFolder dir;
    const std::string image = dir.path() + "/v.img";
    buildVolume("volume size=4M block=4096 name=\"Keep\"\nfile /a text=\"a\"\n", image);
    const std::string original = fileBytes(image);
    const std::string good = dir.path() + "/good.icns";
    std::ofstream(good, std::ios::binary) << iconFamily(100, 1);
    const std::string text = dir.path() + "/note.txt";
    std::ofstream(text) << "not an icon family";
    const std::string wrongLength = dir.path() + "/short.icns";
    // The head still announces 116 bytes while the file holds 90.
    std::ofstream(wrongLength, std::ios::binary) << iconFamily(100, 1).substr(0, 90);
    const std::string huge = dir.path() + "/huge.icns";
    // 2 << 20 is a payload of 2097152 bytes. The family is well formed, so its size is what is
    // left to refuse.
    std::ofstream(huge, std::ios::binary) << iconFamily(2 << 20, 1);
    const std::string link = dir.path() + "/link.icns";
    // The link leads to the good file, so the refusal has to come from its being a link and not
    // from the contents.
    std::filesystem::create_symlink(good, link);
    const std::string fat = dir.path() + "/fat.img";
    // Without mkfs.fat only the FAT part is left out; the rest of the test still runs.
    const bool haveFat = korvane::testing::haveProgram("mkfs.fat") &&
                         runCommand({"mkfs.fat", "-C", fat, "4096"}).exitCode == 0;
    const std::vector<std::vector<std::string>> bad = {
        {"-i", image, text}, {"-i", image, wrongLength}, {"-i", image, huge}, {"-i", image, link},
        {"-i", image, dir.path() + "/absent.icns"}, {"-i", image, good, "extra"},
    };
    for (const auto& args : bad) {
        std::string out;
        EXPECT_EQ(runTool(args, &out), 1) << args[2];
        EXPECT_EQ(fileBytes(image), original) << args[2];
    }
    if (haveFat) {
        const std::string fatBytes = fileBytes(fat);
        std::string out;
        EXPECT_EQ(runTool({"-i", fat, good}, &out), 1);
        EXPECT_NE(out.find("only an HFS+ volume"), std::string::npos) << out;
        EXPECT_EQ(fileBytes(fat), fatBytes);
    }
    // A volume that was not cleanly unmounted.
    {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekg(1024 + 4);
        unsigned char a[4] = {};
        f.read(reinterpret_cast<char*>(a), 4);
        // The good icon file is used from here on, so the refusal must come from the state of the
        // volume.
        a[2] &= static_cast<unsigned char>(~0x01);   // kHFSVolumeUnmountedMask, bit 8
        f.seekp(1024 + 4);
        f.write(reinterpret_cast<const char*>(a), 4);
    }
    const std::string dirty = fileBytes(image);
    std::string out;
    EXPECT_EQ(runTool({"-i", image, good}, &out), 1);
    EXPECT_NE(out.find("not cleanly unmounted"), std::string::npos) << out;
    EXPECT_EQ(fileBytes(image), dirty);
}

TEST(DiskTool, ANameBeginningWithADashIsANameNotAnOption)
{
    korvane::testing::TempFolder dir;
    const std::string image = dir.path() + "/v.img";
    buildVolume("volume size=4M block=4096 name=\"Old\"\n", image);
    std::string out;
    // The name is taken by its position after the device; read as an option it would ask for an
    // unmount.
    ASSERT_EQ(runTool({"-n", image, "-u"}, &out), 0) << out;
    korvane::Status status;
    auto device = korvane::device::FileDevice::open(image, korvane::device::Access::ReadOnly, &status);
    ASSERT_TRUE(device);
    std::string name;
    ASSERT_TRUE(korvane::hfsplus::VolumeRename::name(*device, &name));
    EXPECT_EQ(name, "-u");
}

} // namespace

// A volume whose check finds damage (here a free block count off by three)
// is neither renamed nor given an icon, and nothing is written.
TEST(DiskTool, ADamagedVolumeIsNeitherRenamedNorGivenAnIcon)
{
    korvane::testing::TempFolder dir;
    const std::string image = dir.path() + "/v.img";
    buildVolume("volume size=4M block=4096 name=\"Keep\"\nfile /a text=\"a\"\n", image);
    {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        // The free block count lies at offset 48 of the volume header, in big-endian order, so
        // b[3] is its lowest byte. Adding 3 changes the count even where that byte wraps: 254
        // becomes 1.
        f.seekg(1024 + 48); // freeBlocks
        unsigned char b[4] = {};
        f.read(reinterpret_cast<char*>(b), 4);
        b[3] = static_cast<unsigned char>(b[3] + 3);
        f.seekp(1024 + 48);
        f.write(reinterpret_cast<const char*>(b), 4);
    }
    const std::string damaged = fileBytes(image);
    const std::string icon = dir.path() + "/good.icns";
    std::ofstream(icon, std::ios::binary) << iconFamily(100, 1);
    // Both commands run on the same image, which works because neither may write; the comparison
    // with damaged after each one checks exactly that.
    for (const std::vector<std::string>& args :
         {std::vector<std::string> {"-n", image, "Other"}, std::vector<std::string> {"-i", image, icon}}) {
        std::string out;
        EXPECT_EQ(runTool(args, &out), 1) << args[0];
        EXPECT_NE(out.find("needs repairs first"), std::string::npos) << out;
        // The message must pass on what the check found, not just that it found something.
        EXPECT_NE(out.find("Invalid volume free block count"), std::string::npos) << out;
        EXPECT_EQ(fileBytes(image), damaged) << args[0];
    }
}
