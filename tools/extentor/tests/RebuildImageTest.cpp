// The rebuild, backup, copy and image modes of the Extentor program on
// volumes from the HFS+ library's builder, judged by the program's own
// verify mode and by sleuthkit's icat, which reads every file back.
#include "ExtentorProgram.h"
#include "Oracle.h"
#include "hfsplus/VolumeBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::extentor::test {
namespace {

using hfsplus::Content;
using hfsplus::VolumeBuilder;
using hfsplus::VolumeOptions;
using korvane::testing::runCommand;
using korvane::testing::TempFolder;
using Bytes = std::vector<unsigned char>;

// Messages of both streams come back in one string, so the tests search it without asking which
// stream the program wrote to.
std::string Extentor(const std::vector<std::string>& arguments)
{
    return RunExtentor(arguments, 60, device::testing::ErrorOutput::Merged);
}

// A file that cannot be opened reads as empty, without an error. The Refused test leans on this:
// where a case makes no "old" file, both reads of it give empty bytes and compare equal.
Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file is replaced whole, so an image that a test has shortened leaves no tail of the longer
// one behind.
void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads a big-endian number, the byte order of HFS+ fields: bytes 00 00 10 00 give 4096. Nothing
// checks the range, so the caller must have at least four bytes from the offset on.
std::uint32_t Be32(const Bytes& b, std::uint64_t at)
{
    // The casts come before the shifts, because a byte would otherwise become a signed int, which
    // a shift by 24 can overflow.
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The inverse of Be32: the shift runs 24, 16, 8, 0, so the highest byte lands first. It writes in
// place and never grows the buffer.
void SetBe32(Bytes& b, std::uint64_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Lays the generated content out as one string, so that it compares directly with what Icat
// returns. The string has its full size before the read, which fills it in place.
std::string ContentOf(const Content& c)
{
    std::string s(c.size(), '\0');
    c.read(0, std::span<std::byte>(reinterpret_cast<std::byte*>(s.data()), s.size()));
    return s;
}

// Asks for a file by its catalog node ID, not by its path. This is the reading of a file that does
// not depend on the program under test.
std::string Icat(const std::string& image, std::uint32_t cnid)
{
    return runCommand({"icat", "-f", "hfs", image, std::to_string(cnid)}, 30).output;
}

// Both conditions are needed: a run that stops early may print no fatal error, so the bitmap
// analysis must also have left its line in the output.
bool Clean(const std::string& verify)
{
    return verify.find("FATALDISKERROR") == std::string::npos && verify.find("DATA,AnalyseBitmap,") != std::string::npos;
}

// One file as it was built. The path and content are chosen up front; the Volume constructor fills
// in the ID when it adds the file and the extent once the image is written.
struct File {
    std::string path;
    Content content;
    std::uint32_t cnid = 0;
    hfsplus::BlockRun first; // first data extent
};

// A small volume: a few files, a hole, a file near the end.
struct Volume {
    std::string image;
    std::vector<File> files;
    std::uint32_t blockSize = 0;
    std::uint32_t totalBlocks = 0;

    // Builds the image at the path and records where each file went. The first three files are
    // allocated in order, late.bin from lateBlock on, and the gap between them is the hole that
    // the tests use. The size should be a multiple of the block size, as the block count is a
    // plain division.
    Volume(const std::string& path, std::uint32_t blockSizeIn, std::uint64_t size, std::uint32_t lateBlock,
           bool wrapper = false, bool journaled = false)
        : image(path), blockSize(blockSizeIn)
    {
        VolumeOptions o;
        o.size = size;
        o.blockSize = blockSize;
        o.name = "Rebuild";
        o.wrapper = wrapper;
        o.journaled = journaled;
        VolumeBuilder b(o);
        // The sizes cover different ends of a file: a.bin runs 100 bytes into a fourth block,
        // b.bin fills exactly five, c.txt fits in one, and late.bin runs 7 bytes into a third.
        files = {{"/a.bin", Content::pattern(3 * blockSize + 100, 1)},
                 {"/b.bin", Content::pattern(5 * blockSize, 2)},
                 {"/c.txt", Content::text("small file")},
                 {"/late.bin", Content::pattern(2 * blockSize + 7, 4)}};
        for (File& f : files) {
            // The move must come after the other files are added and before this one, so late.bin
            // has to stay last in the list. Otherwise later files would also land behind the hole.
            if (f.path == "/late.bin") {
                EXPECT_TRUE(b.moveAllocationTo(lateBlock));
            }
            EXPECT_TRUE(b.addFile(f.path, f.content, {}, &f.cnid));
        }
        EXPECT_TRUE(b.writeImage(image));
        // The builder's items are matched by ID. Only the first extent is kept, which is what the
        // damage cases look up in the catalog; an item without data extents leaves the field as it
        // was.
        for (const hfsplus::BuiltItem& item : b.items())
            for (File& f : files)
                if (item.cnid == f.cnid && !item.dataExtents.empty())
                    f.first = item.dataExtents[0];
        // For example, 4 MiB in blocks of 4096 bytes gives 1024 blocks, and in blocks of 1024
        // bytes it gives 4096.
        totalBlocks = static_cast<std::uint32_t>(size / blockSize);
    }

    // An unknown path throws, so a misspelt name ends the test instead of damaging some other
    // file.
    const File& Named(const std::string& path) const
    {
        for (const File& f : files)
            if (f.path == path)
                return f;
        throw std::runtime_error(path);
    }

    // Every file reads back as built (on this image or another).
    void ExpectFilesIntact(const std::string& on, const std::string& except = "") const
    {
        // The default exception is the empty string, which equals no path here, so then all files
        // are compared.
        for (const File& f : files) {
            if (f.path != except) {
                EXPECT_EQ(Icat(on, f.cnid), ContentOf(f.content)) << f.path << " on " << on;
            }
        }
    }
};

// The offset in the image of the catalog descriptor of extent e: it lies in
// the catalog file, whose extents the volume header holds.
std::uint64_t DescriptorOffset(const Bytes& img, std::uint32_t blockSize, hfsplus::BlockRun e)
{
    // The search goes by value alone: it looks for the eight bytes of start and count anywhere in
    // the catalog's extents, without parsing nodes or records.
    std::uint64_t found = 0;
    int hits = 0;
    for (unsigned k = 0; k < 8; ++k) {
        // The catalog's fork data lies 272 bytes into the header, and its eight extents follow
        // after 16 bytes. For k = 2 the start is read at 1328 and the count at 1332. An unused
        // slot has count 0, so the inner loop does not run for it.
        std::uint32_t start = Be32(img, 1024 + 272 + 16 + 8 * k), count = Be32(img, 1024 + 272 + 20 + 8 * k);
        // Records are aligned on two bytes.
        for (std::uint64_t at = std::uint64_t(start) * blockSize; at + 8 <= std::uint64_t(start + count) * blockSize;
             at += 2)
            if (Be32(img, at) == e.start && Be32(img, at + 4) == e.count)
                found = at, ++hits;
    }
    // Exactly one match is required, because with two the caller could patch bytes that are not
    // the descriptor, and with none it would get offset 0.
    EXPECT_EQ(hits, 1);
    return found;
}

class Rebuild : public ::testing::Test {
protected:
    // A skip here also keeps the test body from running, so a machine without the program's folder
    // or without icat reports skipped tests, not failed ones.
    void SetUp() override
    {
        if (!std::getenv("KORVANE_BINARY_DIR"))
            GTEST_SKIP() << "KORVANE_BINARY_DIR is not set (run through ctest)";
        if (!korvane::testing::haveProgram("icat"))
            GTEST_SKIP() << "sleuthkit's icat is not installed";
    }
    TempFolder dir;
};

// One way to spoil a volume, with the repair mode that must mend it. The path returned by apply is
// left out of the comparison with the built content; an empty string means that all files must
// still read as built.
struct Damage {
    const char* name;
    const char* mode;
    bool journaled;
    // Changes the image; the name of a file whose data it spoils, if any.
    std::function<std::string(Bytes&, const Volume&)> apply;
};

class Repair : public Rebuild, public ::testing::WithParamInterface<Damage> {};

// Calls f with the byte offset of the volume header and then of the alternate one, 1024 bytes
// before the volume's end: 1024 and 4193280 for 1024 blocks of 4096 bytes. The callback changes or
// checks the image it has captured. The volume must start at the image's first byte.
void BothHeaders(Bytes&, std::uint32_t totalBlocks, std::uint32_t blockSize, const std::function<void(std::uint64_t)>& f)
{
    f(1024);
    f(std::uint64_t(totalBlocks) * blockSize - 1024);
}

TEST_P(Repair, LeavesAVolumeThatVerifiesCleanWithItsFilesIntact)
{
    const Damage& d = GetParam();
    Volume v(dir.path() + "/v.img", 4096, 4 << 20, 700, false, d.journaled);
    Bytes img = ReadFile(v.image);
    std::string spoiled = d.apply(img, v);
    WriteFile(v.image, img);
    // Taken after the damage is written and before the repair, so that it holds what a spoiled
    // file reads through its altered descriptor. The last loop demands the same bytes after the
    // repair.
    std::map<std::string, std::string> before;
    for (const File& f : v.files)
        before[f.path] = Icat(v.image, f.cnid);
    // The test ends here if verify finds nothing wrong, since a clean result after the repair
    // would then prove nothing.
    ASSERT_FALSE(Clean(Extentor({v.image, "11"}))) << "the damage must show";

    // The walk reports the overlaps that the repair then mends; nothing else
    // may be fatal.
    std::string out = Extentor({v.image, d.mode});
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Searching backwards from position 0 matches only at the start of the line, so these two
        // messages are let through and a fatal error on another line fails.
        if (line.rfind("FATALDISKERROR: Overlapped", 0) != 0 && line.rfind("FATALDISKERROR: Oversized", 0) != 0) {
            EXPECT_EQ(line.find("FATALDISKERROR"), std::string::npos) << out;
        }
    }
    std::string verify = Extentor({v.image, "11"});
    EXPECT_TRUE(Clean(verify)) << verify;
    v.ExpectFilesIntact(v.image, spoiled);
    // A file whose record was spoiled still reads what it read before.
    for (const File& f : v.files)
        EXPECT_EQ(Icat(v.image, f.cnid), before[f.path]) << f.path;
}

INSTANTIATE_TEST_SUITE_P(
    Damages, Repair,
    ::testing::Values(
        Damage{"BitmapWrongBothWays", "22", false,
               [](Bytes& img, const Volume& v) {
                   // The allocation file's fork data lies 112 bytes into the header; its first
                   // extent's start block gives the bitmap's place. The whole bitmap, 128 bytes
                   // for 1024 blocks, fits in that one block.
                   std::uint64_t bitmap = std::uint64_t(Be32(img, 1024 + 112 + 16)) * v.blockSize;
                   hfsplus::BlockRun a = v.Named("/b.bin").first;
                   // Marks b.bin's second block as free. The highest bit of a byte stands for the
                   // lowest block: block 10 is byte 1, mask 0x20.
                   img[bitmap + (a.start + 1) / 8] &= static_cast<unsigned char>(~(0x80 >> ((a.start + 1) % 8)));
                   img[bitmap + 600 / 8] = 0xFF; // blocks 600-607 lie in the hole
                   return std::string();
               }},
        Damage{"WrongFreeCount", "22", false,
               [](Bytes& img, const Volume& v) {
                   // Both headers get the same wrong count, so neither copy can supply the right
                   // one.
                   BothHeaders(img, v.totalBlocks, v.blockSize,
                               [&](std::uint64_t h) { SetBe32(img, h + 48, Be32(img, h + 48) - 9); });
                   return std::string();
               }},
        // The journal is empty, so the rebuild may go on.
        Damage{"OverlapOnAJournaledVolume", "23", true,
               [](Bytes& img, const Volume& v) {
                   hfsplus::BlockRun b = v.Named("/b.bin").first;
                   std::uint64_t at = DescriptorOffset(img, v.blockSize, v.Named("/c.txt").first);
                   // Only the start block is overwritten; the count of one stays. The file now
                   // claims the third of b.bin's five blocks.
                   SetBe32(img, at, b.start + 2);
                   return std::string("/c.txt");
               }},
        Damage{"OverlappingExtents", "23", false,
               [](Bytes& img, const Volume& v) {
                   // c.txt's one block is pointed at the middle of b.bin.
                   hfsplus::BlockRun b = v.Named("/b.bin").first;
                   std::uint64_t at = DescriptorOffset(img, v.blockSize, v.Named("/c.txt").first);
                   SetBe32(img, at, b.start + 2);
                   // c.txt now reads b.bin's bytes, so it cannot match its built content. b.bin is
                   // not named, so it must still read back whole.
                   return std::string("/c.txt");
               }},
        Damage{"ExtentOverTheAlternateHeader", "23", false,
               [](Bytes& img, const Volume& v) {
                   // late.bin's 3 blocks end on the last block; its data is there too.
                   const File& late = v.Named("/late.bin");
                   std::uint64_t at = DescriptorOffset(img, v.blockSize, late.first);
                   // With 1024 blocks the start is 1021, so the extent covers 1021 to 1023, and
                   // the last of these holds the alternate header.
                   std::uint32_t start = v.totalBlocks - 3;
                   // The data is copied to the new place so that late.bin still reads as built. Of
                   // the 8199 bytes only 7 reach the last block, far short of the header, which
                   // begins 3072 bytes into it.
                   std::copy_n(img.begin() + std::uint64_t(late.first.start) * v.blockSize, 2 * v.blockSize + 7,
                               img.begin() + std::uint64_t(start) * v.blockSize);
                   SetBe32(img, at, start);
                   return std::string();
               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Rebuild, HeaderRepairMendsTheStateFields)
{
    Volume v(dir.path() + "/v.img", 4096, 4 << 20, 700);
    Bytes img = ReadFile(v.image);
    BothHeaders(img, v.totalBlocks, v.blockSize, [&](std::uint64_t h) {
        img[h + 3] = 8;                                                  // version
        SetBe32(img, h + 4, Be32(img, h + 4) | 1u << 16 | 1u << 11);     // attributes
        SetBe32(img, h + 20, Be32(img, h + 16) - 100);                   // modified before created
        SetBe32(img, h + 52, 5);                                         // nextAllocation
    });
    WriteFile(v.image, img);
    // Kept before the signature is changed, so that the second round starts from the same damage
    // on a plain HFS+ volume.
    const Bytes damaged = img;
    // An HFSX signature with the same damage keeps its own version.
    BothHeaders(img, v.totalBlocks, v.blockSize, [&](std::uint64_t h) { img[h + 1] = 'X'; });
    WriteFile(v.image, img);
    Extentor({v.image, "21"});
    img = ReadFile(v.image);
    BothHeaders(img, v.totalBlocks, v.blockSize, [&](std::uint64_t h) { EXPECT_EQ(img[h + 3], 5); });
    WriteFile(v.image, damaged);
    Extentor({v.image, "21"});
    img = ReadFile(v.image);
    // An HFS+ volume gets version 4, the only one its checkers know.
    BothHeaders(img, v.totalBlocks, v.blockSize, [&](std::uint64_t h) {
        EXPECT_EQ(img[h + 3], 4);
        // The mask picks bits 16, 11 and 8: the two set by the damage must be gone, and bit 8 must
        // be on.
        EXPECT_EQ(Be32(img, h + 4) & (1u << 16 | 1u << 11 | 1u << 8), 1u << 8);
        EXPECT_EQ(Be32(img, h + 20), Be32(img, h + 16));
        EXPECT_EQ(Be32(img, h + 52), 0u);
    });
    EXPECT_TRUE(Clean(Extentor({v.image, "11"})));
    v.ExpectFilesIntact(v.image);
}

// A catalog that cannot be walked to its end leaves files out of the extent
// table: the bitmap rebuild frees none of their blocks, it stops.
TEST_F(Rebuild, BitmapRebuildFromAnUnreadableCatalogChangesNothing)
{
    Volume v(dir.path() + "/v.img", 4096, 4 << 20, 700);
    Bytes img = ReadFile(v.image);
    // Node 0 of the catalog, its header node, is at the start of the file's first extent.
    std::uint64_t catalog = std::uint64_t(Be32(img, 1024 + 272 + 16)) * v.blockSize;
    SetBe32(img, catalog + 24, 4000); // firstLeafNode: beyond the tree
    WriteFile(v.image, img);
    std::string out = Extentor({v.image, "22"});
    EXPECT_NE(out.find("FATALDISKERROR: The volume's B-trees could not be read to their end"), std::string::npos) << out;
    // The comparison is with the damaged image, so even a partial rewrite of the bitmap or the
    // headers would fail the test.
    EXPECT_TRUE(ReadFile(v.image) == img);
}

// Used blocks of the source (by its bitmap) are the same on the copy.
void ExpectUsedBlocksEqual(const Bytes& source, const Bytes& copy, std::uint32_t blockSize, std::uint32_t totalBlocks)
{
    // The loop reads the copy up to the volume's last block, so a shorter copy must stop this
    // function first.
    ASSERT_GE(copy.size(), std::uint64_t(totalBlocks) * blockSize);
    std::uint64_t bitmap = std::uint64_t(Be32(source, 1024 + 112 + 16)) * blockSize;
    std::uint32_t differing = 0;
    for (std::uint32_t b = 0; b < totalBlocks; ++b) {
        if ((source[bitmap + b / 8] & (0x80 >> (b % 8))) == 0)
            continue;
        // Differing blocks are counted, so a failure prints one number and not the blocks'
        // contents.
        differing += std::equal(source.begin() + std::uint64_t(b) * blockSize,
                                source.begin() + std::uint64_t(b + 1) * blockSize,
                                copy.begin() + std::uint64_t(b) * blockSize)
                         ? 0
                         : 1;
    }
    EXPECT_EQ(differing, 0u);
}

// A group is 1024 blocks, here 1 MiB. The tests put late.bin at block 3500, in group 3, while the
// other files lie in group 0.
constexpr std::uint32_t kImageBlock = 1024; // 4 MiB: 4 groups, the middle two unused

TEST_F(Rebuild, ImageRestoresOntoABlankDevice)
{
    Volume v(dir.path() + "/v.img", kImageBlock, 4 << 20, 3500);
    std::string image = dir.path() + "/volume.image";
    std::string out = Extentor({v.image, "34", image});
    EXPECT_EQ(out.find("FATALDISKERROR"), std::string::npos) << out;
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Bytes source = ReadFile(v.image);
    // The map has one bit per group of 1024 blocks, so one map byte answers for 1024 bytes of
    // bitmap, rounded up. The image is then a 512-byte header, the map and the two used groups:
    // 512 + 1 + 2097152 = 2097665 bytes for a one-byte map.
    std::uint64_t mapLength = (std::uint64_t(Be32(source, 1024 + 112 + 4)) + 1023) / 1024; // logicalSize, low half
    EXPECT_EQ(std::uint64_t(st.st_size), 512 + mapLength + 2 * 1024 * kImageBlock);

    std::string target = dir.path() + "/blank.img";
    // The filler is neither zero nor file data, so blocks that the restore leaves alone can be
    // told from blocks it wrote.
    WriteFile(target, Bytes(4 << 20, 0xEE));
    out = Extentor({target, "44", image});
    EXPECT_NE(out.find("COUNT 1048576"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error,"), std::string::npos) << out;
    Bytes restored = ReadFile(target);
    ExpectUsedBlocksEqual(source, restored, kImageBlock, v.totalBlocks);
    // Groups 1 and 2 hold no used block: the device keeps its bytes there.
    EXPECT_EQ(restored[1024 * kImageBlock + 5], 0xEE);
    EXPECT_EQ(restored[3 * 1024 * kImageBlock - 1], 0xEE);
    EXPECT_TRUE(Clean(Extentor({target, "11"})));
    v.ExpectFilesIntact(target);
}

// The copy is the bare HFS+ volume, from the device's first byte.
TEST_F(Rebuild, ImageOfAWrappedVolumeRestoresBare)
{
    Volume v(dir.path() + "/v.img", 4096, 8 << 20, 1500, true);
    std::string image = dir.path() + "/volume.image";
    std::string out = Extentor({v.image, "34", image});
    EXPECT_EQ(out.find("FATALDISKERROR"), std::string::npos) << out;
    std::string target = dir.path() + "/blank.img";
    WriteFile(target, Bytes(8 << 20, 0));
    out = Extentor({target, "44", image});
    EXPECT_EQ(out.find("Error,"), std::string::npos) << out;
    Bytes restored = ReadFile(target);
    // A wrapped volume has the wrapper's own signature at this offset, so "H+" here shows that the
    // wrapper was left behind.
    EXPECT_EQ(restored[1024], 'H');
    EXPECT_EQ(restored[1025], '+');
    std::string header = Extentor({target, "2"});
    EXPECT_NE(header.find("VDB,embedded_start,0\n"), std::string::npos) << header;
    EXPECT_TRUE(Clean(Extentor({target, "11"})));
    v.ExpectFilesIntact(target);
}

TEST_F(Rebuild, DuplicateCopiesTheUsedGroups)
{
    Volume v(dir.path() + "/v.img", kImageBlock, 4 << 20, 3500);
    std::string target = dir.path() + "/copy.img";
    // The destination must exist before the copy; the CopyToAMissingPath case shows the refusal
    // when it does not.
    WriteFile(target, Bytes(4 << 20, 0));
    std::string out = Extentor({v.image, "30", target});
    EXPECT_EQ(out.find("FATALDISKERROR"), std::string::npos) << out;
    // The numbers fit the last group copied: it starts at block 3072 of 4096, with 1024 blocks to
    // a group.
    EXPECT_NE(out.find("Progress,Extentor,Duplicate,3072,4096,1024"), std::string::npos) << out;
    ExpectUsedBlocksEqual(ReadFile(v.image), ReadFile(target), kImageBlock, v.totalBlocks);
    EXPECT_TRUE(Clean(Extentor({target, "11"})));
    v.ExpectFilesIntact(target);
}

// A destination that the program must turn down, with the text that its output must then contain.
// The destination function also creates the file or link that the case needs.
struct Refusal {
    const char* name;
    const char* mode;
    // The destination argument, made by the case; "" for none.
    std::function<std::string(const std::string& dir, const std::string& source)> destination;
    const char* line;
};

class Refused : public Rebuild, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, ChangesNoFileAndPrintsWhy)
{
    const Refusal& r = GetParam();
    Volume v(dir.path() + "/v.img", kImageBlock, 4 << 20, 3500);
    // This must run before the files are read, as it may create "old", whose content is compared
    // afterwards.
    std::string destination = r.destination(dir.path(), v.image);
    Bytes source = ReadFile(v.image);
    Bytes old = ReadFile(dir.path() + "/old");
    std::string out = Extentor({v.image, r.mode, destination});
    EXPECT_NE(out.find(r.line), std::string::npos) << out;
    EXPECT_EQ(out.find("Progress,"), std::string::npos) << out;
    EXPECT_TRUE(ReadFile(v.image) == source);
    EXPECT_TRUE(ReadFile(dir.path() + "/old") == old);
    struct stat st {};
    // lstat also sees a link that leads nowhere, so nothing of any kind may have appeared under
    // this name.
    EXPECT_NE(::lstat((dir.path() + "/missing").c_str(), &st), 0) << "nothing is created";
}

std::string ExistingOld(const std::string& dir, const std::string&)
{
    WriteFile(dir + "/old", Bytes(3000, 0x55));
    return dir + "/old";
}

// Creates the target too, so a write that followed the link would show as a change in "old".
std::string LinkToOld(const std::string& dir, const std::string& s)
{
    ExistingOld(dir, s);
    EXPECT_EQ(::symlink((dir + "/old").c_str(), (dir + "/link").c_str()), 0);
    return dir + "/link";
}

// The backup and image modes refuse an existing file, while the copy mode needs one and so has no
// such case here; it refuses a missing path, a link and its own source.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        Refusal{"HeaderBackupOverAnExistingFile", "31", ExistingOld, "FATALDISKERROR: Backup VDB Failed"},
        Refusal{"CatalogBackupThroughALink", "33", LinkToOld, "FATALDISKERROR: Backup of the catalog file failed."},
        Refusal{"ImageOverAnExistingFile", "34", ExistingOld, "FATALDISKERROR: Backup of the volume bitmap failed."},
        Refusal{"ImageThroughALink", "34", LinkToOld, "FATALDISKERROR: Backup of the volume bitmap failed."},
        Refusal{"CopyToAMissingPath", "30", [](const std::string& d, const std::string&) { return d + "/missing"; },
                "Error,Extentor,Duplicate,outfile"},
        Refusal{"CopyThroughALink", "30", LinkToOld, "Error,Extentor,Duplicate,outfile"},
        Refusal{"CopyOntoItself", "30", [](const std::string&, const std::string& s) { return s; },
                "lies on the device being read"}),
    [](const auto& info) { return std::string(info.param.name); });

// A change to a good image file, the size of the device it is restored to, and the reason the
// program must give for refusing.
struct Alteration {
    const char* name;
    std::function<void(Bytes& image)> apply;
    std::uint64_t deviceBytes;
    const char* reason;
};

class AlteredImage : public Rebuild, public ::testing::WithParamInterface<Alteration> {};

TEST_P(AlteredImage, IsRefusedWithTheDeviceUnchanged)
{
    const Alteration& a = GetParam();
    Volume v(dir.path() + "/v.img", kImageBlock, 4 << 20, 3500);
    std::string image = dir.path() + "/volume.image";
    Extentor({v.image, "34", image});
    Bytes bytes = ReadFile(image);
    // Ensures that a full image was written before it is altered, since the cases index into its
    // header, map and groups.
    ASSERT_GT(bytes.size(), 2u << 20);
    a.apply(bytes);
    WriteFile(image, bytes);
    std::string target = dir.path() + "/device.img";
    Bytes device(a.deviceBytes);
    // The multiple of 7 alone would repeat every 256 bytes and make all 4096-byte blocks alike;
    // adding the block number makes neighbouring blocks differ, so misplaced data shows.
    for (std::size_t i = 0; i < device.size(); ++i)
        device[i] = static_cast<unsigned char>(i * 7 + i / 4096);
    WriteFile(target, device);
    std::string out = Extentor({target, "44", image});
    EXPECT_NE(out.find(a.reason), std::string::npos) << out;
    EXPECT_EQ(out.find("Progress,"), std::string::npos) << out;
    EXPECT_TRUE(ReadFile(target) == device);
}

// Each change must get past the checks before the one it aims at. BlockCountRaised lifts the count
// from 4096 to 5120 blocks, so the device is 8 MiB to pass the size check, and the alternate
// header then falls in group 4, which the map lacks.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlteredImage,
    ::testing::Values(
        Alteration{"CutShort", [](Bytes& b) { b.pop_back(); }, 4 << 20, "but its header and group map call for"},
        Alteration{"LongerThanItsMap", [](Bytes& b) { b.push_back(0); }, 4 << 20, "but its header and group map call for"},
        Alteration{"VolumeLargerThanTheDevice", [](Bytes&) {}, 2 << 20, "does not fit the device"},
        Alteration{"NoSignature", [](Bytes& b) { b[0] = 'X'; }, 4 << 20, "has no HFS+ signature"},
        Alteration{"BlockCountRaised", [](Bytes& b) { SetBe32(b, 44, Be32(b, 44) + 1024); }, 8 << 20,
                   "leaves out a group that holds a volume header"},
        Alteration{"HeaderFieldAltered", [](Bytes& b) { SetBe32(b, 32, Be32(b, 32) + 1); }, 4 << 20,
                   "differs from its own header"},
        // A used group dropped from the map, the file cut to match.
        Alteration{"UsedGroupDropped",
                   [](Bytes& b) {
                       // The map follows the 512-byte header, highest bit first, so 0xEF clears
                       // group 3: 0x90 becomes 0x80. That group holds the alternate header.
                       b[512] &= 0xEF; // group 3
                       b.resize(b.size() - 1024 * kImageBlock);
                   },
                   4 << 20, "leaves out a group that holds a volume header"},
        // An unused group added to the map, the file grown to match.
        Alteration{"UnusedGroupAdded",
                   [](Bytes& b) {
                       b[512] |= 0x40; // group 1
                       // Group data follows the map in group order, so the new megabyte goes in
                       // behind header, map byte and group 0, at offset 1049089. The length then
                       // agrees with the map, and only the comparison with the bitmap can catch
                       // it.
                       b.insert(b.begin() + 512 + 1 + 1024 * kImageBlock, 1024 * kImageBlock, 0);
                   },
                   4 << 20, "its group map disagrees with its allocation file at group 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Restores from the backup files are not offered: they read nothing, write
// nothing and print nothing past the opening lines.
TEST_F(Rebuild, BackupRestoresDoNothing)
{
    Volume v(dir.path() + "/v.img", 4096, 4 << 20, 700);
    std::string header = dir.path() + "/header";
    Extentor({v.image, "31", header});
    Bytes img = ReadFile(v.image);
    // The backup differs from the volume's header, so a restore would show.
    Bytes backup = ReadFile(header);
    ASSERT_EQ(backup.size(), 512u);
    backup[3] = 6;
    WriteFile(header, backup);
    for (const char* mode : {"41", "42", "43"}) {
        std::string out = Extentor({v.image, mode, header});
        // The first line break after "lastusedblock" must be the output's last character, so no
        // further line may follow.
        EXPECT_EQ(out.find('\n', out.find("lastusedblock")), out.size() - 1) << mode << ": " << out;
        EXPECT_TRUE(ReadFile(v.image) == img) << mode;
    }
}

TEST_F(Rebuild, BackupInformationCountsTheGroupsOfTheExample)
{
    // 2,500 blocks of 512 bytes: groups of 1,024, 1,024 and 452 blocks, each
    // holding a used block (the second one a file put there).
    Volume v(dir.path() + "/v.img", 512, 2500 * 512, 1100);
    // The used bytes count whole groups: 3 x 1024 x 512 = 1572864, although the last group has
    // only 452 blocks.
    std::string out = Extentor({v.image, "10"});
    EXPECT_NE(out.find("VDB,embedded_start,0\nVDB,blockSize,512\nused=3\nVDB,blockUsed,1572864\n"), std::string::npos)
        << out;
}

TEST_F(Rebuild, BackupsHoldTheHeaderAndEveryNode)
{
    Volume v(dir.path() + "/v.img", 4096, 4 << 20, 700);
    Bytes img = ReadFile(v.image);
    std::string header = dir.path() + "/header", extents = dir.path() + "/extents", catalog = dir.path() + "/catalog";
    Extentor({v.image, "31", header});
    Extentor({v.image, "32", extents});
    Extentor({v.image, "33", catalog});
    EXPECT_TRUE(ReadFile(header) == Bytes(img.begin() + 1024, img.begin() + 1536));
    // The numbers are the offsets of the two files' fork data within the volume header.
    for (auto [path, fork] : {std::pair{extents, 192u}, std::pair{catalog, 272u}}) {
        Bytes backup = ReadFile(path);
        std::uint64_t start = std::uint64_t(Be32(img, 1024 + fork + 16)) * 4096;
        // Node 0's header record: nodeSize (u16 at 32) and totalNodes (at 36).
        std::uint32_t nodeSize = std::uint32_t(img[start + 32]) << 8 | img[start + 33];
        std::uint32_t totalNodes = Be32(img, start + 36);
        // The backup holds the tree's unused nodes too, as its size follows from the total node
        // count. The check also guards the comparison below, which reads a full node from the
        // backup.
        ASSERT_EQ(backup.size(), std::uint64_t(nodeSize) * totalNodes) << path;
        EXPECT_TRUE(std::equal(backup.begin(), backup.begin() + nodeSize, img.begin() + start)) << path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

} // namespace
} // namespace korvane::extentor::test
