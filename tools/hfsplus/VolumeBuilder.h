// Builds an HFS Plus (or HFSX) volume on an image file, a device or a byte
// range of a device, laid out the way the Mac OS X formatter and file system
// lay one out: boot blocks, the volume header at byte 1024 and its copy 1024
// bytes before the end, the allocation file, the journal info block and
// journal when asked for, the extents overflow, attributes and catalog B-trees,
// the root folder with its thread record and the two private folders of the
// file system, and then the files. Optionally wrapped in an HFS volume.
// Everything (dates, volume ID, contents made from seeds) follows from the
// options, so the same calls give the same bytes.
//
// A test makes a volume like this:
//
//     using namespace korvane::hfsplus;
//     VolumeOptions options;
//     options.size = 8 << 20;       // bytes
//     options.blockSize = 4096;     // 512 .. 65536
//     options.name = "Fixture";
//     options.journaled = true;     // also: caseSensitive (HFSX), wrapper
//     VolumeBuilder builder(options);
//     ASSERT_TRUE(builder.valid());
//     builder.addFolder("/Docs");                                  // parents are made as needed
//     builder.addFile("/Docs/readme.txt", Content::text("hello"));
//     FileOptions split;
//     split.data.placement = Placement::Fragmented;               // 12 extents: 8 in the
//     split.data.fragments = 12;                                   // catalog, 4 in an extents
//     builder.addFile("/split.bin", Content::pattern(200000, 7), split); // overflow record
//     builder.leaveFree(16);                                       // a hole of 16 blocks here
//     ASSERT_TRUE(builder.writeImage("/tmp/fixture.img"));         // or builder.write(device)
//     for (const BuiltItem& f : builder.items()) ...               // cnid, path, extents
//
// Allocation happens as items are added, from a roving pointer that only
// moves forward (Placement::Contiguous and Fragmented), at a chosen block
// (Placement::At) or into the free runs left behind, lowest first
// (Placement::FillGaps), which interleaves a file with the fragments of
// files added before it. B-trees grow past their first extent when their
// records need it, as on a volume in use.
#pragma once

#include "Content.h"
#include "VolumePlan.h"
#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvane::hfsplus {

enum class Placement {
    Contiguous, // one extent at the roving pointer
    Fragmented, // `fragments` extents, each followed by `gapBlocks` free blocks
    FillGaps,   // the free runs from the start of the volume, lowest first
    At,         // one extent at startBlock
};

struct VolumeOptions {
    std::uint64_t size = 0;        // bytes of the whole volume, wrapper included
    std::uint32_t blockSize = 4096; // a power of two from 512 to 65536
    std::string name = "untitled"; // UTF-8
    bool caseSensitive = false;    // HFSX
    bool journaled = false;
    std::uint64_t journalBytes = 0; // 0: chosen from the size
    bool wrapper = false;           // embed in an HFS wrapper
    std::uint64_t seed = 1;
    std::uint32_t catalogNodeSize = 8192;
    std::uint32_t extentsNodeSize = 4096;
    std::uint32_t attributesNodeSize = 8192;
    // First extent of each B-tree in bytes; 0: chosen from the size.
    std::uint64_t catalogBytes = 0;
    std::uint64_t extentsBytes = 0;
    std::uint64_t attributesBytes = 0;
    bool privateFolders = true; // the hard-link folders Mac OS X keeps at the root
    // Leaf nodes are filled to this percentage (50..100), as a tree grown
    // by insertion is.
    std::uint32_t leafFillPercent = 100;
    // Where the catalog and attributes files grow when their records need
    // more than their first extent: Contiguous (one run at the roving
    // pointer) or FillGaps (the free runs from the start of the volume, so a
    // catalog grown into the holes between fragments gets many extents and
    // extents overflow records of its own).
    Placement treeGrowth = Placement::Contiguous;
    // The allocation file in this many extents (at most one per block of
    // it), each followed by a free block; past eight, the others are in
    // extents overflow records, as on a volume whose bitmap grew in pieces.
    std::uint32_t allocationFragments = 1;
};



struct ForkSpec {
    Content content;
    Placement placement = Placement::Contiguous;
    std::uint32_t fragments = 2;
    std::uint32_t gapBlocks = 1;
    std::uint32_t startBlock = 0;
};

struct ExtendedAttribute {
    std::string name; // UTF-8, at most 127 UTF-16 units
    Content value;
};

struct FileOptions {
    ForkSpec data;      // its content is the addFile argument
    ForkSpec resource;  // empty: no resource fork
    std::vector<ExtendedAttribute> attributes;
    std::uint16_t mode = 0644;
    std::uint32_t owner = 501;
    std::uint32_t group = 20;
    std::uint32_t fileType = 0;
    std::uint32_t creator = 0;
    std::uint16_t finderFlags = 0;
};

struct FolderOptions {
    std::uint16_t mode = 0755;
    std::uint32_t owner = 501;
    std::uint32_t group = 20;
    std::uint16_t finderFlags = 0;
    std::vector<ExtendedAttribute> attributes;
};

// What was made, for tests and manifests.
struct BuiltItem {
    std::uint32_t cnid = 0;
    std::uint32_t parent = 0;
    std::string path; // "/" for the root
    bool folder = false;
    bool system = false; // journal files and private folders
    std::uint64_t dataSize = 0;
    std::uint64_t resourceSize = 0;
    std::vector<BlockRun> dataExtents;
    std::vector<BlockRun> resourceExtents;
    Content data;
    Content resource;
};

class VolumeBuilder {
public:
    explicit VolumeBuilder(const VolumeOptions& options);

    // Why the options cannot make a volume, or success.
    const Status& valid() const { return valid_; }

    // Paths are absolute, separated by "/", in UTF-8. Missing parent folders
    // are made. Names are stored decomposed, as HFS Plus keeps them; the
    // paths of items() are in that form.
    Status addFolder(const std::string& path, const FolderOptions& options = {}, std::uint32_t* cnid = nullptr);
    Status addFile(const std::string& path, const Content& data, const FileOptions& options = {},
                   std::uint32_t* cnid = nullptr);

    // Moves the roving pointer on by count blocks, leaving them free.
    Status leaveFree(std::uint32_t count);
    // Puts the roving pointer at block.
    Status moveAllocationTo(std::uint32_t block);

    // Writes the volume: to device (at least options.size bytes; the volume
    // takes its first options.size bytes), or to a new image file of
    // options.size bytes. Builds every B-tree first; nothing is written when
    // that fails.
    Status write(device::Device& device);
    Status writeImage(const std::string& path);

    std::vector<BuiltItem> items() const;
    const VolumeGeometry& geometry() const { return geometry_; }
    const VolumeOptions& options() const { return options_; }
    std::uint32_t freeBlocks() const { return bitmap_.freeBlocks(); }
    // Bytes of the journal; 0 when the volume has none.
    std::uint64_t journalBytes() const { return std::uint64_t(journal_.count) * options_.blockSize; }
    // Free blocks once the B-trees are complete, as the volume header says;
    // valid after write().
    std::uint32_t writtenFreeBlocks() const { return writtenFree_; }

private:
    friend class VolumeWriter;

    Status layOut();
    Status reserveSpecial(PlannedSpecialFile& file, std::uint64_t bytes, std::uint32_t nodeSize);
    Status allocate(const ForkSpec& spec, std::uint64_t bytes, std::vector<BlockRun>* extents);
    Status makeParents(const std::string& path, std::uint32_t* parent, std::u16string* leaf);
    Status startItem(const std::string& path, PlannedItem* item);
    static Status storedName(const std::string& utf8, std::u16string* out);
    Status addItem(PlannedItem item, std::uint32_t* cnid);
    Status addAttributes(const std::vector<ExtendedAttribute>& attributes, std::vector<PlannedAttribute>* out);
    void release(const PlannedItem& item);
    std::uint32_t nextDate();
    void addSystemItems();

    VolumeOptions options_;
    Status valid_;
    VolumeGeometry geometry_;
    AllocationBitmap bitmap_;
    std::uint32_t cursor_ = 0;
    std::uint32_t createDate_ = 0;
    std::uint32_t dateCounter_ = 0;
    std::u16string volumeName_;

    PlannedSpecialFile allocationFile_;
    PlannedSpecialFile extentsFile_;
    PlannedSpecialFile catalogFile_;
    PlannedSpecialFile attributesFile_;
    std::uint32_t journalInfoBlock_ = 0;
    BlockRun journal_;

    struct NameKey {
        std::uint32_t parent;
        std::u16string name;
    };
    struct NameOrder {
        bool caseSensitive = false;
        bool operator()(const NameKey& a, const NameKey& b) const;
    };

    std::vector<PlannedItem> items_; // by creation; items_[0] is the root
    std::map<std::uint32_t, std::size_t> byCnid_;
    std::map<NameKey, std::uint32_t, NameOrder> names_; // catalog order
    std::uint32_t nextCnid_ = kFirstUserCnid;
    std::uint32_t writtenFree_ = 0;

    static constexpr std::uint32_t kFirstUserCnid = 16;
};

} // namespace korvane::hfsplus
