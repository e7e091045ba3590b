/*
 * Checks an HFS Plus volume for consistency and gathers, beside the list of findings, a plan of
 * the edits that would mend it. The stages run in a fixed order: headers, extents overflow tree,
 * catalog, hierarchy, attributes, block ownership and bitmap, then the header's counts. Catalog
 * records become entries and threads looked up by catalog node ID, and the later stages measure
 * threads, folder counts, attributes and block owners against those tables. Findings pass through
 * report, which tells the listener and marks whole-structure repairs, while the stage that meets a
 * bad record queues the edit for it. A finding does not stop the run; a failed Status does.
 */
#include "VolumeCheck.h"

#include "CatalogFormat.h"
#include "ExtentsFormat.h"
#include "RecordDecoder.h"
#include "RecordEncoder.h"
#include "UnicodeName.h"
#include "VolumeJournal.h"

#include <algorithm>
#include <cstring>

namespace korvane::hfsplus {

namespace {

using Bytes = std::vector<std::byte>;

// Must differ from 0, which means an unowned block in owner_. No catalog entry can have ID 1
// either, since catalogRecord refuses IDs below the first user ID other than the root folder's, so
// the volume's own blocks can't be taken for a file's.
constexpr std::uint32_t kVolumeOwner = 1; // boot blocks and volume headers

// The kinds of item a BSD mode names (its top four bits).
constexpr std::uint16_t kModeKind = 0170000, kModeFolder = 0040000, kModeFile = 0100000;
bool validFileType(std::uint16_t mode, bool folder)
{
    // The kinds are values of a four-bit field, not separate flags, so they are compared whole
    // after masking. A block device, 0060000, contains the folder bit 0040000, and a test of that
    // bit alone would take it for a folder.
    const std::uint16_t kind = mode & kModeKind;
    if (folder)
        return kind == kModeFolder;
    return kind == kModeFile || kind == 0120000 /* link */ || kind == 0010000 /* fifo */ || kind == 0020000 /* char */ ||
           kind == 0060000 /* block */ || kind == 0140000 /* socket */;
}

} // namespace

// One finding whose kind has no repair makes the whole volume unrepairable. With no findings the
// answer is true.
bool VolumeCheck::repairable() const
{
    return std::all_of(findings_.begin(), findings_.end(),
                       [](const Found& f) { return findingKind(f.code).repair != CheckRepair::None; });
}

// True when a record was left out of the tables, whether the tree walk lost it or its contents
// could not be used. A plan built from such tables does not account for everything that was on the
// volume.
bool VolumeCheck::recordsLost() const
{
    return extentsDropped_ || catalogDropped_ || std::any_of(trees_.begin(), trees_.end(), [](const TreeCheckResult& t) { return t.lost; });
}

Status VolumeCheck::refuseUnlessClean() const
{
    if (clean())
        return Status::success();
    return Status::failure("the volume needs repairs first (fsck_hfs -y): " +
                           messageFilledIn(findings_.front(), volumeName_));
}

// Meant to be called on a check made after the repair, with the earlier check as the argument.
// Items are matched by ID, and an ID that has changed between file and folder counts as lost.
// Items found only by the later check are not compared.
Status VolumeCheck::holdsEveryItemOf(const VolumeCheck& before) const
{
    for (const auto& [cnid, e] : before.entries_) {
        const Entry* now = entry(cnid);
        if (!now || now->folder != e.folder)
            return Status::failure("the repair would lose " + utf16ToUtf8(before.nameOf(e)) + " (id " +
                                   std::to_string(cnid) + ")");
        // Both forks must keep their logical size, except in files whose size the earlier plan
        // itself meant to cut; ownFileFork puts those in resized.
        if (!e.folder && !before.plan_.resized.count(cnid) &&
            (now->data.logicalSize.get() != e.data.logicalSize.get() ||
             now->resource.logicalSize.get() != e.resource.logicalSize.get()))
            return Status::failure("the repair would change the size of " + utf16ToUtf8(before.nameOf(e)) + " (id " +
                                   std::to_string(cnid) + ")");
    }
    return Status::success();
}

// Keys must be compared the way the tree was built, or sound records would seem out of order. For
// the catalog that depends on whether the volume's names are case-sensitive.
BTreeFile::KeyCompare VolumeCheck::order(CheckTree t) const
{
    switch (t) {
    case CheckTree::Extents: return BTreeFile::extentsOrder();
    case CheckTree::Attributes: return BTreeFile::attributesOrder();
    default: return BTreeFile::catalogOrder(volume_.caseSensitive());
    }
}

// The common end of both report forms. The finding's kind selects the whole-structure repair to
// mark in plan_; edits to single records are queued by the callers. A finding that calls for a
// tree rebuild must carry its tree, because f.tree is the index here.
void VolumeCheck::report(Found f)
{
    const CheckRepair repair = findingKind(f.code).repair;
    if (repair == CheckRepair::RebuildTree)
        plan_.rebuild[std::size_t(f.tree)] = true;
    else if (repair == CheckRepair::Bitmap)
        plan_.bitmap = true;
    else if (repair == CheckRepair::Header)
        plan_.header = true;
    else if (repair == CheckRepair::AlternateHeader)
        plan_.alternate = true;
    // The listener gets the finding before the line below moves it into the list, which would
    // leave f emptied.
    if (events_.found)
        events_.found(f);
    findings_.push_back(std::move(f));
}

void VolumeCheck::report(Finding code, std::uint32_t cnid, std::vector<std::uint64_t> numbers, std::string name,
                         CheckTree tree, std::string where)
{
    Found f;
    f.code = code;
    f.cnid = cnid;
    f.numbers = std::move(numbers);
    f.name = std::move(name);
    f.tree = tree;
    f.where = std::move(where);
    report(std::move(f));
}

// The percentage goes out even when the message is empty, so checkTree can move the progress on
// without printing a line.
void VolumeCheck::status(const std::string& message, int percent)
{
    if (events_.progress)
        events_.progress(percent);
    if (!message.empty() && events_.status)
        events_.status(message);
}

// Falls back to the number for IDs without a catalog entry, such as the special files and
// kVolumeOwner, so that a message can still name the other owner of a block.
std::string VolumeCheck::nameOf(std::uint32_t cnid) const
{
    const Entry* e = entry(cnid);
    return e ? utf16ToUtf8(nameOf(*e)) : "id " + std::to_string(cnid);
}

const VolumeCheck::Entry* VolumeCheck::entry(std::uint32_t cnid) const
{
    const auto it = entries_.find(cnid);
    return it == entries_.end() ? nullptr : &it->second;
}

// A binary search, so threads_ must already be sorted by ID; run sees to that before checkThreads.
// Where two threads share an ID, the first in the list is found.
const VolumeCheck::Thread* VolumeCheck::thread(std::uint32_t cnid) const
{
    const auto it = std::lower_bound(threads_.begin(), threads_.end(), cnid,
                                     [](const Thread& t, std::uint32_t id) { return t.cnid < id; });
    return it != threads_.end() && it->cnid == cnid ? &*it : nullptr;
}

// All names share one string, and the caller keeps an offset and a length. An offset stays valid
// when the string grows and moves, which a pointer would not. With 12 units stored, adding "Docs"
// returns 12 and the next name starts at 16.
std::uint32_t VolumeCheck::keepName(std::u16string_view name)
{
    const auto at = static_cast<std::uint32_t>(names_.size());
    names_.append(name);
    return at;
}

std::vector<std::byte> VolumeCheck::keyOf(const Entry& e) const
{
    // The key a record of the catalog has is its parent and name, encoded
    // one way only: the check read the record through that key.
    return RecordEncoder::catalogKey(e.parent, nameOf(e));
}

// Each stage relies on what the earlier ones left behind, so the order matters: overflow records
// before any fork that may continue in them, the catalog before attributes and ownership, and
// ownership before the free block count.
Status VolumeCheck::run(const CheckEvents& events)
{
    events_ = events;
    status("Checking HFS Plus volume.", 0);
    if (Status s = checkHeaders(); !s)
        return s;
    if (caseSensitive())
        status("Detected a case-sensitive catalog.", 2);

    const HFSPlusVolumeHeader& h = volume_.header();
    const std::uint64_t offset = volume_.volumeOffset();
    const std::uint32_t bs = h.blockSize;
    status("Checking Extents Overflow file.", 5);
    {
        // The extents file comes first and is mapped from the header's extents alone, because
        // runsOf does not look for overflow records of the file that holds them.
        std::vector<BlockRun> runs = runsOf(h.extentsFile, kHFSExtentsFileID, kHFSDataForkType);
        if (Status s = checkTree(CheckTree::Extents, ForkMap(offset, bs, runs, h.extentsFile.logicalSize), 5, 15); !s)
            return s;
        // Fills overflow_, without which the catalog and attributes files could be mapped only as
        // far as the extents in the volume header reach.
        readExtentRecords();
    }

    status("Checking Catalog file.", 15);
    {
        std::vector<BlockRun> runs = runsOf(h.catalogFile, kHFSCatalogFileID, kHFSDataForkType);
        // Catalog records are taken in as the walk delivers them, which spares a second pass when
        // the tree is whole.
        auto record = [this](std::span<const std::byte> r) { catalogRecord(r); };
        if (Status s = checkTree(CheckTree::Catalog, ForkMap(offset, bs, runs, h.catalogFile.logicalSize), 15, 55,
                                 record);
            !s)
            return s;
        // A damaged walk may have delivered only part of the records before it went wrong. What it
        // gave is thrown away and the set gathered in the result is read instead, so that no
        // record is counted twice.
        if (trees_[std::size_t(CheckTree::Catalog)].damaged) {
            // The records come again, gathered node by node.
            forgetCatalog();
            for (const Bytes& r : trees_[std::size_t(CheckTree::Catalog)].records)
                catalogRecord(r);
        }
        // By now it is settled which reading of the catalog counts, so the findings held back by
        // catalogRecord can go out.
        for (Found& f : pending_)
            report(std::move(f));
        pending_.clear();
        // Catalog keys sort by parent ID and a thread's key holds its own ID there, so a sound
        // tree delivers threads in order already. The sort is for records gathered from a damaged
        // one, and thread() depends on it.
        if (!std::is_sorted(threads_.begin(), threads_.end(),
                            [](const Thread& a, const Thread& b) { return a.cnid < b.cnid; }))
            std::sort(threads_.begin(), threads_.end(), [](const Thread& a, const Thread& b) { return a.cnid < b.cnid; });
        checkThreads();
    }

    status("Checking multi-linked files.", 60);
    status("Checking Catalog hierarchy.", 62);
    checkHierarchy();

    // A volume need not have an attributes file; a size of zero means there is no tree to walk.
    if (h.attributesFile.logicalSize.get() > 0) {
        status("Checking Extended Attributes file.", 75);
        std::vector<BlockRun> runs = runsOf(h.attributesFile, kHFSAttributesFileID, kHFSDataForkType);
        if (Status s = checkTree(CheckTree::Attributes, ForkMap(offset, bs, runs, h.attributesFile.logicalSize), 75,
                                 82);
            !s)
            return s;
        checkAttributes();
    }

    status("Checking volume bitmap.", 85);
    if (Status s = checkBitmap(); !s)
        return s;
    status("Checking volume information.", 95);
    checkInformation();
    status("", 100);
    return Status::success();
}

// Runs the generic tree walk with this tree's key order and keeps the result in trees_. Progress
// is scaled into the share from..to: with 15 to 55 and 50 of 200 nodes done, it reports 15 + 40 *
// 50 / 200 = 25.
Status VolumeCheck::checkTree(CheckTree t, const ForkMap& fork, int from, int to, const TreeCheck::RecordSink& records)
{
    TreeCheckResult& result = trees_[std::size_t(t)];
    auto sink = [&](Found f) { report(std::move(f)); };
    auto progress = [&](std::uint32_t done, std::uint32_t total) {
        // Clamping done to total keeps the percentage within this tree's share even if more nodes
        // are visited than were expected, and the test for zero avoids a division by it. The
        // product is taken in 64 bits so that large node counts do not overflow.
        if (total > 0)
            status("", from + int((to - from) * std::uint64_t(std::min(done, total)) / total));
    };
    return TreeCheck::run(device_, fork, t, order(t), sink, progress, &result, records);
}

// Lists a fork's extents in file order, first those in the fork itself and then those in overflow
// records. Each overflow record must start at the file block where the extents so far end. If the
// fork's own extents hold 200 of 260 blocks, a record starting at 200 is followed and one starting
// at 210 ends the list. Nothing is reported here; callers compare the sum with the fork's
// totalBlocks.
std::vector<BlockRun> VolumeCheck::runsOf(const HFSPlusForkData& fork, std::uint32_t fileID,
                                          std::uint8_t forkType) const
{
    std::vector<BlockRun> runs;
    std::uint32_t blocks = 0;
    auto add = [&](const HFSPlusExtentRecord& rec) {
        for (const auto& e : rec.extents) {
            // The first extent with no blocks ends the fork's list, and false tells the caller not
            // to go on to further records.
            if (e.blockCount.get() == 0)
                return false;
            runs.push_back({e.startBlock, e.blockCount});
            blocks += e.blockCount;
        }
        return true;
    };
    // Overflow records count only when all the fork's own extents are in use.
    if (!add(fork.extents) || fileID == kHFSExtentsFileID)
        return runs;
    // The overflow records follow one another by their first file block.
    for (auto it = overflow_.lower_bound({fileID, forkType, 0});
         it != overflow_.end() && std::get<0>(it->first) == fileID && std::get<1>(it->first) == forkType; ++it) {
        // Stops at a gap or overlap in the file blocks, and also once the fork has all the blocks
        // it claims. The records left over stay unclaimed, and checkBitmap reports them as
        // orphaned.
        if (std::get<2>(it->first) != blocks || blocks >= fork.totalBlocks.get())
            break;
        // Done even though the method is const: claimed_ is how checkBitmap later learns which
        // overflow records belong to some fork.
        claimed_.insert(it->first);
        if (!add(it->second))
            break;
    }
    return runs;
}

// Turns the records of the extents tree into a map sorted by file, fork and first file block, the
// order in which runsOf steps through them.
void VolumeCheck::readExtentRecords()
{
    for (const Bytes& r : trees_[std::size_t(CheckTree::Extents)].records) {
        KeyedRecord parts;
        ExtentKeyView key;
        HFSPlusExtentRecord rec;
        if (!splitRecord(r, true, &parts) || !RecordDecoder::extentKey(parts.key, &key))
            continue; // TreeCheck keeps only records whose keys decode
        if (!RecordDecoder::extentRecord(parts.data, &rec)) {
            // The blocks this record listed are now unknown, so its removal counts as a loss in
            // recordsLost.
            extentsDropped_ = true;
            report(Finding::InvalidExtentRecord, key.fileID, {}, {}, CheckTree::Extents, "an extents overflow record");
            plan_.edits[std::size_t(CheckTree::Extents)].remove.insert(Bytes(parts.key.begin(), parts.key.end()));
            continue;
        }
        overflow_[{key.fileID, key.forkType, key.startBlock}] = rec;
    }
}

// Undoes all that catalogRecord has gathered, so the records can be read again from the start.
// Entries left behind would make each returning record look like a duplicate ID, and names_ can be
// cleared only together with the entries and threads whose offsets point into it.
void VolumeCheck::forgetCatalog()
{
    entries_.clear();
    threads_.clear();
    names_.clear();
    pending_.clear();
    files_ = folders_ = maxCnid_ = 0;
    catalogDropped_ = false;
    plan_.edits[std::size_t(CheckTree::Catalog)] = TreeEdits {};
}

// Sorts one catalog record into entries_ or threads_, or drops it with a finding. It looks at the
// record alone; whether records agree with one another is left to checkThreads and checkHierarchy,
// once all have been read.
void VolumeCheck::catalogRecord(std::span<const std::byte> r)
{
    TreeEdits& edits = plan_.edits[std::size_t(CheckTree::Catalog)];
    KeyedRecord parts;
    CatalogKeyView key;
    if (!splitRecord(r, true, &parts) || !RecordDecoder::catalogKey(parts.key, &key))
        return;
    // Findings are held in pending_ because this runs while the tree is still being walked. Should
    // the tree prove damaged, the same records come again, and findings already sent out would
    // appear twice.
    auto later = [this](Finding code, std::uint32_t cnid, std::string name, std::string where) {
        Found f;
        f.code = code;
        f.cnid = cnid;
        f.name = std::move(name);
        f.tree = CheckTree::Catalog;
        f.where = std::move(where);
        pending_.push_back(std::move(f));
    };
    const auto keyBytes = [&parts] { return Bytes(parts.key.begin(), parts.key.end()); };
    // Said only of a record that is reported.
    const auto where = [&key] { return "catalog record of parent " + std::to_string(key.parentID); };
    // The record type fills the first two bytes, so anything shorter can't be classified.
    if (parts.data.size() < 2) {
        catalogDropped_ = true;
        later(Finding::InvalidCatalogRecordType, 0, {}, where());
        edits.remove.insert(keyBytes());
        return;
    }
    const auto type = static_cast<std::int16_t>(load16(parts.data, 0));
    // The four record types are consecutive, from folder through file and folder thread to file
    // thread, so one range test covers them.
    if (type < kHFSPlusFolderRecord || type > kHFSPlusFileThreadRecord) {
        catalogDropped_ = true;
        later(Finding::InvalidCatalogRecordType, 0, utf16ToUtf8(key.name), where());
        edits.remove.insert(keyBytes());
        return;
    }
    CatalogRecordView view;
    if (const Status decoded = RecordDecoder::catalogRecord(parts.data, &view); !decoded) {
        catalogDropped_ = true;
        const Finding code = type == kHFSPlusFolderRecord ? Finding::InvalidDirectoryRecordLength
                             : type == kHFSPlusFileRecord ? Finding::InvalidFileRecordLength
                                                          : Finding::InvalidThreadRecordLength;
        later(code, 0, utf16ToUtf8(key.name), where() + ": " + decoded.message());
        // An unreadable thread can be removed, since checkThreads makes a new one from the file or
        // folder it belongs to. An unreadable file or folder record has no such second source, so
        // no removal is queued for it.
        if (code == Finding::InvalidThreadRecordLength)
            edits.remove.insert(keyBytes());
        return;
    }
    if (type == kHFSPlusFolderThreadRecord || type == kHFSPlusFileThreadRecord) {
        // A thread's key holds the item's own ID in the parent field and an empty name; the item's
        // real parent and name are in the data. A thread under a key with a name would not be
        // found by a lookup by ID.
        if (!key.name.empty()) {
            later(Finding::InvalidThreadRecordLength, key.parentID, {}, "a thread record whose key holds a name");
            edits.remove.insert(keyBytes());
            return;
        }
        Thread t;
        t.cnid = key.parentID;
        t.parent = view.threadParent;
        t.nameLength = static_cast<std::uint16_t>(view.threadName.size());
        t.nameAt = keepName(view.threadName);
        t.folder = type == kHFSPlusFolderThreadRecord;
        threads_.push_back(t);
        return;
    }
    Entry e;
    e.folder = type == kHFSPlusFolderRecord;
    e.cnid = e.folder ? view.folder.folderID.get() : view.file.fileID.get();
    e.parent = key.parentID;
    // With an empty name the key would have the form of a thread's key. The root folder is let
    // through, so that checkHierarchy can still find the root.
    if (key.name.empty() && e.cnid != kHFSRootFolderID) {
        catalogDropped_ = true;
        later(Finding::InvalidFileName, e.cnid, {}, where());
        return;
    }
    // IDs below the first user ID, 16, are reserved, and of those only the root folder's, 2, may
    // appear here. Of two records with the same ID the first one read stays, because the rest of
    // the check finds items by ID alone. Nothing has been counted or stored yet, so a refused
    // record leaves just its finding and the dropped mark.
    if ((e.cnid < kHFSFirstUserCatalogNodeID && e.cnid != kHFSRootFolderID) || entries_.count(e.cnid)) {
        catalogDropped_ = true;
        later(Finding::InvalidCnid, e.cnid, utf16ToUtf8(key.name), "catalog node ID " + std::to_string(e.cnid));
        return;
    }
    if (e.folder) {
        e.flags = view.folder.flags;
        e.mode = view.folder.permissions.fileMode;
        e.valence = view.folder.valence;
        e.folderCount = view.folder.folderCount;
    } else {
        e.flags = view.file.flags;
        e.mode = view.file.permissions.fileMode;
        e.data = view.file.dataFork;
        e.resource = view.file.resourceFork;
    }
    // The root folder is stored like the others but left out of the totals, as the volume header
    // leaves it out of its folder count. A root holding two folders and five files gives folders_
    // 2 and files_ 5.
    e.nameLength = static_cast<std::uint16_t>(key.name.size());
    e.nameAt = keepName(key.name);
    (e.folder ? folders_ : files_) += e.cnid == kHFSRootFolderID ? 0 : 1;
    maxCnid_ = std::max(maxCnid_, e.cnid);
    entries_.emplace(e.cnid, e);
}

// Compares entries and threads in both directions. The file or folder record is taken as the
// truth: a thread that is missing or disagrees is made anew from it, and a thread without such a
// record is removed.
void VolumeCheck::checkThreads()
{
    TreeEdits& edits = plan_.edits[std::size_t(CheckTree::Catalog)];
    // Every file and folder has its thread, and the thread names it.
    for (const auto& [cnid, e] : entries_) {
        const std::u16string_view name = nameOf(e);
        // The thread record the entry needs, made only where it is missing or wrong.
        const auto threadRecord = [](std::uint32_t id, const Entry& of, std::u16string_view ofName) {
            const std::int16_t threadType = of.folder ? kHFSPlusFolderThreadRecord : kHFSPlusFileThreadRecord;
            return RecordEncoder::record(RecordEncoder::catalogKey(id, u""),
                                         RecordEncoder::thread(threadType, of.parent, ofName));
        };
        const Thread* t = thread(cnid);
        if (!t) {
            report(Finding::MissingThread, cnid, {cnid}, utf16ToUtf8(name), CheckTree::Catalog);
            edits.insert.push_back(threadRecord(cnid, e, name));
        } else if (t->parent != e.parent || nameOf(*t) != name || t->folder != e.folder) {
            report(Finding::InvalidParentCName, cnid, {cnid}, utf16ToUtf8(name), CheckTree::Catalog);
            // The key stays the same, as it holds just the ID, so the record can be replaced in
            // place in the tree's order.
            edits.replace[RecordEncoder::catalogKey(cnid, u"")] = threadRecord(cnid, e, name);
        }
        // A BSD mode, where one is set, names the kind of item the record is.
        if (e.mode != 0 && !validFileType(e.mode, e.folder)) {
            report(Finding::InvalidBSDFileType, cnid, {}, utf16ToUtf8(name), CheckTree::Catalog,
                   "mode " + std::to_string(e.mode));
            // The record's bytes start with its key, so a field lies at the key's size plus its
            // offset in the data. The file layout serves for folders too, because permissions has
            // the same offset in both.
            const std::size_t at = keyOf(e).size() + offsetof(HFSPlusCatalogFile, permissions) + offsetof(HFSPlusBSDInfo, fileMode);
            if (Bytes* r = replacement(e))
                store16(*r, at, static_cast<std::uint16_t>((e.mode & 07777) | (e.folder ? kModeFolder : kModeFile)));
        }
        if (!e.folder && !(e.flags & kHFSThreadExistsMask)) {
            report(Finding::ThreadFlagNotSet, cnid, {cnid}, utf16ToUtf8(name), CheckTree::Catalog);
            // The flags are read back from the replacement and the one bit added, so the other
            // flags stay as they are.
            const std::size_t at = keyOf(e).size() + offsetof(HFSPlusCatalogFile, flags);
            if (Bytes* r = replacement(e))
                store16(*r, at, static_cast<std::uint16_t>(load16(*r, at) | kHFSThreadExistsMask));
        }
    }
    // Every thread has its file or folder.
    for (const Thread& t : threads_) {
        if (entry(t.cnid))
            continue;
        report(t.folder ? Finding::MissingDirectoryRecord : Finding::MissingFileRecord, t.cnid, {t.cnid},
               utf16ToUtf8(nameOf(t)), CheckTree::Catalog);
        edits.remove.insert(RecordEncoder::catalogKey(t.cnid, u""));
    }
}

// Recounts what each folder holds from the parent IDs of the entries, then compares that with the
// counts the folders store. It also sets volumeName_, so messages that need the volume's name
// depend on this having run.
void VolumeCheck::checkHierarchy()
{
    // Without a proper root no path can be followed and each count would be in doubt, so the rest
    // of the stage is skipped.
    if (!entries_.count(kHFSRootFolderID) || entries_.at(kHFSRootFolderID).parent != kHFSRootParentID) {
        report(Finding::MissingParent, kHFSRootFolderID, {kHFSRootFolderID}, {}, CheckTree::Catalog,
               "the root folder");
        return;
    }
    volumeName_ = utf16ToUtf8(nameOf(entries_.at(kHFSRootFolderID)));
    std::map<std::uint32_t, std::uint32_t> children, subfolders;
    for (const auto& [cnid, e] : entries_) {
        if (cnid == kHFSRootFolderID)
            continue;
        const auto p = entries_.find(e.parent);
        // An item whose parent is missing or is a file is reported and counted in no folder.
        if (p == entries_.end() || !p->second.folder) {
            report(Finding::MissingParent, cnid, {e.parent}, utf16ToUtf8(nameOf(e)), CheckTree::Catalog);
            continue;
        }
        ++children[e.parent];
        if (e.folder)
            ++subfolders[e.parent];
    }
    for (const auto& [cnid, e] : entries_) {
        if (!e.folder)
            continue;
        // The way up to the root ends.
        std::uint32_t up = cnid;
        // A climb without a loop passes each entry at most once, so more steps than there are
        // entries means a loop. With five entries a sound folder reaches the root in four steps at
        // most. A climb that ends at a missing parent is no loop; that parent was reported above.
        int steps = 0;
        while (up != kHFSRootFolderID && entries_.count(up) && steps++ <= int(entries_.size()))
            up = entries_.at(up).parent;
        if (steps > int(entries_.size()))
            report(Finding::LoopInHierarchy, cnid, {}, utf16ToUtf8(nameOf(e)), CheckTree::Catalog);
        // Files and folders both count: three files and two subfolders make a valence of 5 and a
        // folder count of 2. A folder without children has no key in the map, and the lookup
        // yields 0.
        const std::uint32_t valence = children[cnid];
        if (e.valence != valence) {
            report(Finding::InvalidValence, cnid, {valence, e.valence}, utf16ToUtf8(nameOf(e)), CheckTree::Catalog);
            if (Bytes* r = replacement(e))
                store32(*r, keyOf(e).size() + offsetof(HFSPlusCatalogFolder, valence), valence);
        }
        // The folder count has a meaning only where the flag says it is kept; elsewhere the field
        // is not compared.
        if ((e.flags & kHFSHasFolderCountMask) && e.folderCount != subfolders[cnid]) {
            report(Finding::InvalidFolderCount, cnid, {subfolders[cnid], e.folderCount}, utf16ToUtf8(nameOf(e)),
                   CheckTree::Catalog);
            if (Bytes* r = replacement(e))
                store32(*r, keyOf(e).size() + offsetof(HFSPlusCatalogFolder, folderCount), subfolders[cnid]);
        }
    }
}

// Judges each attribute record by its owner and then by whether its data is long enough for its
// type. Needs the finished catalog, since an attribute of an ID that is not in entries_ counts as
// orphaned.
void VolumeCheck::checkAttributes()
{
    TreeEdits& edits = plan_.edits[std::size_t(CheckTree::Attributes)];
    for (const Bytes& r : trees_[std::size_t(CheckTree::Attributes)].records) {
        KeyedRecord parts;
        AttributeKeyView key;
        if (!splitRecord(r, true, &parts) || !RecordDecoder::attributeKey(parts.key, &key))
            continue;
        const Bytes keyBytes(parts.key.begin(), parts.key.end());
        const std::string name = utf16ToUtf8(key.name);
        if (!entries_.count(key.fileID)) {
            report(Finding::OrphanedAttribute, key.fileID, {key.fileID}, name, CheckTree::Attributes);
            edits.remove.insert(keyBytes);
            continue;
        }
        const std::size_t size = parts.data.size();
        // Data too short to hold a type is given 0, which matches none of the known types and so
        // ends up as invalid.
        const std::uint32_t type = size >= 4 ? load32(parts.data, 0) : 0;
        bool good = false;
        // The first comparison guards the second, which reads the length at byte 12. The value
        // must also fit behind the fixed part of the record.
        if (type == kHFSPlusAttrInlineData)
            good = size >= sizeof(HFSPlusAttrData) && sizeof(HFSPlusAttrData) + load32(parts.data, 12) <= size;
        else if (type == kHFSPlusAttrForkData)
            good = size >= sizeof(HFSPlusAttrForkData);
        else if (type == kHFSPlusAttrExtents)
            good = size >= sizeof(HFSPlusAttrExtents);
        if (!good) {
            report(Finding::InvalidAttributeRecord, key.fileID, {key.fileID}, name, CheckTree::Attributes);
            edits.remove.insert(keyBytes);
        }
    }
}

// Marks the runs as belonging to owner in the table of one owner per block. The first owner keeps
// a contested block, so the order of the calls in checkBitmap decides which side is reported.
void VolumeCheck::own(const std::vector<BlockRun>& runs, std::uint32_t owner, const std::string& name,
                      std::int16_t forkType, std::int32_t attributeRecord)
{
    const std::uint32_t total = volume_.header().totalBlocks;
    // The claim holds the position in claimRuns_ where its runs begin, and their count. They must
    // therefore be stored in one unbroken stretch, before anything else is added. Contested blocks
    // are included, unlike in owner_, which can name one owner alone.
    BlockClaim claim {owner, forkType, attributeRecord, static_cast<std::uint32_t>(claimRuns_.size()), 0};
    for (const BlockRun& r : runs) {
        // The sum is taken in 64 bits, because a damaged extent near the top of the 32-bit range
        // would wrap round and seem to fit.
        if (std::uint64_t(r.start) + r.count <= total) {
            claimRuns_.push_back(r);
            ++claim.count;
        }
    }
    if (claim.count)
        claims_.push_back(claim);
    for (const BlockRun& r : runs) {
        if (std::uint64_t(r.start) + r.count > total) {
            report(Finding::UnmendableExtent, owner, {}, name, CheckTree::None,
                   "extent " + std::to_string(r.start) + "+" + std::to_string(r.count) + " lies past the volume's " +
                       std::to_string(total) + " blocks");
            continue;
        }
        for (std::uint32_t b = r.start; b < r.start + r.count; ++b) {
            if (owner_[b] != 0 && owner_[b] != owner) {
                // The pair is put in order, so that a clash between the same two owners is
                // reported once, whichever came second and however many blocks they share.
                const auto pair = std::minmax(owner_[b], owner);
                if (overlaps_.insert(pair).second)
                    report(Finding::OverlappedExtents, owner, {owner}, name, CheckTree::None,
                           "block " + std::to_string(b) + " also belongs to " + nameOf(owner_[b]));
                continue;
            }
            owner_[b] = owner;
        }
    }
}

void VolumeCheck::ownFork(const HFSPlusForkData& fork, std::uint32_t fileID, std::uint8_t forkType,
                          const std::string& name)
{
    own(runsOf(fork, fileID, forkType), fileID, name);
}

// Checks one fork of a file and builds a mended copy beside it, so that several faults in the same
// fork end up in one edit. The blocks are claimed afterwards from the runs as mended.
void VolumeCheck::ownFileFork(const Entry& e, std::uint8_t forkType, const std::string& name)
{
    const HFSPlusForkData& fork = forkType == kHFSDataForkType ? e.data : e.resource;
    const std::size_t at = keyOf(e).size() + (forkType == kHFSDataForkType ? offsetof(HFSPlusCatalogFile, dataFork)
                                                                        : offsetof(HFSPlusCatalogFile, resourceFork));
    const std::uint32_t total = volume_.header().totalBlocks;
    const std::uint64_t bs = volume_.header().blockSize.get();
    // The record's own extents: an empty one names no block, and one that
    // runs past the volume's end is cut there (the blocks past it are no
    // one's), with every extent after it.
    HFSPlusForkData mended = fork;
    bool cut = false, emptyWithStart = false;
    for (auto& x : mended.extents.extents) {
        if (cut) {
            x.startBlock = 0;
            x.blockCount = 0;
            continue;
        }
        if (x.blockCount.get() == 0) {
            emptyWithStart |= x.startBlock.get() != 0;
            x.startBlock = 0;
            continue;
        }
        if (std::uint64_t(x.startBlock.get()) + x.blockCount.get() > total) {
            report(Finding::InvalidExtentEntry, e.cnid, {}, name, CheckTree::None,
                   "extent " + std::to_string(x.startBlock.get()) + "+" + std::to_string(x.blockCount.get()) +
                       " lies past the volume's " + std::to_string(total) + " blocks");
            // Of 1000 blocks, an extent 990+20 keeps 990+10. One that starts at 1200 keeps nothing
            // and is cleared, start block included.
            x.blockCount = x.startBlock.get() < total ? total - x.startBlock.get() : 0;
            if (x.blockCount.get() == 0)
                x.startBlock = 0;
            cut = true;
        }
    }
    if (emptyWithStart)
        report(Finding::EmptyExtentWithStart, e.cnid, {}, name, CheckTree::None, "an empty extent names a start block");
    std::vector<BlockRun> runs;
    // After a cut, the overflow records no longer follow on from the fork's own extents, so they
    // are not looked up. They stay unclaimed and are later reported as orphaned.
    if (cut) {
        for (const auto& x : mended.extents.extents)
            if (x.blockCount.get())
                runs.push_back({x.startBlock, x.blockCount});
    } else {
        runs = runsOf(fork, e.cnid, forkType);
    }
    std::uint64_t blocks = 0;
    for (const BlockRun& r : runs)
        blocks += r.count;
    // The blocks actually found in the extents decide, and the fork's total is changed to match
    // them.
    if (blocks != fork.totalBlocks.get()) {
        report(Finding::IncorrectBlockCount, e.cnid, {}, name, CheckTree::None,
               std::to_string(blocks) + " blocks in its extents, " + std::to_string(fork.totalBlocks.get()) +
                   " in its fork");
        mended.totalBlocks = static_cast<std::uint32_t>(blocks);
    }
    // A size below the space allocated is normal, as the last block is seldom full, so only an
    // excess is cut. Three blocks of 4096 bytes hold 12288, and a size of 13000 becomes 12288.
    if (fork.logicalSize.get() > blocks * bs) {
        report(Finding::IncorrectSize, e.cnid, {}, name, CheckTree::None,
               std::to_string(fork.logicalSize.get()) + " bytes in " + std::to_string(blocks) + " blocks");
        mended.logicalSize = blocks * bs;
        plan_.resized.insert(e.cnid);
    }
    // The copy began with the same bytes, so any difference is a mend made above. An untouched
    // fork queues no edit.
    if (std::memcmp(&mended, &fork, sizeof(fork)) != 0)
        if (Bytes* r = replacement(e))
            storeStruct(*r, at, mended);
    own(runs, e.cnid, name, forkType);
}

// Builds the set of blocks in use from all the extents the check knows, then compares it with the
// bitmap on disk. The volume's structures and special files claim their blocks before the files
// do.
Status VolumeCheck::checkBitmap()
{
    const HFSPlusVolumeHeader& h = volume_.header();
    const std::uint32_t total = h.totalBlocks;
    const std::uint32_t bs = h.blockSize;
    owner_.assign(total, 0);
    // (most files have one fork with blocks, in one extent)
    claims_.clear();
    claims_.reserve(entries_.size() + 16);
    claimRuns_.clear();
    claimRuns_.reserve(entries_.size() + 16);
    // The boot blocks and the primary header (the first 1536 bytes), the
    // alternate header and the last 512 bytes.
    const std::uint64_t bytes = std::uint64_t(total) * bs;
    // Rounds up to whole blocks: with 512-byte blocks the first 1536 bytes take three, with
    // 4096-byte blocks just one.
    own({{0, static_cast<std::uint32_t>((kVolumeHeaderOffset + kSectorSize - 1) / bs + 1)}}, kVolumeOwner, "volume");
    // Of 1000 blocks of 512 bytes this gives 998, so two blocks are claimed; with 4096-byte blocks
    // it gives 999, and one is enough. Where this overlaps the first claim on a tiny volume, the
    // shared owner keeps it from being reported.
    const auto lastFirst = static_cast<std::uint32_t>((bytes - kAlternateHeaderFromEnd) / bs);
    own({{lastFirst, total - lastFirst}}, kVolumeOwner, "volume");
    ownFork(h.allocationFile, kHFSAllocationFileID, kHFSDataForkType, "allocation file");
    ownFork(h.extentsFile, kHFSExtentsFileID, kHFSDataForkType, "extents overflow file");
    ownFork(h.catalogFile, kHFSCatalogFileID, kHFSDataForkType, "catalog file");
    ownFork(h.attributesFile, kHFSAttributesFileID, kHFSDataForkType, "attributes file");
    ownFork(h.startupFile, kHFSStartupFileID, kHFSDataForkType, "startup file");
    // Bad blocks: the bad block file has only overflow records.
    for (const auto& [key, rec] : overflow_)
        if (std::get<0>(key) == kHFSBadBlockFileID) {
            // No fork leads to these records, so they are claimed here; otherwise the loop below
            // would queue them for removal as orphans.
            claimed_.insert(key);
            std::vector<BlockRun> runs;
            for (const auto& e : rec.extents)
                if (e.blockCount.get())
                    runs.push_back({e.startBlock, e.blockCount});
            own(runs, kHFSBadBlockFileID, "bad blocks");
        }
    for (const auto& [cnid, e] : entries_) {
        if (e.folder)
            continue;
        const std::string name = utf16ToUtf8(nameOf(e));
        ownFileFork(e, kHFSDataForkType, name);
        ownFileFork(e, kHFSResourceForkType, name);
    }
    // Attributes that live in forks of their own.
    std::map<std::uint32_t, std::uint32_t> attributeBlocks;
    for (const Bytes& r : trees_[std::size_t(CheckTree::Attributes)].records) {
        KeyedRecord parts;
        AttributeKeyView key;
        if (!splitRecord(r, true, &parts) || !RecordDecoder::attributeKey(parts.key, &key) || parts.data.size() < 4 ||
            !entries_.count(key.fileID))
            continue;
        const std::uint32_t type = load32(parts.data, 0);
        std::vector<BlockRun> runs;
        // Both layouts begin with four bytes of type and four reserved. An extents record follows
        // with its extents at 8, while fork data has 16 bytes of sizes first, which puts them at
        // 24.
        const std::size_t at = type == kHFSPlusAttrForkData ? 8 + offsetof(HFSPlusForkData, extents) : 8;
        if ((type != kHFSPlusAttrForkData && type != kHFSPlusAttrExtents) ||
            parts.data.size() < at + sizeof(HFSPlusExtentRecord))
            continue;
        const auto rec = loadStruct<HFSPlusExtentRecord>(parts.data, at);
        for (const auto& e : rec.extents)
            if (e.blockCount.get())
                runs.push_back({e.startBlock, e.blockCount});
        // The blocks belong to the file that has the attribute. The claim is marked with fork type
        // -1 and the record's index in the gathered list, so it can be told from the file's own
        // forks.
        own(runs, key.fileID, nameOf(key.fileID), -1,
            static_cast<std::int32_t>(&r - trees_[std::size_t(CheckTree::Attributes)].records.data()));
    }
    // Overflow records that no fork reached belong to nothing.
    for (const auto& [key, rec] : overflow_) {
        if (claimed_.count(key))
            continue;
        const std::uint32_t id = std::get<0>(key);
        report(Finding::OrphanedExtents, id, {id}, {}, CheckTree::Extents,
               "extents overflow record of file " + std::to_string(id) + " at file block " +
                   std::to_string(std::get<2>(key)));
        plan_.edits[std::size_t(CheckTree::Extents)].remove.insert(
            RecordEncoder::extentKey(id, std::get<1>(key), std::get<2>(key)));
    }

    owned_ = AllocationBitmap(total);
    for (std::uint32_t b = 0; b < total; ++b)
        if (owner_[b])
            owned_.set(b, 1);
    if (Status s = volume_.bitmap(&onDisk_); !s)
        return Status::failure("cannot read the volume bitmap: " + s.message());
    std::uint32_t extra = 0, missing = 0;
    // Both directions are counted: a used block marked free could be handed out and overwritten,
    // while a free one marked used is merely lost space.
    for (std::uint32_t b = 0; b < total; ++b) {
        const bool want = owner_[b] != 0, have = onDisk_.used(b);
        extra += have && !want;
        missing += want && !have;
    }
    if (extra || missing)
        report(Finding::BitmapNeedsRepair, 0, {}, {}, CheckTree::None,
               std::to_string(missing) + " blocks in use are marked free, " + std::to_string(extra) +
                   " free blocks are marked in use");
    // Past the last block every bit of the allocation file is clear.
    const std::vector<BlockRun> runs = runsOf(h.allocationFile, kHFSAllocationFileID, kHFSDataForkType);
    const ForkMap fork(volume_.volumeOffset(), bs, runs, h.allocationFile.logicalSize);
    const std::uint64_t end = std::min<std::uint64_t>(fork.logicalSize(), fork.allocatedBytes());
    std::vector<std::byte> chunk;
    // Starts at the byte that holds the first bit past the last block, and reads in pieces of 64
    // KiB at most. One set bit settles the matter, so both loops stop there.
    for (std::uint64_t at = total / 8; at < end && !plan_.bitmapTail; at += chunk.size()) {
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(end - at, 1 << 16)));
        if (Status s = fork.read(device_, at, chunk); !s)
            return Status::failure("cannot read the volume bitmap: " + s.message());
        for (std::size_t i = 0; i < chunk.size() && !plan_.bitmapTail; ++i) {
            const std::uint64_t first = (at + i) * 8;
            // Bits count from the top of each byte. With 1003 blocks the first byte read is 125,
            // whose bits start at block 1000; the top three are real blocks, and the mask 0xFF >>
            // 3 = 0x1F covers the five past the end. Later bytes are tested whole.
            const unsigned mask = first >= total ? 0xFFu : 0xFFu >> (total - first);
            plan_.bitmapTail = (std::to_integer<unsigned>(chunk[i]) & mask) != 0;
        }
    }
    if (plan_.bitmapTail)
        report(Finding::BitmapNeedsRepair, 0, {}, {}, CheckTree::None, "bits are set past the volume's last block");
    return Status::success();
}

// Compares the header's counts with those the check arrived at, and puts the counted values in the
// plan. It comes last because the free block count is taken from the ownership found by
// checkBitmap, not from the bitmap on disk.
void VolumeCheck::checkInformation()
{
    const HFSPlusVolumeHeader& h = volume_.header();
    plan_.fileCount = files_;
    plan_.folderCount = folders_;
    // The next ID must lie above each one in use but is not lowered, so gaps left by deleted items
    // are fine. With 57 as the highest ID, a header that says 40 gets 58 and one that says 90
    // keeps it.
    plan_.nextCatalogID = std::max(h.nextCatalogID.get(), maxCnid_ + 1);
    if (h.fileCount.get() != files_)
        report(Finding::InvalidVolumeFileCount, 0, {files_, h.fileCount.get()});
    if (h.folderCount.get() != folders_)
        report(Finding::InvalidVolumeDirectoryCount, 0, {folders_, h.folderCount.get()});
    if (h.nextCatalogID.get() <= maxCnid_)
        report(Finding::InvalidNextCatalogID, 0, {}, {}, CheckTree::None,
               "next ID " + std::to_string(h.nextCatalogID.get()) + ", highest in use " + std::to_string(maxCnid_));
    const std::uint32_t free = owned_.freeBlocks();
    if (h.freeBlocks.get() != free)
        report(Finding::InvalidFreeBlockCount, 0, {free, h.freeBlocks.get()});
}

} // namespace korvane::hfsplus
