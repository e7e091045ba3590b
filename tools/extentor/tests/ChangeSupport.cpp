/*
 * Helpers that build HFS+ test images, run the extentor program on them and check the result.
 * Build writes an image and fills a BuiltVolume, which the content checks later take as the truth
 * about each file. The readers of extents, free runs and header fields go through Tool and pick
 * their lines out of the program's text output. ExpectDataForks and ExpectContents instead read
 * the image with icat or 7-Zip, so the files are judged independently of the program under test.
 * Be32 and PutBe32 bypass all of these and touch the image bytes directly.
 */
#include "ChangeSupport.h"

#include "Manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace korvane::extentor::test {

using korvane::testing::runCommand;

bool HaveOutsideTools()
{
    for (const char* tool : {"fsstat", "fls", "icat", "7zz", "timeout"})
        if (!korvane::testing::haveProgram(tool))
            return false;
    return true;
}

// The image always comes first, then the arguments. Error output is merged in, so callers can
// search one string for failures, and the parsers must skip lines they don't know.
std::string Tool(const std::string& image, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {image};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunExtentor(argv, 120, device::testing::ErrorOutput::Merged);
}

namespace {

// A trailing empty field is dropped: "a,b," gives two parts, and an empty line gives none. Callers
// that check the number of parts rely on this.
std::vector<std::string> Split(const std::string& line, char by)
{
    std::vector<std::string> parts;
    std::stringstream in(line);
    for (std::string part; std::getline(in, part, by);)
        parts.push_back(part);
    return parts;
}

} // namespace

std::vector<ExtentRow> Extents(const std::string& image)
{
    std::vector<ExtentRow> rows;
    std::istringstream in(Tool(image, {"4"}));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f = Split(line, ',');
        if (f.size() != 11 || f[0] != "Extent")
            continue;
        ExtentRow r{};
        // The order here must match the printed columns, because column i + 1 goes into fields[i];
        // column 0 is the "Extent" tag.
        std::uint32_t* fields[] = {&r.fileID, &r.start, &r.count, &r.fork, &r.extentIndex, &r.node,
                                   &r.record, &r.where, &r.fileOffset, &r.index};
        for (int i = 0; i < 10; ++i)
            *fields[i] = static_cast<std::uint32_t>(std::stoul(f[static_cast<std::size_t>(i) + 1]));
        // A row is dropped only when both its count and its file ID are zero; an empty extent that
        // names a file is kept.
        if (r.count > 0 || r.fileID != 0)
            rows.push_back(r);
    }
    return rows;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> FreeRuns(const std::string& image)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    std::istringstream in(Tool(image, {"5"}));
    const std::string prefix = "VDB,Blankspace";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::string digits = line.substr(prefix.size());
        // The numbers stand in fixed columns of 20 characters without separators. The first column
        // is skipped, then each 40 characters make one pair. With 100 characters, at takes 20 and
        // 60 and gives two runs; an incomplete pair at the end is ignored.
        for (std::size_t at = 20; at + 40 <= digits.size(); at += 40)
            runs.emplace_back(std::stoul(digits.substr(at, 20)), std::stoul(digits.substr(at + 20, 20)));
    }
    return runs;
}

// Returns the value of the first matching three-part VDB line, or -1 if there is none.
long long HeaderField(const std::string& image, const std::string& name)
{
    std::istringstream in(Tool(image, {"2"}));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f = Split(line, ',');
        if (f.size() == 3 && f[0] == "VDB" && f[1] == name)
            return std::stoll(f[2]);
    }
    return -1;
}

FileOptions Fragmented(std::uint32_t fragments, std::uint32_t gap)
{
    FileOptions o;
    o.data.placement = Placement::Fragmented;
    o.data.fragments = fragments;
    o.data.gapBlocks = gap;
    return o;
}

// On failure this returns false and leaves out untouched. The fill callback can't report failure
// through its return value, so it has to raise its own test expectations.
bool Build(const std::string& image, const hfsplus::VolumeOptions& options, void (*fill)(hfsplus::VolumeBuilder&),
           BuiltVolume& out)
{
    hfsplus::VolumeBuilder builder(options);
    if (!builder.valid())
        return false;
    fill(builder);
    if (!builder.writeImage(image))
        return false;
    out.image = image;
    out.options = options;
    out.items = builder.items();
    return true;
}

void ExpectVerifies(const std::string& image, const std::string& what)
{
    std::string out = Tool(image, {"11"});
    EXPECT_EQ(out.find("FATALDISKERROR"), std::string::npos) << what << "\n" << out;
    // Empty output would also lack the error word, so this line must be present to show that the
    // analysis ran.
    EXPECT_NE(out.find("DATA,AnalyseBitmap,"), std::string::npos) << what << "\n" << out;
}

std::string FileHash(const std::string& path)
{
    return korvane::testing::sha256OfFile(path);
}

namespace {

// The item's data fork as icat reads it (into copy) is what was built.
void ExpectDataFork(const std::string& image, const hfsplus::BuiltItem& item, const std::string& copy,
                    const std::string& what)
{
    // The second "icat" becomes $0, and the image, ID and copy path arrive as $1 to $3. Quoted
    // this way, paths with spaces aren't split by the shell.
    CommandResult cat = runCommand(
        {"sh", "-c", "icat \"$1\" \"$2\" > \"$3\"", "icat", image, std::to_string(item.cnid), copy}, 60);
    // This assertion leaves only this helper, so the caller's loop still goes on to the next file.
    ASSERT_EQ(cat.exitCode, 0) << what << " " << item.path << ": " << cat.output;
    EXPECT_EQ(FileHash(copy), korvane::testing::sha256Of(item.data)) << what << " " << item.path;
}

} // namespace

void ExpectDataForks(const BuiltVolume& volume, const std::string& image, const std::vector<std::string>& harmed,
                     const std::string& what)
{
    korvane::testing::TempFolder tmp;
    for (const hfsplus::BuiltItem& item : volume.items) {
        if (item.folder || item.system || std::find(harmed.begin(), harmed.end(), item.path) != harmed.end())
            continue;
        ExpectDataFork(image, item, tmp.path() + "/fork", what);
    }
}

void ExpectContents(const BuiltVolume& volume, const std::string& image, const std::string& what)
{
    korvane::testing::TempFolder tmp;
    // Of the many small files of a large catalog a sample is read by icat;
    // 7-Zip below reads them all.
    int many = 0;
    // sleuthkit reads a volume inside an HFS wrapper only at its offset;
    // 7-Zip reads it through the wrapper.
    for (const hfsplus::BuiltItem& item : volume.items) {
        if (volume.options.wrapper)
            break;
        // Files with an entry in attributeForks are skipped for icat only; the 7-Zip comparison
        // below still covers them.
        if (item.folder || item.system || volume.attributeForks.count(item.path))
            continue;
        // The counter moves only for paths under /many/, so the 8th, 58th, 108th and so on are
        // read.
        if (item.path.rfind("/many/", 0) == 0 && many++ % 50 != 7)
            continue;
        ExpectDataFork(image, item, tmp.path() + "/fork", what);
    }
    const std::string extracted = tmp.path() + "/x";
    CommandResult x = runCommand({"7zz", "x", "-y", "-o" + extracted, image}, 120);
    ASSERT_EQ(x.exitCode, 0) << what << ": " << x.output;
    std::map<std::string, std::string> expected;
    // Extracted files lie in a folder with the volume's name: on volume "Loop", "/s0.bin" is
    // expected as "Loop/s0.bin", and its resource fork as "Loop/s0.bin:rsrc".
    const std::string top = volume.options.name + "/";
    for (const hfsplus::BuiltItem& item : volume.items) {
        if (item.folder || item.system)
            continue;
        expected[top + item.path.substr(1)] = korvane::testing::sha256Of(item.data);
        if (item.resourceSize)
            expected[top + item.path.substr(1) + ":rsrc"] = korvane::testing::sha256Of(item.resource);
    }
    std::map<std::string, std::string> got;
    for (const auto& [path, hash] : korvane::testing::hashTree(extracted)) {
        // A colon marks an extra stream, and any such stream other than ":rsrc" counts as an
        // attribute. Unexpected attributes and paths with a dot name below the top are left out,
        // but any other unexpected file stays in and makes the comparison fail.
        bool attribute = path.find(':') != std::string::npos && path.rfind(":rsrc") != path.size() - 5;
        if (expected.count(path) || (!attribute && path.find("/.") == std::string::npos))
            got[path] = hash;
    }
    EXPECT_EQ(got, expected) << what;
}

std::uint32_t Be32(const std::string& image, std::uint64_t offset)
{
    std::ifstream f(image, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    // Zeroed first, so an image that can't be opened reads as 0.
    unsigned char b[4] = {};
    f.read(reinterpret_cast<char*>(b), 4);
    // The casts come before the shifts because a byte would otherwise be promoted to signed int,
    // where a high first byte shifted by 24 reaches the sign bit. Bytes 00 01 02 03 give 66051.
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

void PutBe32(const std::string& image, std::uint64_t offset, std::uint32_t value)
{
    // Opening for both reading and writing keeps the existing contents; output mode alone would
    // truncate the image.
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    const char b[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
    f.write(b, 4);
}

} // namespace korvane::extentor::test
