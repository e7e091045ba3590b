#include "VolumeLister.h"

#include "Sha256.h"

#include "hfsplus/RecordDecoder.h"
#include "hfsplus/UnicodeName.h"
#include "hfsplus/VolumeReader.h"

#include <map>
#include <sstream>

namespace korvane::testing {

using namespace korvane::hfsplus;

namespace {

struct Entry {
    std::uint32_t parent = 0;
    std::u16string name;
    bool folder = false;
    HFSPlusCatalogFile file {};
};

std::string runsText(const std::vector<BlockRun>& runs)
{
    if (runs.empty())
        return "-";
    std::string s;
    for (const BlockRun& r : runs)
        s += (s.empty() ? "" : ",") + std::to_string(r.start) + "+" + std::to_string(r.count);
    return s;
}

Status forkLine(device::Device& device, const VolumeReader& volume, const char* kind, std::uint32_t cnid,
                const HFSPlusForkData& data, std::uint8_t forkType, const std::string& path, std::ostringstream& out)
{
    ForkMap map;
    if (Status s = volume.fork(data, cnid, forkType, &map); !s)
        return s;
    Sha256 sha;
    std::vector<std::byte> buffer(1 << 20);
    for (std::uint64_t at = 0; at < map.logicalSize(); at += buffer.size()) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), map.logicalSize() - at));
        if (Status s = map.read(device, at, std::span<std::byte>(buffer.data(), n)); !s)
            return s;
        sha.update(std::span<const std::byte>(buffer.data(), n));
    }
    out << kind << " " << cnid << " " << map.logicalSize() << " " << sha.hex() << " " << runsText(map.extents()) << " "
        << path << "\n";
    return Status::success();
}

bool systemItem(const Entry& e)
{
    if (e.parent != kHFSRootFolderID)
        return false;
    if (e.folder)
        return e.name == std::u16string(4, u'\0') + u"HFS+ Private Data" || e.name == u".HFS+ Private Directory Data\r";
    return e.file.userInfo.fileType.get() == kHFSJournalFileType &&
           (e.name == u".journal" || e.name == u".journal_info_block");
}

} // namespace

Status listVolume(device::Device& device, bool all, std::string* report)
{
    VolumeReader volume;
    if (Status s = VolumeReader::open(device, &volume); !s)
        return s;
    BTreeReader catalog;
    if (Status s = volume.catalogTree(&catalog); !s)
        return s;
    std::map<std::uint32_t, Entry> items;
    std::u16string volumeName;
    Status inner;
    Status walk = catalog.forEachLeafRecord([&](const KeyedRecord& r, std::uint32_t, std::uint16_t) {
        CatalogKeyView key;
        CatalogRecordView rec;
        if (!(inner = RecordDecoder::catalogKey(r.key, &key)) || !(inner = RecordDecoder::catalogRecord(r.data, &rec)))
            return false;
        Entry e;
        e.parent = key.parentID;
        e.name = key.name;
        if (rec.type == kHFSPlusFolderRecord) {
            e.folder = true;
            if (rec.folder.folderID.get() == kHFSRootFolderID)
                volumeName = key.name;
            items[rec.folder.folderID] = e;
        } else if (rec.type == kHFSPlusFileRecord) {
            e.file = rec.file;
            items[rec.file.fileID] = e;
        }
        return true;
    });
    if (!walk)
        return walk;
    if (!inner)
        return inner;

    // A path from the parent chain; a chain that loops or breaks is damage.
    auto pathOf = [&](std::uint32_t cnid, std::string* out) -> bool {
        std::string path;
        for (int depth = 0; cnid != kHFSRootFolderID; ++depth) {
            auto it = items.find(cnid);
            if (it == items.end() || depth > 4096)
                return false;
            path = "/" + utf16ToUtf8(it->second.name) + path;
            cnid = it->second.parent;
        }
        *out = path.empty() ? "/" : path;
        return true;
    };

    const HFSPlusVolumeHeader& h = volume.header();
    std::ostringstream out;
    out << "volume " << h.blockSize.get() << " " << h.totalBlocks.get() << " " << h.freeBlocks.get() << " "
        << volume.volumeOffset() << " " << utf16ToUtf8(volumeName) << "\n";
    for (const auto& [cnid, e] : items) {
        if (cnid == kHFSRootFolderID || (!all && systemItem(e)))
            continue;
        std::string path;
        if (!pathOf(cnid, &path))
            return Status::failure("catalog node " + std::to_string(cnid) + " has no path to the root");
        if (e.folder) {
            out << "folder " << cnid << " " << path << "\n";
            continue;
        }
        if (Status s = forkLine(device, volume, "file", cnid, e.file.dataFork, 0x00, path, out); !s)
            return s;
        if (e.file.resourceFork.logicalSize.get() != 0)
            if (Status s = forkLine(device, volume, "rsrc", cnid, e.file.resourceFork, 0xFF, path, out); !s)
                return s;
    }
    *report = out.str();
    return Status::success();
}

} // namespace korvane::testing
