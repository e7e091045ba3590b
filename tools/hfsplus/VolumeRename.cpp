#include "VolumeRename.h"

#include "names/VolumeName.h"

#include "BTreeFile.h"
#include "BTreeReader.h"
#include "CatalogFormat.h"
#include "CatalogLookup.h"
#include "RecordDecoder.h"
#include "RecordEncoder.h"
#include "UnicodeName.h"
#include "VolumeCheck.h"
#include "VolumeCommit.h"
#include "VolumeJournal.h"
#include "VolumeReader.h"
#include "WrapperFormat.h"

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
    return writeWrapperBlocks(device, mdb);
}

} // namespace

Status VolumeRename::checkName(std::string_view newName)
{
    // The one volume-name rule of every place a name is typed or set.
    if (const names::VolumeNameProblem p = names::volumeNameProblem(newName); p != names::VolumeNameProblem::None)
        return Status::failure(names::describe(p));
    std::u16string name;
    if (Status s = utf8ToUtf16(newName, &name); !s)
        return Status::failure("the name is not valid: " + s.message());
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
    // A change to a damaged volume could spread the damage (a split into a
    // node the map wrongly marks free) or bury it.
    VolumeCheck check(device);
    if (Status s = check.run({}); !s)
        return s;
    return check.refuseUnlessClean();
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
    if (Status s = utf8ToUtf16(newName, &name); !s)
        return s;
    if (!device.writable())
        return Status::failure("the device is open for reading only");

    VolumeReader volume;
    if (Status s = VolumeReader::open(device, &volume); !s)
        return s;
    const HFSPlusVolumeHeader header = volume.header();
    if (Status s = readyForChange(device, volume); !s)
        return s;

    ForkMap fork;
    if (Status s = volume.fork(header.catalogFile, kHFSCatalogFileID, kHFSDataForkType, &fork); !s)
        return s;
    BTreeFile catalog;
    if (Status s = BTreeFile::open(device, fork, BTreeFile::catalogOrder(volume.caseSensitive()), &catalog); !s)
        return s;
    if (!(catalog.header().attributes.get() & kBTVariableIndexKeysMask) || !catalog.bigKeys())
        return Status::failure("the catalog's index keys are not of variable length");

    // The root folder's record, found by its thread.
    Bytes oldKey;
    CatalogRecordView root;
    if (Status s = catalogRecordOf(catalog, kHFSRootFolderID, &oldKey, &root); !s)
        return s;
    if (root.type != kHFSPlusFolderRecord || root.folder.folderID.get() != kHFSRootFolderID)
        return Status::failure("the root folder's catalog record is not a folder record");
    Bytes record;
    bool found = false;
    if (Status s = catalog.find(oldKey, &record, &found); !s)
        return s;
    KeyedRecord parts;
    if (Status s = splitRecord(record, true, &parts); !s)
        return s;
    CatalogKeyView oldView;
    if (Status s = RecordDecoder::catalogKey(parts.key, &oldView); !s)
        return s;
    if (oldView.name == name)
        return Status::success();
    const Bytes folderData(parts.data.begin(), parts.data.end());

    // The name is in the folder record's key, so the record moves to the new
    // key; the thread keeps its key and gets the new name. Nodes split as the
    // longer records need, and index keys above follow. Nothing is written
    // until every change is staged.
    const std::string noRoom = "the catalog has no room for the new name: ";
    if (Status s = catalog.remove(oldKey); !s)
        return s;
    if (Status s = catalog.insert(RecordEncoder::record(RecordEncoder::catalogKey(kHFSRootParentID, name), folderData));
        !s) {
        catalog.discard();
        return Status::failure(noRoom + s.message());
    }
    if (Status s = catalog.replace(RecordEncoder::record(RecordEncoder::catalogKey(kHFSRootFolderID, u""),
                                                         RecordEncoder::thread(kHFSPlusFolderThreadRecord,
                                                                               kHFSRootParentID, name)));
        !s) {
        catalog.discard();
        return Status::failure(noRoom + s.message());
    }

    // Marked "not cleanly unmounted" while the nodes change, so that an
    // interrupted rename is found by the next verify; the header as it was,
    // written last, marks it clean again.
    if (Status s = markVolumeDirty(device, volume.volumeOffset(), header); !s)
        return s;
    if (Status s = catalog.commit(); !s)
        return s;
    if (volume.wrapper())
        if (Status s = renameWrapper(device, *volume.wrapper(), newName); !s)
            return s;
    if (Status s = device.flush(); !s)
        return s;
    return commitVolumeHeader(device, volume.site(), header);
}

} // namespace korvane::hfsplus
