// What the tests of the changing modes share: running the program on an
// image, reading its extent table and free runs, and checking a volume with
// the program's own verify mode and with sleuthkit and 7-Zip.
#pragma once

#include "ExtentorProgram.h"
#include "Oracle.h"
#include "hfsplus/VolumeBuilder.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korvane::extentor::test {

using hfsplus::Content;
using hfsplus::FileOptions;
using hfsplus::Placement;
using hfsplus::VolumeBuilder;
using hfsplus::VolumeOptions;
using korvane::testing::CommandResult;
using korvane::testing::TempFolder;

// sleuthkit's fsstat, fls and icat, 7-Zip and timeout are on PATH.
bool HaveOutsideTools();
// Runs the program on the image; its output, standard error included.
std::string Tool(const std::string& image, const std::vector<std::string>& arguments);

struct ExtentRow {
    std::uint32_t fileID, start, count, fork, extentIndex, node, record, where, fileOffset, index;
};
// The extent table of mode 4, the sentinel left out.
std::vector<ExtentRow> Extents(const std::string& image);
// The free runs of mode 5 (start, count).
std::vector<std::pair<std::uint32_t, std::uint32_t>> FreeRuns(const std::string& image);
// A header field of mode 2 ("VDB,<name>,<value>"); -1 when missing.
long long HeaderField(const std::string& image, const std::string& name);

// File options with the data fork in `fragments` pieces, each followed by
// `gap` free blocks.
FileOptions Fragmented(std::uint32_t fragments, std::uint32_t gap);

// A built volume and what was put on it.
struct BuiltVolume {
    std::string image;
    hfsplus::VolumeOptions options;
    std::vector<hfsplus::BuiltItem> items;
    std::set<std::string> attributeForks; // files sleuthkit cannot read (attributes in forks)
};
bool Build(const std::string& image, const hfsplus::VolumeOptions& options, void (*fill)(hfsplus::VolumeBuilder&),
           BuiltVolume& out);

// Mode 11 finds nothing: no fatal line, and the DATA line.
void ExpectVerifies(const std::string& image, const std::string& what);
// Every file's data fork read by icat, and data and resource forks read by
// 7-Zip, are what was built.
void ExpectContents(const BuiltVolume& volume, const std::string& image, const std::string& what);
// Every file's data fork but those of harmed, read by icat, is what was built.
void ExpectDataForks(const BuiltVolume& volume, const std::string& image, const std::vector<std::string>& harmed,
                     const std::string& what);
std::string FileHash(const std::string& path);

// A big-endian 32-bit field of an image file, read or written in place.
std::uint32_t Be32(const std::string& image, std::uint64_t offset);
void PutBe32(const std::string& image, std::uint64_t offset, std::uint32_t value);

} // namespace korvane::extentor::test
