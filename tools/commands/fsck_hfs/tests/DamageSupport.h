// What the fsck_hfs tests share: builder volumes of several kinds, the
// damage makers that spoil them, the runs of the command and of sleuthkit
// that judge the results, and the table of damaged volumes.
#pragma once

#include "FsckHfs.h"
#include "TestSupport.h"
#include "hfsplus/BTreeFile.h"
#include "hfsplus/BTreeNode.h"
#include "hfsplus/VolumeBuilder.h"
#include "hfsplus/VolumeReader.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fsck_test {

using namespace korvane::hfsplus;
using Bytes = std::vector<std::byte>;

struct Kind {
    const char* name;
    std::uint64_t size = 16 << 20;
    std::uint32_t blockSize = 4096;
    bool hfsx = false;
    bool journaled = false;
    bool wrapper = false;
    bool fragmented = false;
    int manyFiles = 40;
    std::uint32_t catalogNode = 8192;
    bool grownCatalog = false; // a small catalog grown into the holes between fragments
    std::uint32_t leafFillPercent = 100;
    std::uint32_t allocationFragments = 1;
};

struct Volume {
    std::string image;
    std::vector<BuiltItem> items;
    std::uint64_t offset = 0;
};

void build(const Kind& k, const std::string& image, Volume* out);
// The small volumes the seeded damage tests spoil: fragmented files on 4 KiB
// blocks, 512-byte blocks, inside an HFS wrapper.
std::vector<Kind> seededKinds();
// The volume the damage makers work on: fragmented files with overflow
// records, attributes, a catalog of several leaves.
void buildToDamage(const char* name, bool journaled, const std::string& image, Volume* out, bool wrapped = false);
korvane::device::testing::RunResult fsck(const std::vector<std::string>& flags, const std::string& image);
// fsck_hfs run in this process (forced, -g) on an image's bytes, changed in
// place unless mode only checks: its exit status; its lines into output
// when given.
int fsckOn(korvane::commands::FsckHfsOptions::Mode mode, std::vector<std::byte>& bytes, std::string* output = nullptr);
Bytes loadImage(const std::string& path);
void saveImage(const Bytes& bytes, const std::string& path);
std::string lastLine(const std::string& text);
// sleuthkit lists every item the builder made and reads each file's data.
void expectSleuthkitReads(const Volume& v);
// What sleuthkit reads of the volume: path -> sha256 of the data of each
// file it lists (of the many small files a sample), "" where it lists a
// file it cannot read (or, without contents, for every file: the listing
// alone). Empty when sleuthkit is not installed.
std::map<std::string, std::string> sleuthkitReads(const Volume& v, bool contents = true);

struct Open {
    std::unique_ptr<korvane::device::FileDevice> device;
    VolumeReader volume;
};
Open openImage(const std::string& image);
void patchHeader(const std::string& image, const std::function<void(HFSPlusVolumeHeader&)>& change);
std::uint32_t cnidOf(const Volume& v, const std::string& path);
// A change through the library's own B-tree: the tree stays sound, the
// volume does not.
void editTree(const std::string& image, bool attributes, const std::function<void(BTreeFile&)>& change);
// The whole catalog record (key and data) of cnid.
Bytes catalogRecord(BTreeFile& tree, std::uint32_t cnid, Bytes* key);
// Changes the raw bytes of a catalog node chosen by pick (node number and
// parsed view), bypassing every check.
void patchCatalogNode(const std::string& image, const std::function<bool(std::uint32_t, const BTreeNode&)>& pick,
                      const std::function<void(std::vector<std::byte>&, const BTreeNode&)>& change);
void setBitmapBit(const std::string& image, std::uint32_t block, bool used);
std::uint32_t firstExtent(const Volume& v, const std::string& path);

// One kind of damage: what -n reports of it, as the verify window reads it,
// and whether -y mends it (else it refuses, writing nothing).
struct Damage {
    const char* name;
    const char* message;
    bool repairable;
    std::function<void(const Volume&)> make;
    bool journaled = false;
    bool wrapped = false; // made on the volume inside an HFS wrapper
    const char* refusal = nullptr; // part of the reason -y gives for refusing
};
const std::vector<Damage>& damages();
const Damage& damageNamed(const std::string& name);
std::string testName(const char* name);

} // namespace fsck_test
