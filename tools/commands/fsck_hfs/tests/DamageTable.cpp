// The damaged volumes of the fsck_hfs tests, each made from the volume of
// buildToDamage: what -n reports and whether -y mends it.
#include "DamageSupport.h"

#include "hfsplus/BTreeReader.h"
#include "hfsplus/RecordDecoder.h"
#include "hfsplus/RecordEncoder.h"
#include "hfsplus/VolumeJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fsck_test {

namespace {

// Adds add to the big-endian u32 at the offset of the file's catalog record
// (from the record's data).
void changeFileRecord(const Volume& v, const std::string& path, std::size_t at, std::uint32_t add)
{
    editTree(v.image, false, [&](BTreeFile& t) {
        Bytes key;
        Bytes r = catalogRecord(t, cnidOf(v, path), &key);
        store32(r, key.size() + at, load32(r, key.size() + at) + add);
        ASSERT_TRUE(t.replace(r));
    });
}

// Points the first extent of the file's data (or resource) fork at block start.
void pointDataAt(const Volume& v, const std::string& path, std::uint32_t start, bool resource = false)
{
    editTree(v.image, false, [&](BTreeFile& t) {
        Bytes key;
        Bytes r = catalogRecord(t, cnidOf(v, path), &key);
        const std::size_t fork = resource ? offsetof(HFSPlusCatalogFile, resourceFork) : offsetof(HFSPlusCatalogFile, dataFork);
        store32(r, key.size() + fork + 16, start);
        ASSERT_TRUE(t.replace(r));
    });
}

// One byte set in the last node that the map of a tree marks free.
void strayByteInFreeNode(const Volume& v, bool extents)
{
    Open o = openImage(v.image);
    const HFSPlusVolumeHeader& h = o.volume.header();
    ForkMap fork;
    ASSERT_TRUE(o.volume.fork(extents ? h.extentsFile : h.catalogFile, extents ? kHFSExtentsFileID : kHFSCatalogFileID,
                              0, &fork));
    BTreeReader tree;
    ASSERT_TRUE(BTreeReader::open(*o.device, fork, &tree));
    std::vector<bool> used;
    std::vector<std::uint32_t> maps;
    ASSERT_TRUE(tree.readMap(&used, &maps));
    std::uint32_t n = static_cast<std::uint32_t>(used.size()) - 1;
    while (n > 0 && used[n])
        --n;
    ASSERT_GT(n, 0u) << "no free node";
    const std::byte stray {0x5A};
    ASSERT_TRUE(fork.write(*o.device, std::uint64_t(n) * tree.nodeSize() + 100, std::span<const std::byte>(&stray, 1)));
}

const Damage kDamages[] = {
    {"wrong free count", "Invalid volume free block count", true,
     [](const Volume& v) { patchHeader(v.image, [](HFSPlusVolumeHeader& h) { h.freeBlocks = h.freeBlocks.get() + 5; }); }},
    {"bitmap over-allocation", "Volume Bit Map needs minor repair", true,
     [](const Volume& v) {
         Open o = openImage(v.image);
         AllocationBitmap bits;
         ASSERT_TRUE(o.volume.bitmap(&bits));
         const BlockRun free = bits.findFree(0, 8);
         ASSERT_GE(free.count, 8u);
         o.device.reset();
         setBitmapBit(v.image, free.start + 3, true);
     }},
    {"bitmap under-allocation", "Volume Bit Map needs minor repair", true,
     [](const Volume& v) { setBitmapBit(v.image, firstExtent(v, "/Docs/Sub/deep.bin"), false); }},
    // Blocks with two or more owners: the lowest ID (a special file before
    // any) keeps them, every other owner gets a copy of them.
    {"overlapping extents", "Overlapped extent allocation", true,
     [](const Volume& v) { pointDataAt(v, "/Docs/readme.txt", firstExtent(v, "/Docs/Sub/deep.bin")); }},
    // readme.txt keeps one block inside an extent of split.bin, whose
    // extents (eight in its record, the rest in overflow records) become
    // two more: the part before, the copy, the part after.
    {"overlap inside an extent of a fragmented file", "Overlapped extent allocation", true,
     [](const Volume& v) {
         for (const BuiltItem& item : v.items)
             if (item.path == "/split.bin") {
                 ASSERT_GT(item.dataExtents.size(), 8u);
                 const auto e = std::find_if(item.dataExtents.begin(), item.dataExtents.begin() + 8,
                                             [](const BlockRun& r) { return r.count >= 3; });
                 ASSERT_NE(e, item.dataExtents.begin() + 8);
                 pointDataAt(v, "/Docs/readme.txt", e->start + 1);
             }
     }},
    {"file pointed into the catalog file", "Overlapped extent allocation", true,
     [](const Volume& v) {
         Open o = openImage(v.image);
         const std::uint32_t catalog = o.volume.header().catalogFile.extents.extents[0].startBlock.get();
         o.device.reset();
         pointDataAt(v, "/Docs/readme.txt", catalog + 2); // the first block of node 1
     }},
    {"file pointed into the extents overflow file", "Overlapped extent allocation", true,
     [](const Volume& v) {
         Open o = openImage(v.image);
         const std::uint32_t extents = o.volume.header().extentsFile.extents.extents[0].startBlock.get();
         o.device.reset();
         pointDataAt(v, "/Docs/readme.txt", extents);
     }},
    // The journal keeps its blocks (its ID is lower than any file's).
    {"file pointed into the journal", "Overlapped extent allocation", true,
     [](const Volume& v) { pointDataAt(v, "/Docs/readme.txt", firstExtent(v, "/.journal")); },
     true},
    // Three files on deep.bin's first blocks (with forks.dat's two blocks
    // on its first two): readme.txt keeps the first, deep.bin the second.
    {"three files on the same blocks", "Overlapped extent allocation", true,
     [](const Volume& v) {
         const std::uint32_t deep = firstExtent(v, "/Docs/Sub/deep.bin");
         pointDataAt(v, "/Docs/readme.txt", deep);
         pointDataAt(v, "/with forks.dat", deep);
         pointDataAt(v, "/many/file-0150", deep);
     }},
    // Both forks of with forks.dat on deep.bin's blocks: one record, two
    // forks pointed at copies.
    {"both forks on another file's blocks", "Overlapped extent allocation", true,
     [](const Volume& v) {
         const std::uint32_t deep = firstExtent(v, "/Docs/Sub/deep.bin");
         pointDataAt(v, "/with forks.dat", deep + 4);
         pointDataAt(v, "/with forks.dat", deep + 9, true);
     }},
    // A file pointed over the whole volume: a copy of what it shares needs
    // more free blocks than the volume has.
    {"overlap too large to copy", "Overlapped extent allocation", false,
     [](const Volume& v) {
         Open o = openImage(v.image);
         const std::uint32_t total = o.volume.header().totalBlocks.get();
         o.device.reset();
         editTree(v.image, false, [&](BTreeFile& t) {
             Bytes key;
             Bytes r = catalogRecord(t, cnidOf(v, "/many/file-0199"), &key);
             const std::size_t fork = key.size() + offsetof(HFSPlusCatalogFile, dataFork);
             store32(r, fork + 4, (total - 2) * 4096); // the logical size's low half
             store32(r, fork + 12, total - 2);
             store32(r, fork + 16, 1);
             store32(r, fork + 20, total - 2);
             ASSERT_TRUE(t.replace(r));
         });
     },
     false, false, "free blocks; the volume has"},
    {"missing thread", "Missing thread record (id =", true,
     [](const Volume& v) {
         editTree(v.image, false, [&](BTreeFile& t) {
             ASSERT_TRUE(t.remove(RecordEncoder::catalogKey(cnidOf(v, "/Docs/readme.txt"), u"")));
         });
     }},
    {"wrong valence", "Invalid directory item count", true,
     [](const Volume& v) {
         editTree(v.image, false, [&](BTreeFile& t) {
             Bytes key;
             Bytes r = catalogRecord(t, cnidOf(v, "/Docs"), &key);
             const std::size_t at = key.size() + offsetof(HFSPlusCatalogFolder, valence);
             store32(r, at, load32(r, at) + 3);
             ASSERT_TRUE(t.replace(r));
         });
     }},
    {"bad sibling link", "Invalid sibling link", true,
     [](const Volume& v) {
         patchCatalogNode(
             v.image, [](std::uint32_t, const BTreeNode& n) { return n.kind() == kBTLeafNode && n.fLink() != 0; },
             [](std::vector<std::byte>& bytes, const BTreeNode& n) { store32(bytes, 0, n.fLink() + 7); });
     }},
    {"keys out of order", "Keys out of order", true,
     [](const Volume& v) {
         // Two neighbouring thread records of the same size change places.
         patchCatalogNode(
             v.image,
             [](std::uint32_t, const BTreeNode& n) {
                 if (n.kind() != kBTLeafNode)
                     return false;
                 for (std::uint16_t i = 0; i + 1 < n.numRecords(); ++i)
                     if (n.record(i).size() == n.record(i + 1).size() && load16(n.record(i), 0) == 6 &&
                         load16(n.record(i + 1), 0) == 6)
                         return true;
                 return false;
             },
             [](std::vector<std::byte>& bytes, const BTreeNode& n) {
                 for (std::uint16_t i = 0; i + 1 < n.numRecords(); ++i) {
                     auto a = n.record(i), b = n.record(i + 1);
                     if (a.size() == b.size() && load16(a, 0) == 6 && load16(b, 0) == 6) {
                         const std::size_t at = a.data() - n.bytes().data(), bt = b.data() - n.bytes().data();
                         std::vector<std::byte> tmp(bytes.begin() + at, bytes.begin() + at + a.size());
                         std::copy(bytes.begin() + bt, bytes.begin() + bt + b.size(), bytes.begin() + at);
                         std::copy(tmp.begin(), tmp.end(), bytes.begin() + bt);
                         return;
                     }
                 }
             });
     }},
    {"header record counts", "Invalid leaf record count", true,
     [](const Volume& v) {
         patchCatalogNode(
             v.image, [](std::uint32_t n, const BTreeNode&) { return n == 0; },
             [](std::vector<std::byte>& bytes, const BTreeNode&) {
                 store32(bytes, kBTHeaderRecordOffset + 6, load32(bytes, kBTHeaderRecordOffset + 6) + 1);
             });
     }},
    {"bad alternate header", "Volume Header needs minor repair", true,
     [](const Volume& v) {
         Open o = openImage(v.image);
         const HFSPlusVolumeHeader& h = o.volume.header();
         std::vector<std::byte> zeros(512);
         ASSERT_TRUE(o.device->write(o.volume.volumeOffset() + std::uint64_t(h.totalBlocks.get()) * h.blockSize.get() - 1024,
                                     zeros));
     }},
    {"catalog leaf cut short", "Missing thread record (id =", true,
     [](const Volume& v) {
         // The last record of a leaf whose last record is a file thread is
         // cut off: the record count drops by one.
         patchCatalogNode(
             v.image,
             [](std::uint32_t, const BTreeNode& n) {
                 if (n.kind() != kBTLeafNode || n.numRecords() < 2)
                     return false;
                 auto last = n.record(n.numRecords() - 1);
                 KeyedRecord parts;
                 return splitRecord(last, true, &parts).ok() && load16(parts.key, 0) == 6 &&
                        load16(parts.data, 0) == kHFSPlusFileThreadRecord;
             },
             [](std::vector<std::byte>& bytes, const BTreeNode& n) {
                 store16(bytes, 10, static_cast<std::uint16_t>(n.numRecords() - 1));
             });
     }},
    {"unreadable catalog leaf", "Invalid node structure", false,
     [](const Volume& v) {
         patchCatalogNode(
             v.image,
             [](std::uint32_t, const BTreeNode& n) { return n.kind() == kBTLeafNode && n.fLink() && n.bLink(); },
             [](std::vector<std::byte>& bytes, const BTreeNode&) { store16(bytes, 10, 0xFFFF); });
     }},
    // Two record offsets of a leaf change places: each record can still be
    // cut whole from the node, and the tree is built again from them all.
    {"catalog leaf offsets swapped", "Invalid node structure", true,
     [](const Volume& v) {
         patchCatalogNode(
             v.image, [](std::uint32_t, const BTreeNode& n) { return n.kind() == kBTLeafNode && n.numRecords() >= 4; },
             [](std::vector<std::byte>& bytes, const BTreeNode&) {
                 const std::size_t one = bytes.size() - 4, two = bytes.size() - 6; // records 1 and 2
                 const std::uint16_t a = load16(bytes, one);
                 store16(bytes, one, load16(bytes, two));
                 store16(bytes, two, a);
             });
     }},
    // The leaf that holds a fragmented file's record cannot be read: its
    // extents overflow records must stay, and nothing is written.
    {"unreadable leaf of a fragmented file", "Invalid node structure", false,
     [](const Volume& v) {
         patchCatalogNode(
             v.image,
             [](std::uint32_t, const BTreeNode& n) {
                 if (n.kind() != kBTLeafNode)
                     return false;
                 for (std::uint16_t i = 0; i < n.numRecords(); ++i) {
                     KeyedRecord parts;
                     CatalogKeyView key;
                     if (splitRecord(n.record(i), true, &parts) && RecordDecoder::catalogKey(parts.key, &key) &&
                         key.parentID == kHFSRootFolderID && key.name == u"split.bin")
                         return true;
                 }
                 return false;
             },
             [](std::vector<std::byte>& bytes, const BTreeNode& n) {
                 // The first record's end offset points past the table.
                 store16(bytes, bytes.size() - 4, static_cast<std::uint16_t>(bytes.size() - n.numRecords()));
             });
     }},
    // One byte of the primary's attributes fork: its eighth extent counts
    // 123 blocks from block 0. The alternate is sound: the primary is mended
    // from it, never the alternate from the primary.
    {"damaged primary, sound alternate", "Invalid Volume Header", true,
     [](const Volume& v) {
         patchHeader(v.image, [](HFSPlusVolumeHeader& h) { h.attributesFile.extents.extents[7].blockCount = 123; });
     }},
    {"bad primary signature", "Invalid Volume Header", true,
     [](const Volume& v) { patchHeader(v.image, [](HFSPlusVolumeHeader& h) { h.signature = 0x4A4B; }); }},
    // The device goes on past the volume (a shrink whose partition was not
    // cut, a partition grown before its volume): no copy at its end.
    {"no alternate at the device's end", "Volume Header needs minor repair", true,
     [](const Volume& v) {
         std::filesystem::resize_file(v.image, std::filesystem::file_size(v.image) + (1 << 20));
     }},
    {"nextAllocation past the end", "invalid VHB nextAllocation", true,
     [](const Volume& v) { patchHeader(v.image, [](HFSPlusVolumeHeader& h) { h.nextAllocation = h.totalBlocks.get() + 9; }); }},
    {"empty header extent with a start", "Invalid extent entry", true,
     [](const Volume& v) { patchHeader(v.image, [](HFSPlusVolumeHeader& h) { h.startupFile.extents.extents[0].startBlock = 77; }); }},
    {"maxKeyLength 0xFFFF", "invalid max key length - calculated 516 header 65535", true,
     [](const Volume& v) {
         patchCatalogNode(
             v.image, [](std::uint32_t n, const BTreeNode&) { return n == 0; },
             [](std::vector<std::byte>& bytes, const BTreeNode&) { store16(bytes, kBTHeaderRecordOffset + 20, 0xFFFF); });
     }},
    {"bitmap bit past the last block", "Volume Bit Map needs minor repair", true,
     [](const Volume& v) {
         Open o = openImage(v.image);
         const std::uint32_t total = o.volume.header().totalBlocks.get();
         ASSERT_GT(o.volume.header().allocationFile.logicalSize.get() * 8, total + 8u);
         o.device.reset();
         setBitmapBit(v.image, total + 5, true);
     }},
    {"wrapper free count", "Master Directory Block needs minor repair", true,
     [](const Volume& v) {
         Open o = openImage(v.image);
         std::byte b[2];
         ASSERT_TRUE(o.device->read(1024 + 34, b, 2));
         b[1] = std::byte(std::to_integer<unsigned>(b[1]) + 3);
         ASSERT_TRUE(o.device->write(1024 + 34, b, 2));
     },
     false, true},
    {"wrapper copy at the device's end", "invalid alternate wrapper MDB", true,
     [](const Volume& v) {
         Open o = openImage(v.image);
         std::vector<std::byte> zeros(512);
         ASSERT_TRUE(o.device->write(alternateWrapperOffset(o.device->size()), zeros));
     },
     false, true},
    {"nextCatalogID too low", "invalid VHB nextCatalogID", true,
     [](const Volume& v) { patchHeader(v.image, [](HFSPlusVolumeHeader& h) { h.nextCatalogID = 20; }); }},
    {"journal needing replay", "The journal holds transactions", false,
     [](const Volume& v) {
         Open o = openImage(v.image);
         JournalState j;
         ASSERT_TRUE(readJournal(*o.device, o.volume, &j));
         std::vector<std::byte> end(8);
         for (int i = 0; i < 8; ++i)
             end[i] = std::byte(((j.end + 4096) >> (8 * i)) & 0xff);
         ASSERT_TRUE(o.device->write(o.volume.volumeOffset() + j.info.offset.get() + 16, end));
     },
     true},
    {"orphaned thread", "Missing file record for file thread", true,
     [](const Volume& v) {
         editTree(v.image, false, [&](BTreeFile& t) {
             ASSERT_TRUE(t.insert(RecordEncoder::record(RecordEncoder::catalogKey(15, u""),
                                                        RecordEncoder::thread(kHFSPlusFileThreadRecord, 2, u"gone"))));
         });
     }},
    {"orphaned extents", "Catalog file entry not found for extent", true,
     [](const Volume& v) {
         Open o = openImage(v.image);
         ForkMap fork;
         ASSERT_TRUE(o.volume.fork(o.volume.header().extentsFile, kHFSExtentsFileID, 0, &fork));
         BTreeFile tree;
         ASSERT_TRUE(BTreeFile::open(*o.device, fork, BTreeFile::extentsOrder(), &tree));
         HFSPlusExtentRecord rec {};
         ASSERT_TRUE(tree.insert(RecordEncoder::record(RecordEncoder::extentKey(9000, 0, 8), rec)));
         ASSERT_TRUE(tree.commit());
     }},
    // An extent from the volume's last block (the alternate header's) on:
    // cut to that block, which the volume keeps; the file gets a copy.
    {"file past the volume end", "Invalid extent entry", true,
     [](const Volume& v) {
         editTree(v.image, false, [&](BTreeFile& t) {
             Bytes key;
             Bytes r = catalogRecord(t, cnidOf(v, "/Docs/readme.txt"), &key);
             store32(r, key.size() + offsetof(HFSPlusCatalogFile, dataFork) + 16, (16u << 20) / 4096 - 1);
             store32(r, key.size() + offsetof(HFSPlusCatalogFile, dataFork) + 20, 4);
             store32(r, key.size() + offsetof(HFSPlusCatalogFile, dataFork) + 12, 4);
             ASSERT_TRUE(t.replace(r));
         });
     }},
    // A file's record against its extents: each is mended in the record.
    {"block count disagrees with the extents", "Incorrect block count for file", true,
     [](const Volume& v) { changeFileRecord(v, "/Docs/readme.txt", offsetof(HFSPlusCatalogFile, dataFork) + 12, 2); }},
    {"logical size past the blocks", "Incorrect size for file", true,
     [](const Volume& v) { changeFileRecord(v, "/Docs/readme.txt", offsetof(HFSPlusCatalogFile, dataFork) + 4, 9000); }},
    {"extent wholly past the volume end", "Invalid extent entry", true,
     [](const Volume& v) {
         changeFileRecord(v, "/Docs/Sub/deep.bin", offsetof(HFSPlusCatalogFile, dataFork) + 16, 1u << 20);
     }},
    {"empty file extent with a start", "Invalid extent entry", true,
     [](const Volume& v) {
         changeFileRecord(v, "/Docs/readme.txt", offsetof(HFSPlusCatalogFile, dataFork) + 16 + 3 * 8, 999);
     }},
    {"invalid BSD file type", "Invalid BSD file type", true,
     [](const Volume& v) {
         editTree(v.image, false, [&](BTreeFile& t) {
             Bytes key;
             Bytes r = catalogRecord(t, cnidOf(v, "/Docs/readme.txt"), &key);
             store16(r, key.size() + offsetof(HFSPlusCatalogFile, permissions) + 10, 0170644);
             ASSERT_TRUE(t.replace(r));
         });
     }},
    {"unused catalog node not erased", "Unused node is not erased (node =", true,
     [](const Volume& v) { strayByteInFreeNode(v, false); }},
    {"unused extents node not erased", "Unused node is not erased (node =", true,
     [](const Volume& v) { strayByteInFreeNode(v, true); }},
    {"wrong attribute record", "Invalid extended attribute record", true,
     [](const Volume& v) {
         const std::uint32_t cnid = cnidOf(v, "/with forks.dat");
         editTree(v.image, true, [&](BTreeFile& t) {
             const Bytes key = RecordEncoder::attributeKey(cnid, u"com.example.note");
             Bytes r;
             bool found = false;
             ASSERT_TRUE(t.find(key, &r, &found));
             ASSERT_TRUE(found);
             store32(r, key.size() + 12, 5000); // attrSize past the record
             ASSERT_TRUE(t.replace(r));
         });
     }},
};

} // namespace

const std::vector<Damage>& damages()
{
    static const std::vector<Damage> all(std::begin(kDamages), std::end(kDamages));
    return all;
}

} // namespace fsck_test
