#include "VolumeRename.h"

#include "BTreeNode.h"
#include "BTreeNodeBuilder.h"
#include "BTreeReader.h"
#include "CatalogFormat.h"

#include "RecordDecoder.h"
#include "RecordEncoder.h"
#include "UnicodeName.h"
#include "VolumeJournal.h"
#include "VolumeReader.h"
#include "WrapperFormat.h"

#include <cstring>
#include <map>
#include <vector>

namespace korvane::hfsplus {

namespace {

using Bytes = std::vector<std::byte>;

struct RootRecords {
    std::uint32_t folderNode = 0;
    std::uint16_t folderIndex = 0;
    Bytes folderData;
    std::u16string name;
    std::uint32_t textEncoding = 0;
    bool folderFound = false;
    std::uint32_t threadNode = 0;
    std::uint16_t threadIndex = 0;
    bool threadFound = false;
};

Status findRoot(const BTreeReader& catalog, RootRecords* out)
{
    Status inner = Status::success();
    Status walk = catalog.forEachLeafRecord([&](const KeyedRecord& rec, std::uint32_t node, std::uint16_t index) {
        CatalogKeyView key;
        if (Status s = RecordDecoder::catalogKey(rec.key, &key); !s) {
            inner = s;
            return false;
        }
        if (key.parentID == kHFSRootParentID && !out->folderFound) {
            CatalogRecordView view;
            if (Status s = RecordDecoder::catalogRecord(rec.data, &view); !s) {
                inner = s;
                return false;
            }
            if (view.type == kHFSPlusFolderRecord && view.folder.folderID.get() == kHFSRootFolderID) {
                out->folderFound = true;
                out->folderNode = node;
                out->folderIndex = index;
                out->folderData.assign(rec.data.begin(), rec.data.end());
                out->name = key.name;
                out->textEncoding = view.folder.textEncoding.get();
            }
        } else if (key.parentID == kHFSRootFolderID && key.name.empty()) {
            CatalogRecordView view;
            if (Status s = RecordDecoder::catalogRecord(rec.data, &view); !s) {
                inner = s;
                return false;
            }
            if (view.type == kHFSPlusFolderThreadRecord) {
                out->threadFound = true;
                out->threadNode = node;
                out->threadIndex = index;
            }
        }
        // Keys of parent 2 and above follow the root's records: stop there.
        return !(out->folderFound && out->threadFound) && key.parentID <= kHFSRootFolderID;
    });
    if (!walk)
        return walk;
    if (!inner)
        return inner;
    if (!out->folderFound)
        return Status::failure("the catalog holds no root folder record");
    if (!out->threadFound)
        return Status::failure("the catalog holds no thread record of the root folder");
    return Status::success();
}

// Where byte fileOffset of a fork lies on the device.
bool deviceOffset(const ForkMap& fork, std::uint64_t volumeOffset, std::uint32_t blockSize, std::uint64_t fileOffset,
                  std::uint64_t* out, std::uint64_t* contiguous)
{
    std::uint64_t block = fileOffset / blockSize;
    for (const BlockRun& run : fork.extents()) {
        if (block < run.count) {
            *out = volumeOffset + (std::uint64_t(run.start) + block) * blockSize + fileOffset % blockSize;
            *contiguous = (std::uint64_t(run.count) - block) * blockSize - fileOffset % blockSize;
            return true;
        }
        block -= run.count;
    }
    return false;
}

Status writeFork(device::Device& device, const ForkMap& fork, std::uint64_t volumeOffset, std::uint32_t blockSize,
                 std::uint64_t fileOffset, std::span<const std::byte> bytes)
{
    if (fileOffset + bytes.size() > fork.logicalSize())
        return Status::failure("a catalog node lies past the catalog file");
    while (!bytes.empty()) {
        std::uint64_t at = 0, run = 0;
        if (!deviceOffset(fork, volumeOffset, blockSize, fileOffset, &at, &run))
            return Status::failure("a catalog node lies outside the catalog file's extents");
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(run, bytes.size()));
        if (Status s = device.write(at, bytes.first(n)); !s)
            return s;
        bytes = bytes.subspan(n);
        fileOffset += n;
    }
    return Status::success();
}

// Rebuilds a node with some of its records replaced.
Status rebuildNode(std::span<const std::byte> old, const std::map<std::uint16_t, Bytes>& replace, Bytes* out)
{
    BTreeNode node;
    if (Status s = BTreeNode::parse(old, &node); !s)
        return s;
    Bytes image(old.size(), std::byte{0});
    BTreeNodeBuilder builder(image, node.kind(), node.height());
    for (std::uint16_t i = 0; i < node.numRecords(); ++i) {
        const auto it = replace.find(i);
        const std::span<const std::byte> record = it != replace.end() ? std::span<const std::byte>(it->second)
                                                                      : node.record(i);
        if (!builder.append(record))
            return Status::failure("the catalog node has no room for the longer name");
    }
    builder.setLinks(node.fLink(), node.bLink());
    *out = std::move(image);
    return Status::success();
}

Status journalIsEmpty(device::Device& device, const VolumeReader& volume)
{
    JournalState journal;
    if (Status s = readJournal(device, volume, &journal); !s)
        return s;
    if (!journal.empty())
        return Status::failure("the volume's journal holds changes not yet written to it: "
                               "mount the volume once or repair it first");
    return Status::success();
}

Status writeHeaderAttributes(device::Device& device, const VolumeReader& volume, std::uint32_t attributes)
{
    HFSPlusVolumeHeader header = volume.header();
    header.attributes.set(attributes);
    if (Status s = device.write(volume.volumeOffset() + 1024, &header, sizeof(header)); !s)
        return s;
    return device.flush();
}

// A wrapped volume's name also stands in the wrapper's master directory
// block and its copy at the end of the device, in the wrapper's one-byte
// character set: ASCII as it is, anything else as '?', at most 27 characters.
Status renameWrapper(device::Device& device, HFSMasterDirectoryBlock mdb, std::string_view newName)
{
    std::string name;
    for (std::size_t i = 0; i < newName.size() && name.size() < kHFSMaxVolumeNameChars; ++i) {
        const unsigned char c = static_cast<unsigned char>(newName[i]);
        if (c < 0x80)
            name.push_back(static_cast<char>(c));
        else if ((c & 0xC0) != 0x80)
            name.push_back('?');
    }
    std::fill(std::begin(mdb.drVN), std::end(mdb.drVN), std::uint8_t(0));
    mdb.drVN[0] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), mdb.drVN + 1);
    const std::uint64_t alternate = device.size() / 512 * 512 - 1024;
    for (std::uint64_t at : {std::uint64_t(1024), alternate}) {
        Bytes sector(512);
        if (Status s = device.read(at, sector); !s)
            return s;
        if (load16(sector, 0) != kHFSSigWord)
            continue; // no copy there
        storeStruct(std::span<std::byte>(sector), 0, mdb);
        if (Status s = device.write(at, sector); !s)
            return s;
    }
    return Status::success();
}

} // namespace

Status VolumeRename::checkName(std::string_view newName)
{
    std::u16string name;
    if (Status s = utf8ToUtf16(newName, &name); !s)
        return Status::failure("the name is not valid: " + s.message());
    if (name.empty())
        return Status::failure("the name is empty");
    for (char16_t c : name)
        if (c == u':' || c == 0)
            return Status::failure("a volume name cannot hold \":\" or NUL");
    return Status::success();
}

Status VolumeRename::readyForChange(device::Device& device, const VolumeReader& volume)
{
    const std::uint32_t attributes = volume.header().attributes.get();
    if (attributes & (kHFSVolumeHardwareLockMask | kHFSVolumeSoftwareLockMask))
        return Status::failure("the volume is locked");
    if (!(attributes & kHFSVolumeUnmountedMask))
        return Status::failure("the volume was not cleanly unmounted: verify and repair it first");
    if (attributes & kHFSVolumeJournaledMask)
        if (Status s = journalIsEmpty(device, volume); !s)
            return s;
    return Status::success();
}

Status VolumeRename::name(device::Device& device, std::string* utf8Name, std::uint32_t* textEncoding)
{
    VolumeReader volume;
    if (Status s = VolumeReader::open(device, &volume); !s)
        return s;
    BTreeReader catalog;
    if (Status s = volume.catalogTree(&catalog); !s)
        return s;
    RootRecords root;
    if (Status s = findRoot(catalog, &root); !s)
        return s;
    if (utf8Name)
        *utf8Name = utf16ToUtf8(root.name);
    if (textEncoding)
        *textEncoding = root.textEncoding;
    return Status::success();
}

Status VolumeRename::rename(device::Device& device, std::string_view newName)
{
    if (Status s = checkName(newName); !s)
        return s;
    std::u16string name;
    utf8ToUtf16(newName, &name);
    if (!device.writable())
        return Status::failure("the device is open for reading only");

    VolumeReader volume;
    if (Status s = VolumeReader::open(device, &volume); !s)
        return s;
    const HFSPlusVolumeHeader& header = volume.header();
    const std::uint32_t attributes = header.attributes.get();
    if (Status s = readyForChange(device, volume); !s)
        return s;

    BTreeReader catalog;
    if (Status s = volume.catalogTree(&catalog); !s)
        return s;
    if (!(catalog.header().attributes.get() & kBTVariableIndexKeysMask) || !catalog.bigKeys())
        return Status::failure("the catalog's index keys are not of variable length");
    ForkMap fork;
    if (Status s = volume.fork(header.catalogFile, kHFSCatalogFileID, 0x00, &fork); !s)
        return s;
    RootRecords root;
    if (Status s = findRoot(catalog, &root); !s)
        return s;
    const std::u16string oldName = root.name;
    if (oldName == name)
        return Status::success();

    // Every changed node, built in memory before anything is written.
    std::map<std::uint32_t, std::map<std::uint16_t, Bytes>> leafChanges;
    leafChanges[root.folderNode][root.folderIndex] =
        RecordEncoder::record(RecordEncoder::catalogKey(kHFSRootParentID, name), root.folderData);
    leafChanges[root.threadNode][root.threadIndex] =
        RecordEncoder::record(RecordEncoder::catalogKey(kHFSRootFolderID, u""),
                              RecordEncoder::thread(kHFSPlusFolderThreadRecord, kHFSRootParentID, name));

    std::map<std::uint32_t, Bytes> images;
    Bytes buffer;
    for (const auto& [number, replace] : leafChanges) {
        BTreeNode node;
        if (Status s = catalog.readNode(number, buffer, &node); !s)
            return s;
        if (Status s = rebuildNode(buffer, replace, &images[number]); !s)
            return s;
    }
    // The index nodes whose first key is the root folder's old key: the
    // leftmost path from the root down.
    std::uint32_t number = catalog.header().rootNode.get();
    for (int level = 0; level < 32; ++level) {
        BTreeNode node;
        if (Status s = catalog.readNode(number, buffer, &node); !s)
            return s;
        if (node.kind() != kBTIndexNode || node.numRecords() == 0)
            break;
        KeyedRecord first;
        if (Status s = splitRecord(node.record(0), true, &first); !s)
            return s;
        if (first.data.size() < 4)
            return Status::failure("a catalog index record has no child pointer");
        const std::uint32_t child = load32(first.data, 0);
        CatalogKeyView key;
        if (Status s = RecordDecoder::catalogKey(first.key, &key); !s)
            return s;
        if (key.parentID == kHFSRootParentID && key.name == oldName) {
            const Bytes pointer(first.data.begin(), first.data.begin() + 4);
            std::map<std::uint16_t, Bytes> replace;
            replace[0] = RecordEncoder::record(RecordEncoder::catalogKey(kHFSRootParentID, name), pointer);
            if (Status s = rebuildNode(buffer, replace, &images[number]); !s)
                return s;
        }
        number = child;
    }

    // Marked "not cleanly unmounted" while the nodes change, so that an
    // interrupted rename is found by the next verify.
    if (Status s = writeHeaderAttributes(device, volume, attributes & ~kHFSVolumeUnmountedMask); !s)
        return s;
    const std::uint32_t nodeSize = catalog.nodeSize();
    for (const auto& [n, image] : images)
        if (Status s = writeFork(device, fork, volume.volumeOffset(), header.blockSize.get(),
                                 std::uint64_t(n) * nodeSize, image);
            !s)
            return s;
    if (volume.wrapper())
        if (Status s = renameWrapper(device, *volume.wrapper(), newName); !s)
            return s;
    if (Status s = device.flush(); !s)
        return s;
    return writeHeaderAttributes(device, volume, attributes);
}

} // namespace korvane::hfsplus
