#include "VolumeRenamer.h"

#include "BTreeNodeBuilder.h"
#include "CatalogFormat.h"
#include "RecordDecoder.h"
#include "RecordEncoder.h"
#include "UnicodeName.h"
#include "VolumeReader.h"
#include "WrapperFormat.h"

#include <map>

namespace korvane::hfsplus {

namespace {

using Bytes = std::vector<std::byte>;

// A node taken apart into its records, to be put together again.
struct EditableNode {
    std::int8_t kind = 0;
    std::uint8_t height = 0;
    std::uint32_t fLink = 0, bLink = 0;
    std::vector<Bytes> records;
};

EditableNode takeApart(const BTreeNode& node)
{
    EditableNode e;
    e.kind = node.kind();
    e.height = node.height();
    e.fLink = node.fLink();
    e.bLink = node.bLink();
    for (std::uint16_t i = 0; i < node.numRecords(); ++i) {
        auto r = node.record(i);
        e.records.emplace_back(r.begin(), r.end());
    }
    return e;
}

Status putTogether(const EditableNode& e, std::uint32_t nodeSize, std::uint32_t number, Bytes* out)
{
    out->assign(nodeSize, std::byte(0));
    BTreeNodeBuilder b(*out, e.kind, e.height);
    b.setLinks(e.fLink, e.bLink);
    for (const Bytes& r : e.records)
        if (!b.append(r))
            return Status::failure("the new name does not fit in catalog node " + std::to_string(number) +
                                   "; choose a shorter name");
    return Status::success();
}

// Mac OS Roman for the wrapper: ASCII as it is, anything else as '?'.
void setWrapperName(HFSMasterDirectoryBlock& m, const std::string& name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size() && out.size() < kHFSMaxVolumeNameChars; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if ((c & 0xC0) != 0x80) {
            out.push_back('?');
        }
    }
    std::fill(std::begin(m.drVN), std::end(m.drVN), std::uint8_t(0));
    m.drVN[0] = static_cast<std::uint8_t>(out.size());
    std::copy(out.begin(), out.end(), m.drVN + 1);
}

} // namespace

Status VolumeRenamer::rename(device::Device& device, const std::string& newName)
{
    std::u16string name;
    if (Status s = utf8ToUtf16(newName, &name); !s)
        return s;
    if (name.empty())
        return Status::failure("a volume needs a name");
    if (name.find(u':') != std::u16string::npos)
        return Status::failure("a volume name cannot contain ':'");
    if (!device.writable())
        return Status::failure(device.name() + " is not open for writing");

    VolumeReader volume;
    if (Status s = VolumeReader::open(device, &volume); !s)
        return s;
    BTreeReader catalog;
    if (Status s = volume.catalogTree(&catalog); !s)
        return s;
    const std::uint32_t nodeSize = catalog.nodeSize();
    const bool variableKeys = (catalog.header().attributes.get() & kBTVariableIndexKeysMask) != 0;
    if (catalog.header().treeDepth.get() == 0)
        return Status::failure("the catalog is empty");

    std::map<std::uint32_t, EditableNode> changed;
    Bytes buffer;
    const Bytes newKey = RecordEncoder::catalogKey(kHFSRootParentID, name);

    // Down the leftmost path: each index node's first key is the root
    // folder's key; the first leaf record is the root folder's record.
    std::uint32_t number = catalog.header().rootNode;
    for (int level = catalog.header().treeDepth.get(); level >= 1; --level) {
        BTreeNode node;
        if (Status s = catalog.readNode(number, buffer, &node); !s)
            return s;
        if (node.numRecords() == 0 || node.height() != level)
            return Status::failure("catalog node " + std::to_string(number) + " is damaged");
        EditableNode e = takeApart(node);
        KeyedRecord first;
        if (Status s = splitRecord(node.record(0), true, &first); !s)
            return s;
        CatalogKeyView key;
        if (Status s = RecordDecoder::catalogKey(first.key, &key); !s)
            return s;
        if (key.parentID != kHFSRootParentID)
            return Status::failure("the catalog does not begin with the root folder's record");
        if (level > 1) {
            if (first.data.size() < 4)
                return Status::failure("catalog index node " + std::to_string(number) + " is damaged");
            const std::uint32_t child = load32(first.data, 0);
            Bytes indexKey = newKey;
            if (!variableKeys) {
                // Fixed-length index keys: padded to the tree's maximum.
                const std::uint16_t max = catalog.header().maxKeyLength;
                indexKey.resize(2 + std::size_t(max), std::byte(0));
                store16(indexKey, 0, max);
            }
            e.records[0] = RecordEncoder::record(std::move(indexKey), Bytes(first.data.begin(), first.data.begin() + 4));
            changed[number] = std::move(e);
            number = child;
            continue;
        }
        CatalogRecordView rec;
        if (Status s = RecordDecoder::catalogRecord(first.data, &rec); !s)
            return s;
        if (rec.type != kHFSPlusFolderRecord || rec.folder.folderID.get() != kHFSRootFolderID)
            return Status::failure("the catalog's first record is not the root folder");
        e.records[0] = RecordEncoder::record(newKey, Bytes(first.data.begin(), first.data.end()));
        changed[number] = std::move(e);
    }

    // The root folder's thread: key (2, ""), near the start of the leaves.
    std::uint32_t threadNode = 0;
    std::uint16_t threadIndex = 0;
    bool found = false;
    Status inner;
    Status walk = catalog.forEachLeafRecord([&](const KeyedRecord& r, std::uint32_t node, std::uint16_t index) {
        CatalogKeyView key;
        if (!(inner = RecordDecoder::catalogKey(r.key, &key)))
            return false;
        if (key.parentID > kHFSRootFolderID)
            return false;
        if (key.parentID == kHFSRootFolderID && key.name.empty()) {
            CatalogRecordView rec;
            if (!(inner = RecordDecoder::catalogRecord(r.data, &rec)))
                return false;
            found = rec.type == kHFSPlusFolderThreadRecord;
            threadNode = node;
            threadIndex = index;
            return false;
        }
        return true;
    });
    if (!walk)
        return walk;
    if (!inner)
        return inner;
    if (!found)
        return Status::failure("the root folder has no thread record");
    if (!changed.count(threadNode)) {
        BTreeNode node;
        if (Status s = catalog.readNode(threadNode, buffer, &node); !s)
            return s;
        changed[threadNode] = takeApart(node);
    }
    {
        EditableNode& e = changed[threadNode];
        KeyedRecord r;
        if (Status s = splitRecord(e.records.at(threadIndex), true, &r); !s)
            return s;
        e.records[threadIndex] = RecordEncoder::record(Bytes(r.key.begin(), r.key.end()),
                                                       RecordEncoder::thread(kHFSPlusFolderThreadRecord, kHFSRootParentID, name));
    }

    // Every node is rebuilt before anything is written.
    std::map<std::uint32_t, Bytes> images;
    for (const auto& [n, e] : changed)
        if (Status s = putTogether(e, nodeSize, n, &images[n]); !s)
            return s;
    for (const auto& [n, bytes] : images)
        if (Status s = catalog.writeNode(n, bytes); !s)
            return s;

    if (volume.wrapper()) {
        HFSMasterDirectoryBlock m = *volume.wrapper();
        setWrapperName(m, newName);
        const std::uint64_t alternate = device.size() / 512 * 512 - 1024;
        for (std::uint64_t at : {std::uint64_t(1024), alternate}) {
            Bytes sector(512);
            if (Status s = device.read(at, sector); !s)
                return s;
            if (load16(sector, 0) != kHFSSigWord)
                continue;
            storeStruct(std::span<std::byte>(sector), 0, m);
            if (Status s = device.write(at, sector); !s)
                return s;
        }
    }
    return device.flush();
}

} // namespace korvane::hfsplus
