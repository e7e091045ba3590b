#include "VolumeRepair.h"

#include "BTreeFile.h"
#include "BTreeWriter.h"
#include "ExtentsFormat.h"
#include "OverlapRepair.h"
#include "VolumeCommit.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace korvane::hfsplus {

namespace {

using Bytes = std::vector<std::byte>;

class Repair {
public:
    Repair(device::Device& device, const VolumeCheck& check)
        : device_(device)
        , check_(check)
        , header_(check.volume().header())
        , offset_(check.volume().volumeOffset())
        , site_(check.volume().site())
        , blockSize_(check.volume().header().blockSize)
        , bitmap_(check.owned())
        , reserved_(check.owned())
    {
        // Blocks that are in use either way: what owns them now, and what the
        // bitmap on disk says. New trees go elsewhere.
        for (std::uint32_t b = 0; b < header_.totalBlocks.get(); ++b)
            if (check.onDisk().used(b))
                reserved_.set(b, 1);
    }

    Status run(CheckPlan plan)
    {
        // Blocks with two owners: the copies and the record changes that
        // point the files at them are planned first (the changes go into
        // the trees' edits, the copies' blocks are kept from the trees').
        std::vector<BlockCopy> copies;
        if (hasSharedBlocks(check_))
            if (Status s = planSharedBlockCopies(check_, &reserved_, &plan, &copies); !s)
                return Status::failure("overlapping extents: " + s.message());
        // Every rebuilt tree is laid out, and its blocks chosen, before the
        // first write: a tree that cannot be built again is refused with
        // the volume untouched.
        std::array<std::optional<Rebuilt>, 4> rebuilt;
        for (CheckTree t : kTrees) {
            if (!plan.rebuild[std::size_t(t)])
                continue;
            Rebuilt r;
            if (Status s = prepare(t, plan.edits[std::size_t(t)], &r); !s)
                return Status::failure(std::string("the ") + treeName(t) + " B-tree: " + s.message());
            rebuilt[std::size_t(t)] = std::move(r);
        }
        // The copies are made, from blocks nothing of the repair writes, into
        // blocks nothing uses, before any record points at them.
        if (Status s = copyBlocks(device_, offset_, blockSize_, copies); !s)
            return Status::failure("overlapping extents: " + s.message());
        for (const BlockCopy& c : copies)
            bitmap_.set(c.to, c.count);
        if (Status s = markVolumeDirty(device_, offset_, header_); !s)
            return s;
        // Free nodes that hold old bytes are zeroed first: nothing points at
        // them, and an edit below may take one for a node of its own. A
        // rebuilt tree's free nodes are zeros already.
        for (CheckTree t : kTrees)
            if (!rebuilt[std::size_t(t)])
                if (Status s = eraseUnusedNodes(t); !s)
                    return Status::failure(std::string("the ") + treeName(t) + " B-tree: " + s.message());
        for (CheckTree t : kTrees) {
            Status s = Status::success();
            if (rebuilt[std::size_t(t)])
                s = place(*rebuilt[std::size_t(t)]);
            else if (!plan.edits[std::size_t(t)].empty() && !editInPlace(t, plan.edits[std::size_t(t)])) {
                // Edits that do not fit (no free node left) are made by a rebuild.
                Rebuilt r;
                s = prepare(t, plan.edits[std::size_t(t)], &r);
                if (s)
                    s = place(r);
            }
            if (!s)
                return Status::failure(std::string("the ") + treeName(t) + " B-tree: " + s.message());
        }
        if (plan.wrapper) {
            // The wrapper's bitmap, where it is wrong; then both copies of
            // the wrapper's block, from the primary with its free count
            // mended (a copy that is missing is written too).
            const std::uint64_t bitmapAt = std::uint64_t(check_.volume().wrapper()->drVBMSt.get()) * kSectorSize;
            if (!plan.wrapperBitmap.empty())
                if (Status s = device_.write(bitmapAt, plan.wrapperBitmap); !s)
                    return Status::failure("the HFS wrapper's bitmap: " + s.message());
            HFSMasterDirectoryBlock mdb = *check_.volume().wrapper();
            mdb.drFreeBks = plan.wrapperFreeBlocks;
            std::byte sector[kSectorSize];
            for (std::uint64_t at : {kVolumeHeaderOffset, alternateWrapperOffset(device_.size())}) {
                if (Status s = device_.read(at, sector, sizeof(sector)); !s)
                    return s;
                storeStruct(sector, 0, mdb);
                if (Status s = device_.write(at, sector, sizeof(sector)); !s)
                    return Status::failure("the HFS wrapper: " + s.message());
            }
            if (Status s = device_.flush(); !s)
                return s;
        }
        if (Status s = writeBitmap(plan.bitmapTail); !s)
            return Status::failure("the volume bitmap: " + s.message());
        if (plan.header) {
            header_.fileCount = plan.fileCount;
            header_.folderCount = plan.folderCount;
            header_.nextCatalogID = plan.nextCatalogID;
        }
        header_.freeBlocks = bitmap_.freeBlocks();
        // An empty extent names no block; the next allocation lies inside.
        for (HFSPlusForkData* fork : {&header_.allocationFile, &header_.extentsFile, &header_.catalogFile,
                                      &header_.attributesFile, &header_.startupFile})
            for (auto& e : fork->extents.extents)
                if (e.blockCount.get() == 0)
                    e.startBlock = 0;
        if (header_.nextAllocation.get() >= header_.totalBlocks.get())
            header_.nextAllocation = 0;
        if (Status s = commitVolumeHeader(device_, site_, header_); !s)
            return s;
        if (!plan.alternateAtDiskEnd)
            return Status::success();
        // The copy at the disk's end, past the volume's blocks: nothing of
        // the volume lies there.
        header_.attributes = header_.attributes.get() | kHFSVolumeUnmountedMask;
        if (Status s = device_.write(site_.diskEnd - kAlternateHeaderFromEnd, &header_, sizeof(header_)); !s)
            return s;
        return device_.flush();
    }

private:
    static constexpr CheckTree kTrees[] = {CheckTree::Extents, CheckTree::Catalog, CheckTree::Attributes};

    // A tree built again in memory, and where it goes.
    struct Rebuilt {
        CheckTree tree = CheckTree::None;
        Bytes file;
        std::uint64_t bytes = 0;
        BlockRun run;
        std::vector<BlockRun> oldRuns;
    };

    HFSPlusForkData& forkOf(CheckTree t)
    {
        return t == CheckTree::Extents ? header_.extentsFile
             : t == CheckTree::Catalog ? header_.catalogFile
                                       : header_.attributesFile;
    }
    static std::uint32_t fileIDOf(CheckTree t)
    {
        return t == CheckTree::Extents ? kHFSExtentsFileID
             : t == CheckTree::Catalog ? kHFSCatalogFileID
                                       : kHFSAttributesFileID;
    }

    Status editInPlace(CheckTree t, const TreeEdits& edits)
    {
        const TreeCheckResult& tree = check_.tree(t);
        BTreeFile file;
        if (Status s = BTreeFile::open(device_, tree.fork, check_.order(t), &file); !s)
            return s;
        for (const Bytes& key : edits.remove)
            if (Status s = file.remove(key); !s)
                return s;
        for (const auto& [key, record] : edits.replace)
            if (Status s = file.replace(record); !s)
                return s;
        for (const Bytes& record : edits.insert)
            if (Status s = file.insert(record); !s)
                return s;
        return file.commit();
    }

    Status eraseUnusedNodes(CheckTree t)
    {
        const TreeCheckResult& tree = check_.tree(t);
        if (tree.unerased.empty())
            return Status::success();
        const std::vector<std::byte> zeros(tree.header.nodeSize.get(), std::byte(0));
        for (std::uint32_t n : tree.unerased)
            if (Status s = tree.fork.write(device_, std::uint64_t(n) * zeros.size(), zeros); !s)
                return s;
        return device_.flush();
    }

    // Builds tree t again from its leaf records with edits applied and picks
    // free blocks for it (kept from later picks); writes nothing.
    Status prepare(CheckTree t, const TreeEdits& edits, Rebuilt* out)
    {
        const TreeCheckResult& tree = check_.tree(t);
        if (!tree.opened)
            return Status::failure("its header node cannot be read, so it cannot be built again");
        const BTreeFile::KeyCompare order = check_.order(t);
        std::vector<Bytes> read;
        if (Status s = TreeCheck::leafRecords(device_, tree, &read); !s)
            return s;
        std::vector<Bytes> records;
        for (const Bytes& r : read) {
            KeyedRecord parts;
            if (!splitRecord(r, true, &parts))
                continue;
            const Bytes key(parts.key.begin(), parts.key.end());
            if (edits.remove.count(key))
                continue;
            const auto replaced = edits.replace.find(key);
            records.push_back(replaced != edits.replace.end() ? replaced->second : r);
        }
        records.insert(records.end(), edits.insert.begin(), edits.insert.end());
        TreeCheck::sortRecords(records, order);

        const BTHeaderRec& old = tree.header;
        BTreeSpec spec;
        spec.nodeSize = old.nodeSize;
        spec.maxKeyLength = TreeCheck::maxKeyLength(t);
        spec.bigKeys = (old.attributes.get() & kBTBigKeysMask) != 0;
        spec.variableIndexKeys = (old.attributes.get() & kBTVariableIndexKeysMask) != 0;
        spec.btreeType = old.btreeType;
        spec.keyCompareType = old.keyCompareType;
        spec.clumpSize = old.clumpSize;
        BTreeWriter writer(spec);
        std::uint32_t totalNodes = 0;
        if (Status s = writer.totalNodesFor(records, old.totalNodes, 1, &totalNodes); !s)
            return s;
        out->tree = t;
        out->bytes = std::uint64_t(totalNodes) * spec.nodeSize;
        const auto blocks = static_cast<std::uint32_t>((out->bytes + blockSize_ - 1) / blockSize_);
        out->file.assign(std::size_t(blocks) * blockSize_, std::byte(0));
        if (Status s = writer.write(records, totalNodes, std::span<std::byte>(out->file).first(out->bytes), nullptr); !s)
            return s;
        out->oldRuns = check_.runsOf(forkOf(t), fileIDOf(t), kHFSDataForkType);
        if (out->oldRuns.size() > std::size_t(kHFSPlusExtentDensity))
            return Status::failure("it has extents overflow records of its own, which a rebuild would leave behind");
        out->run = reserved_.findFree(0, blocks, false);
        if (out->run.count < blocks)
            return Status::failure("the volume has no run of " + std::to_string(blocks) +
                                   " free blocks to build it again in");
        reserved_.set(out->run.start, blocks);
        return Status::success();
    }

    // Writes a prepared tree to its blocks; the volume header in memory
    // points at it from now on.
    Status place(const Rebuilt& r)
    {
        if (Status s = device_.write(offset_ + std::uint64_t(r.run.start) * blockSize_, r.file); !s)
            return s;
        if (Status s = device_.flush(); !s)
            return s;
        for (const BlockRun& old : r.oldRuns)
            if (std::uint64_t(old.start) + old.count <= header_.totalBlocks.get())
                bitmap_.set(old.start, old.count, false);
        bitmap_.set(r.run.start, r.run.count);
        HFSPlusForkData& fork = forkOf(r.tree);
        fork.logicalSize = r.bytes;
        fork.totalBlocks = r.run.count;
        fork.extents = HFSPlusExtentRecord {};
        fork.extents.extents[0].startBlock = r.run.start;
        fork.extents.extents[0].blockCount = r.run.count;
        rebuilt_ = true;
        return Status::success();
    }

    // Writes the bitmap where it changed; with tail, every byte of the
    // allocation file after the last block's too (cleared).
    Status writeBitmap(bool tail)
    {
        const std::uint32_t total = header_.totalBlocks;
        bool same = !rebuilt_ && !tail;
        for (std::uint32_t b = 0; same && b < total; ++b)
            same = bitmap_.used(b) == check_.onDisk().used(b);
        if (same)
            return Status::success();
        const std::vector<BlockRun> runs = check_.runsOf(header_.allocationFile, kHFSAllocationFileID, kHFSDataForkType);
        const ForkMap fork(offset_, blockSize_, runs, header_.allocationFile.logicalSize);
        const std::size_t length = (std::size_t(total) + 7) / 8;
        Bytes bits(bitmap_.bytes().begin(), bitmap_.bytes().begin() + std::ptrdiff_t(length));
        if (total % 8)
            bits.back() &= std::byte(static_cast<unsigned char>(0xFF00u >> (total % 8)));
        if (tail)
            bits.resize(static_cast<std::size_t>(std::min(fork.logicalSize(), fork.allocatedBytes())), std::byte(0));
        if (Status s = fork.write(device_, 0, bits); !s)
            return s;
        return device_.flush();
    }

    device::Device& device_;
    const VolumeCheck& check_;
    HFSPlusVolumeHeader header_;
    std::uint64_t offset_;
    VolumeSite site_;
    std::uint32_t blockSize_;
    AllocationBitmap bitmap_;   // what will be in use once the repair is done
    AllocationBitmap reserved_; // what no new tree may take
    bool rebuilt_ = false;
};

} // namespace

Status VolumeRepair::run(device::Device& device, const VolumeCheck& check, bool rebuildCatalog)
{
    if (!device.writable())
        return Status::failure("the device is open for reading only");
    if (check.recordsLost())
        return Status::failure("records of the volume's B-trees could not be read, and what they own is not known: "
                               "a repair would lose them");
    if (check.journalHasTransactions())
        return Status::failure("the journal holds transactions: they must be replayed before the volume is repaired");
    CheckPlan plan = check.plan();
    if (rebuildCatalog)
        plan.rebuild[std::size_t(CheckTree::Catalog)] = true;
    return Repair(device, check).run(plan);
}

} // namespace korvane::hfsplus
