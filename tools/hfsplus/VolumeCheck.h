// Checks a whole HFS Plus volume, reading only, in this order: the volume
// header and its alternate (and the journal), the extents overflow B-tree,
// the catalog B-tree and its records, multi-linked files, the catalog
// hierarchy, the attributes B-tree, the volume bitmap and the volume
// information. Every fault is a finding (CheckFindings.h); beside them the
// check keeps what a repair needs: the leaf records of the extents and
// attributes trees and of any damaged tree (a sound catalog's records are
// read as the walk goes and kept only as the few fields the check looks
// at), the record changes that mend the record faults, the blocks each
// owner really uses and the counts the volume header should hold. The
// volume headers' part is VolumeCheckHeaders.cpp, the records it reads
// again VolumeCheckRecords.cpp.
#pragma once

#include "AllocationBitmap.h"
#include "BTreeFile.h"
#include "CheckFindings.h"
#include "RecordDecoder.h"
#include "TreeCheck.h"
#include "VolumeFormat.h"
#include "VolumeReader.h"
#include "device/Device.h"
#include "device/Status.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace korvane::hfsplus {

struct CheckEvents {
    std::function<void(const std::string& message)> status; // "Checking Catalog file." and the like
    std::function<void(int percent)> progress;
    std::function<void(const Found&)> found;
};

// Record changes that mend one tree's record faults.
struct TreeEdits {
    std::vector<std::vector<std::byte>> insert;
    std::map<std::vector<std::byte>, std::vector<std::byte>> replace; // key -> the whole new record
    std::set<std::vector<std::byte>> remove;                         // keys
    bool empty() const { return insert.empty() && replace.empty() && remove.empty(); }
};

struct CheckPlan {
    std::array<TreeEdits, 4> edits;     // by CheckTree
    std::array<bool, 4> rebuild {};     // by CheckTree
    bool bitmap = false;
    bool bitmapTail = false; // bits set past the last block
    bool header = false;
    bool alternate = false;
    bool alternateAtDiskEnd = false; // a copy at the end of a disk that goes on past the volume
    bool wrapper = false;            // both copies of the wrapper's master directory block
    std::uint16_t wrapperFreeBlocks = 0;
    std::vector<std::byte> wrapperBitmap; // the wrapper's bitmap sectors to write first; empty: as they are
    std::uint32_t fileCount = 0;
    std::uint32_t folderCount = 0;
    std::uint32_t nextCatalogID = 0;
    std::set<std::uint32_t> resized; // files whose logical size the repair cuts to their blocks
};

// One owner's claim on blocks, in the order the check gave blocks out: the
// volume's own (boot blocks, headers), the special files, bad blocks, each
// file's forks by catalog node ID, attribute forks. The first claim on a
// block owns it.
struct BlockClaim {
    std::uint32_t owner = 0;
    std::int16_t forkType = -1; // a file's data or resource fork, described by its catalog record; -1: anything else
    std::int32_t attributeRecord = -1; // an attribute's fork: its record's index in tree(Attributes).records
    std::uint32_t first = 0;    // its runs: claimRuns()
    std::uint32_t count = 0;
};

class VolumeCheck {
public:
    explicit VolumeCheck(device::Device& device) : device_(device) {}

    // Fails only when the volume cannot be checked at all (no HFS Plus
    // volume, unreadable device); everything else is a finding.
    [[nodiscard]] Status run(const CheckEvents& events);

    const std::vector<Found>& findings() const { return findings_; }
    bool clean() const { return findings_.empty(); }
    // True when every finding has a repair.
    bool repairable() const;
    const std::string& volumeName() const { return volumeName_; }
    bool caseSensitive() const { return volume_.caseSensitive(); }
    bool journaled() const { return (volume_.header().attributes.get() & kHFSVolumeJournaledMask) != 0; }
    bool journalHasTransactions() const { return journalPending_; }
    bool cleanlyUnmounted() const { return (volume_.header().attributes.get() & kHFSVolumeUnmountedMask) != 0; }

    // Records the check could not read, or dropped as damaged: what they
    // own is not known, so no repair may go ahead.
    bool recordsLost() const;
    // For a tool about to change the volume: fails, naming the first
    // finding, unless the check found nothing.
    Status refuseUnlessClean() const;
    // Fails, naming one, unless every file and folder that before read is
    // here too, each file's forks of the same sizes.
    Status holdsEveryItemOf(const VolumeCheck& before) const;

    const VolumeReader& volume() const { return volume_; }
    const TreeCheckResult& tree(CheckTree t) const { return trees_[std::size_t(t)]; }
    // The blocks something owns (boot blocks, headers, every fork).
    const AllocationBitmap& owned() const { return owned_; }
    const AllocationBitmap& onDisk() const { return onDisk_; }
    const CheckPlan& plan() const { return plan_; }
    CheckPlan& plan() { return plan_; }
    BTreeFile::KeyCompare order(CheckTree t) const;
    // Where a fork's blocks lie: its record's extents, then the extents
    // overflow records of fileID and forkType, as the check read them.
    std::vector<BlockRun> runsOf(const HFSPlusForkData& fork, std::uint32_t fileID, std::uint8_t forkType) const;
    // Every claim on blocks inside the volume, and its runs in file order.
    const std::vector<BlockClaim>& claims() const { return claims_; }
    std::span<const BlockRun> claimRuns(const BlockClaim& c) const
    {
        return std::span<const BlockRun>(claimRuns_).subspan(c.first, c.count);
    }
    // A file's catalog key and its whole record as the repair writes it
    // (with the check's own fixes); false when it cannot be read again.
    bool fileRecord(std::uint32_t cnid, std::vector<std::byte>* key, std::vector<std::byte>* record) const;

private:
    // A file or folder as the check keeps it: the fields it looks at (its
    // name in names_), not the record (100,000 files cost some 20 MB).
    struct Entry {
        std::uint32_t cnid = 0;
        std::uint32_t parent = 0;
        std::uint32_t nameAt = 0;
        std::uint16_t nameLength = 0;
        bool folder = false;
        std::uint16_t flags = 0;
        std::uint16_t mode = 0;                     // the BSD file mode
        std::uint32_t valence = 0, folderCount = 0; // folders
        HFSPlusForkData data {}, resource {};       // files
    };
    struct Thread {
        std::uint32_t cnid = 0;
        std::uint32_t parent = 0;
        std::uint32_t nameAt = 0;
        std::uint16_t nameLength = 0;
        bool folder = false;
    };
    using ExtentKey = std::tuple<std::uint32_t, std::uint8_t, std::uint32_t>; // fileID, fork, start block

    void report(Found f);
    void report(Finding code, std::uint32_t cnid, std::vector<std::uint64_t> numbers = {}, std::string name = {},
                CheckTree tree = CheckTree::None, std::string where = {});
    void status(const std::string& message, int percent);
    Status checkHeaders();
    Status checkJournalIfAny();
    Status checkWrapper();
    void checkJournal();
    Status checkTree(CheckTree t, const ForkMap& fork, int from, int to, const TreeCheck::RecordSink& records = {});
    void readExtentRecords();
    // One catalog leaf record; its findings wait in pending_.
    void catalogRecord(std::span<const std::byte> record);
    // Forgets every catalog record read (to read them again from a damaged
    // tree's gathered records).
    void forgetCatalog();
    std::uint32_t keepName(std::u16string_view name);
    std::u16string_view nameOf(const Entry& e) const { return std::u16string_view(names_).substr(e.nameAt, e.nameLength); }
    std::u16string_view nameOf(const Thread& t) const { return std::u16string_view(names_).substr(t.nameAt, t.nameLength); }
    std::vector<std::byte> keyOf(const Entry& e) const;
    const Entry* entry(std::uint32_t cnid) const;
    const Thread* thread(std::uint32_t cnid) const;
    void checkThreads();
    void checkHierarchy();
    void checkAttributes();
    void own(const std::vector<BlockRun>& runs, std::uint32_t owner, const std::string& name, std::int16_t forkType = -1,
             std::int32_t attributeRecord = -1);
    void ownFork(const HFSPlusForkData& fork, std::uint32_t fileID, std::uint8_t forkType, const std::string& name);
    // A file's fork, its record mended where its extents, block count or
    // size are wrong.
    void ownFileFork(const Entry& e, std::uint8_t forkType, const std::string& name);
    Status checkBitmap();
    void checkInformation();
    std::string nameOf(std::uint32_t cnid) const;
    // The catalog record of key as it stands on the volume.
    bool recordAsRead(const std::vector<std::byte>& key, std::vector<std::byte>* record) const;
    // The whole record to write in place of a file's or folder's record
    // (kept for several fixes to the same record); null when the record
    // cannot be read again.
    std::vector<std::byte>* replacement(const Entry& e);

    device::Device& device_;
    CheckEvents events_;
    VolumeReader volume_;
    std::string volumeName_;
    std::vector<Found> findings_;
    bool journalPending_ = false;
    bool extentsDropped_ = false, catalogDropped_ = false;
    std::vector<Found> pending_; // the catalog records' findings, told once the tree is walked
    std::array<TreeCheckResult, 4> trees_;
    std::map<ExtentKey, HFSPlusExtentRecord> overflow_;
    mutable std::set<ExtentKey> claimed_;
    std::map<std::uint32_t, Entry> entries_;
    std::vector<Thread> threads_; // by cnid
    std::u16string names_;
    std::uint32_t files_ = 0, folders_ = 0, maxCnid_ = 0;
    AllocationBitmap owned_;
    AllocationBitmap onDisk_;
    std::vector<std::uint32_t> owner_; // per block: who owns it (0: nobody)
    std::set<std::pair<std::uint32_t, std::uint32_t>> overlaps_;
    std::vector<BlockClaim> claims_;
    std::vector<BlockRun> claimRuns_;
    CheckPlan plan_;
};

} // namespace korvane::hfsplus
