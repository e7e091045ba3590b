// A small text description of a volume to build, one statement a line:
//
//   volume size=8M block=4096 name="Test Volume" seed=7 journal hfsx wrapper
//          journal-size=1M catalog-node=4096 extents-node=4096 attributes-node=8192
//          catalog-size=64K fill=70 no-private tree-growth=fillgaps
//   folder /Docs
//   file /Docs/a.txt text="hello"
//   file /big.bin size=300K seed=3 placement=fragmented fragments=12 gap=2
//   file /gaps.bin size=40K placement=fillgaps
//   file /at.bin size=8K placement=at start=900
//   file /r.bin size=100 rsrc-size=2000 rsrc-seed=5 xattr=com.example.tag:32
//   files 300 /deep/file-%04d size=100
//   free 16        (leave 16 blocks free at the allocation pointer)
//   at 2000        (move the allocation pointer to block 2000)
//
// "volume" comes first. Sizes take K, M and G suffixes. A file without text
// or size is empty; a sized file holds the pseudo-random bytes of its seed
// (by default one made from its path and the volume seed). "#" starts a
// comment. Values with spaces go in double quotes.
#pragma once

#include "hfsplus/VolumeBuilder.h"

#include <string>
#include <vector>

namespace korvane::testing {

class Manifest {
public:
    // Parses text; on failure the message names the line.
    static korvane::Status parse(const std::string& text, Manifest* out);

    const korvane::hfsplus::VolumeOptions& options() const { return options_; }
    // Adds every folder and file to a builder made from options().
    korvane::Status apply(korvane::hfsplus::VolumeBuilder& builder) const;

private:
    struct Step {
        enum Kind { Folder, File, Free, At } kind = File;
        std::string path;
        korvane::hfsplus::Content data;
        korvane::hfsplus::FileOptions file;
        std::uint32_t blocks = 0;
        int line = 0;
    };
    korvane::hfsplus::VolumeOptions options_;
    std::vector<Step> steps_;
};

// Prints what a builder made: one line per folder and fork, with sizes,
// extents and SHA-256 of the contents, in the order the items were made.
//   volume <block size> <total blocks> <free blocks> <byte offset> <name>
//   folder <cnid> <path>
//   file <cnid> <size> <sha256> <extents> <path>
//   rsrc <cnid> <size> <sha256> <extents> <path>
// Extents are start+count separated by commas, "-" for none. Items the
// volume makes for itself (journal files, private folders) are left out
// unless all is set.
std::string report(const korvane::hfsplus::VolumeBuilder& builder, bool all = false);
std::string sha256Of(const korvane::hfsplus::Content& content);

} // namespace korvane::testing
