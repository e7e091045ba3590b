// Building the extent table: the volume header's forks, the extents overflow
// tree, the catalog tree and the attributes tree, then the sort and the
// overlap check.
#include "HFSPlus.h"

#include "VolumeLayout.h"
#include "hfsplus/BigEndian.h"
#include "hfsplus/CatalogFormat.h"
#include "hfsplus/ExtentsFormat.h"

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_set>

namespace korvane::extentor {

using namespace layout;

namespace {

// The output lines print with %d, which takes an int, so unsigned 32-bit values pass through here
// first. Values from 2^31 up come out negative: 4294967295 prints as -1.
int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

// Remembers the nodes of one leaf-chain walk, so that a chain that leads
// back to a node already seen ends the walk instead of running forever.
class ChainGuard {
public:
    // The insert is both the test and the record of the visit, so call it once per step of the
    // walk. For a chain 5, 9, 5 it returns true, true, then false.
    bool FirstVisit(std::uint32_t node) { return mSeen.insert(node).second; }

private:
    std::unordered_set<std::uint32_t> mSeen;
};

} // namespace

// Appends one extent to the given table without sorting or looking for duplicates; the callers add
// the sentinel and sort once their walk is done. The node and record tell where the descriptor
// lies, so they are 0 for extents from the volume header.
void HFSPlus::AddExtent(std::uint32_t fileID, std::uint32_t startBlock, std::uint32_t blockCount, std::uint32_t fork,
                        std::uint32_t extentIndex, std::uint32_t node, std::uint32_t record, std::uint32_t where,
                        std::uint32_t fileOffset, HFSExtentArray& table)
{
    HFSPlusArrayItem item;
    SetExtent(item, fileID, startBlock, blockCount, fork, extentIndex, node, record, where, fileOffset);
    // The tables are filled an entry at a time from the trees: room is made
    // in doubling steps (where memory runs short, Add grows it as it can).
    if (table.GetSize() == table.Capacity())
        (void)table.Reserve(std::max<long>(64, 2 * table.Capacity()));
    table.Add(item);
}

// Must run before any tree is opened, because the catalog and attributes tables get their first
// extents here and the overflow walk then adds to them.
void HFSPlus::AddHeaderForks()
{
    // Each of these two files has its own running offset, since the loops below take extent 0 of
    // every fork before extent 1 of any. A catalog fork with extents of 300 and 200 blocks gets
    // file offsets 0 and 300.
    std::uint32_t catalogOffset = 0;
    std::uint32_t attributesOffset = 0;
    for (std::uint32_t where = kWhereAllocationFile; where <= kWhereStartupFile; ++where) {
        // Only descriptors with a non-zero start count as held, the same test that decides below
        // whether an extent enters the tables. The total is kept apart from the claimed one so
        // that CheckForkTotals can compare them.
        std::uint64_t held = 0;
        for (unsigned i = 0; i < fork::kExtentCount; ++i)
            held += ForkStart(where, i) != 0 ? ForkCount(where, i) : 0;
        mForkClaims.push_back({FileOfHeaderFork(where), kDataFork,
                               HeaderFork(where).totalBlocks.get(), held});
    }
    for (unsigned i = 0; i < fork::kExtentCount; ++i) {
        for (std::uint32_t where = kWhereAllocationFile; where <= kWhereStartupFile; ++where) {
            std::uint32_t start = ForkStart(where, i);
            std::uint32_t count = ForkCount(where, i);
            if (start == 0)
                continue;
            // Header extents carry the fork's place in the header as their file ID too, not the
            // file's real ID. FileOfHeaderFork translates it wherever the two must be matched.
            AddExtent(where, start, count, kDataFork, i, 0, 0, where, 0, mExtents);
            if (where == kWhereCatalogFile) {
                AddExtent(where, start, count, kDataFork, i, 0, 0, where, catalogOffset, mCatalogExtents);
                catalogOffset += count;
            } else if (where == kWhereAttributesFile) {
                AddExtent(where, start, count, kDataFork, i, 0, 0, where, attributesOffset, mAttributesExtents);
                attributesOffset += count;
            }
        }
    }
}

// Builds the map from a tree file's own bytes to device positions. A null table means the extents
// overflow file, which cannot be looked up in the tree it contains.
hfsplus::ForkMap HFSPlus::TreeFork(const HFSExtentArray* fileExtents) const
{
    // The extents overflow file has its eight extents in the volume header;
    // the others are found through their tables, in file order, the sentinel
    // left out.
    std::vector<hfsplus::BlockRun> runs;
    if (fileExtents == nullptr) {
        for (unsigned k = 0; k < fork::kExtentCount; ++k)
            runs.push_back({ForkStart(kWhereExtentsFile, k), ForkCount(kWhereExtentsFile, k)});
    } else {
        for (long i = 0; i + 1 < fileExtents->GetSize(); ++i)
            runs.push_back({(*fileExtents)[i].startBlock, (*fileExtents)[i].blockCount});
    }
    // The sum is taken before the runs are moved into the map. Each count is widened first,
    // because a block count times the block size can exceed 32 bits.
    std::uint64_t bytes = 0;
    for (const hfsplus::BlockRun& run : runs)
        bytes += std::uint64_t(run.count) * BlockSize();
    return hfsplus::ForkMap(mHeaders.embeddedStart * kBlockBytes, BlockSize(), std::move(runs), bytes);
}

// The node cache works from its own copy of the runs, so a change to the header fork or to the
// table reaches it only through this call.
void HFSPlus::SyncTreeFork(Tree& tree)
{
    // The runs TreeFork would give, compared where they are: this runs for
    // every record a move changes, and the fork seldom changes.
    const std::vector<hfsplus::BlockRun>& was = tree.nodes.fork().extents();
    const HFSExtentArray* table = tree.fileExtents;
    // The number of runs follows TreeFork: every header descriptor, used or not, or the table
    // without its sentinel. An empty table would give -1, which as an unsigned size would be huge,
    // so it is held at 0.
    std::size_t runs = table == nullptr ? fork::kExtentCount
                                        : static_cast<std::size_t>(std::max<long>(table->GetSize() - 1, 0));
    bool same = was.size() == runs;
    for (std::size_t i = 0; same && i < runs; ++i) {
        auto k = static_cast<unsigned>(i);
        std::uint32_t start = table == nullptr ? ForkStart(kWhereExtentsFile, k) : (*table)[static_cast<long>(i)].startBlock;
        std::uint32_t count = table == nullptr ? ForkCount(kWhereExtentsFile, k) : (*table)[static_cast<long>(i)].blockCount;
        same = was[i].start == start && was[i].count == count;
    }
    if (!same)
        tree.nodes.setFork(TreeFork(table));
}

// Returns what follows the key in a leaf record. The stored key length leaves out its own two
// bytes, so a length of 10 puts the data at byte 12. A key that runs past the record gives an
// empty span, which the leaf readers here reject as too short.
std::span<const std::byte> HFSPlus::RecordData(std::span<const std::byte> record)
{
    if (record.size() < 2)
        return {};
    std::size_t keyEnd = 2 + std::size_t(hfsplus::load16(record, 0));
    return keyEnd <= record.size() ? record.subspan(keyEnd) : std::span<const std::byte>();
}

HFSPlus::TreeOpen HFSPlus::ReadTree(Tree& tree, const HFSExtentArray* fileExtents, std::uint16_t* nodeSize)
{
    // The tree keeps a pointer to the table, not a copy, so the table must outlive the tree.
    tree.fileExtents = fileExtents;
    tree.blockCount = 0;
    if (fileExtents != nullptr) {
        // The sentinel has no blocks, so including it leaves the sum unchanged.
        for (const HFSPlusArrayItem& item : *fileExtents)
            tree.blockCount += item.blockCount;
    }
    hfsplus::ForkMap fork = TreeFork(fileExtents);
    // The header record lies in the first bytes of node 0, whatever the node
    // size; one whole sector is read, as raw devices want.
    if (!hfsplus::BTreeNodeCache::readHeader(*mDevice, fork, &tree.header))
        return TreeOpen::kHeaderUnreadable;
    // The size is handed back before it is checked, so that OpenTree can print the bad value.
    std::uint16_t size = tree.header.nodeSize;
    if (nodeSize != nullptr)
        *nodeSize = size;
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 6144 & 6143 is
    // 4096. Zero would pass that test too and is excluded first.
    bool powerOfTwo = size != 0 && (size & (size - 1)) == 0;
    if (!powerOfTwo || size < btree::kMinNodeSize)
        return TreeOpen::kBadNodeSize;
    // The fork is moved only here, after the header read that also needs it.
    tree.nodes = hfsplus::BTreeNodeCache(*mDevice, std::move(fork), size, tree.header.totalNodes);
    return TreeOpen::kOpened;
}

// Replaces any tree held before, even when the new one fails to open.
int HFSPlus::OpenTree(std::unique_ptr<Tree>& tree, const HFSExtentArray* fileExtents, const char* name)
{
    // A tree whose header cannot be used is not kept: later operations see no tree.
    tree = std::make_unique<Tree>();
    std::uint16_t nodeSize = 0;
    TreeOpen result = ReadTree(*tree, fileExtents, &nodeSize);
    if (result == TreeOpen::kOpened)
        return 0;
    if (result == TreeOpen::kBadNodeSize)
        mOut.Line("FATALDISKERROR: Invalid %s btree node size (%d).", name, static_cast<int>(nodeSize));
    else
        mOut.Line("FATALDISKERROR: Invalid %s btree.", name);
    tree.reset();
    return -1;
}

// Follows the forward links from the first leaf and hands every record to the callback. A negative
// result from it ends the walk with an error; any other result goes on to the next record. Records
// the callback ignores still count, because the total must match the tree header.
int HFSPlus::WalkLeaves(Tree& tree, const char* name, bool checkBackLinks, bool progress, const LeafRecord& leaf,
                        std::uint32_t& recordsFound)
{
    recordsFound = 0;
    std::uint32_t leafNodes = 0;
    bool first = true;
    std::uint32_t previous = 0;
    ChainGuard guard;
    const std::uint32_t leafRecords = tree.header.leafRecords;
    std::uint32_t n = tree.header.firstLeafNode;
    // The body runs before the link is tested, so node 0 is looked at when the header names it as
    // first leaf, as in an empty tree. It is the header node, and the kind test below keeps its
    // records out of the count.
    do {
        if (!guard.FirstVisit(n)) {
            mOut.Line("FATALDISKERROR: Invalid %s btree leaf chain: node %d is linked a second time.", name, Signed(n));
            return -1;
        }
        // A damaged node is read as far as it goes: its links and its
        // records up to the first that leaves the record area.
        hfsplus::BTreeNode node;
        if (!tree.nodes.inspect(n, &node)) {
            mOut.Line("FATALDISKERROR: Invalid %s btree node. (%d)", name, Signed(n));
            return -1;
        }
        // The first leaf has no predecessor in this walk, so its back link is not compared.
        if (checkBackLinks && !first && node.bLink() != previous) {
            mOut.Line("FATALDISKERROR: Invalid %s btree reverse link in node - %d (%d,%d).", name, Signed(n),
                      Signed(node.bLink()), Signed(previous));
            return -1;
        }
        if (node.kind() == hfsplus::kBTLeafNode) {
            ++leafNodes;
            std::uint16_t records = node.numRecords();
            // The count comes from the node descriptor and is added before the records are read,
            // so the progress line includes the whole current node.
            recordsFound += records;
            if (progress && leafNodes % 100 == 0)
                mOut.Line("PROGRESS,Processing the %s btree,%d,%d,%d,%d", name, Signed(recordsFound),
                          Signed(leafRecords), Signed(n), records);
            // Records are numbered from 1 in messages and in the extent tables, while the node
            // itself counts from 0.
            for (std::uint32_t j = 1; j <= records; ++j) {
                // Soundness is tested first, so the callback is not given a record that leaves the
                // node's record area.
                int result = node.sound(j - 1) ? leaf(n, node.record(j - 1), j) : -1;
                if (result < 0) {
                    mOut.Line("FATALDISKERROR: Invalid %s btree record %d in node %d.", name, static_cast<int>(j),
                              Signed(n));
                    return -1;
                }
            }
        }
        first = false;
        previous = n;
        n = node.fLink();
    } while (n != 0);

    // Only a walk that reached the end of the chain gets here. A chain cut short by a zero link
    // shows up as too few records.
    if (leafRecords != recordsFound) {
        // The first letter is raised by ASCII arithmetic, "catalog" becoming "Catalog", so the
        // name must start with a lowercase letter.
        mOut.Line("FATALDISKERROR: %c%s record count disagrees with the number of records found (%d/%d).",
                  name[0] - 'a' + 'A', name + 1, Signed(leafRecords), Signed(recordsFound));
        return -1;
    }
    return 0;
}

int HFSPlus::CheckRoot(Tree& tree, const char* name)
{
    hfsplus::BTreeNode root;
    if (!tree.nodes.inspect(tree.header.rootNode, &root)) {
        mOut.Line("FATALDISKERROR: Invalid %s btree root node.", name);
        return -1;
    }
    // Leaves have height 1 and each level above adds one, so the root's height equals the depth of
    // the tree. A tree of one leaf has 1 in both places.
    if (tree.header.treeDepth.get() != root.height()) {
        mOut.Line("FATALDISKERROR: Invalid %s btree depth information (%d,%d).", name, tree.header.treeDepth.get(),
                  root.height());
        return -1;
    }
    return 0;
}

// Adds the overflow extents to the main table and completes the catalog and attributes tables.
// Both of those trees are opened through these tables, so this walk has to come before theirs.
int HFSPlus::WalkExtentsTree()
{
    if (OpenTree(mExtentsTree, nullptr, "extents") != 0)
        return -1;
    Tree& tree = *mExtentsTree;
    if (CheckRoot(tree, "extents") != 0)
        return -1;

    std::uint32_t catalogOffset = 0;
    std::uint32_t attributesOffset = 0;
    // Blocks are summed per fork under a key of file ID shifted left by 8 with the fork type in
    // the low byte. File 20 with fork type 0 has key 5120. CheckForkTotals builds the same key.
    std::map<std::uint64_t, std::uint64_t> overflowHeld;
    auto leaf = [&](std::uint32_t node, std::span<const std::byte> record, std::uint32_t j) {
        // The size is checked before the key is loaded, since the load reads the full structure.
        if (record.size() < sizeof(hfsplus::HFSPlusExtentKey))
            return -1;
        auto key = hfsplus::loadStruct<hfsplus::HFSPlusExtentKey>(record);
        if (key.keyLength.get() != extentkey::kKeyLength)
            return 0; // counted, not read
        std::span<const std::byte> data = RecordData(record);
        if (data.size() < sizeof(hfsplus::HFSPlusExtentRecord))
            return -1;
        auto extents = hfsplus::loadStruct<hfsplus::HFSPlusExtentRecord>(data);
        std::uint32_t fileID = key.fileID;
        std::uint32_t forkType = key.forkType;
        // The catalog and attributes files find their nodes through these.
        HFSExtentArray* fileTable = nullptr;
        std::uint32_t* offset = nullptr;
        if (fileID == kCatalogFileID)
            fileTable = &mCatalogExtents, offset = &catalogOffset;
        else if (fileID == kAttributesFileID)
            fileTable = &mAttributesExtents, offset = &attributesOffset;
        // The key's start block is the record's position within the file, so the offset restarts
        // from it for each record. With a start of 40 and extents of 8 and 4 blocks, the entries
        // get offsets 40 and 48.
        if (offset != nullptr)
            *offset = key.startBlock;
        std::uint64_t held = 0;
        bool holds = false;
        for (unsigned k = 0; k < fork::kExtentCount; ++k) {
            std::uint32_t start = extents.extents[k].startBlock;
            std::uint32_t count = extents.extents[k].blockCount;
            if (start == 0)
                continue;
            held += count;
            holds = true;
            AddExtent(fileID, start, count, forkType, k, node, j, kWhereExtents, 0, mExtents);
            if (fileTable != nullptr) {
                // The main table gets file offset 0 for the same extent; only the two tables used
                // to find tree nodes need the position in the file.
                AddExtent(fileID, start, count, forkType, k, node, j, kWhereExtents, *offset, *fileTable);
                *offset += count;
            }
        }
        if (holds) // once a record, not once an extent
            overflowHeld[std::uint64_t(fileID) << 8 | forkType] += held;
        return 0;
    };
    std::uint32_t recordsFound = 0;
    int result = WalkLeaves(tree, "extents", false, true, leaf, recordsFound);
    // The sums are stored even when the walk failed, and both tables below still get their
    // sentinel and sort. The failure is returned at the end.
    mOverflowHeld = std::move(overflowHeld);

    std::uint32_t totalBlocks = TotalBlocks();
    // The sentinel has no blocks and lies at the volume's block count in both start and file
    // offset, so sorting leaves it last. TreeFork and SyncTreeFork drop the last entry without
    // looking at it, so each table must have exactly one.
    AddExtent(kCatalogFileID, totalBlocks, 0, 0, 0, 0, 0, 0, totalBlocks, mCatalogExtents);
    mCatalogExtents.sedgesort2(mCatalogExtents.GetSize());
    AddExtent(kAttributesFileID, totalBlocks, 0, 0, 0, 0, 0, 0, totalBlocks, mAttributesExtents);
    mAttributesExtents.sedgesort2(mAttributesExtents.GetSize());
    return result;
}

// Reads the tree through mCatalogExtents, which must already be complete and sorted, and records
// the extents and claimed blocks of both forks of every file.
int HFSPlus::WalkCatalogTree()
{
    if (OpenTree(mCatalogTree, &mCatalogExtents, "catalog") != 0)
        return -1;
    Tree& tree = *mCatalogTree;
    const hfsplus::BTHeaderRec& h = tree.header;
    mOut.Line("mBlockCount=%d", Signed(tree.blockCount));
    mOut.Line("mRootNode=%d", Signed(h.rootNode));
    mOut.Line("mLeafRecords=%d", Signed(h.leafRecords));
    mOut.Line("mFirstLeafNode=%d", Signed(h.firstLeafNode));
    mOut.Line("mLastLeafNode=%d", Signed(h.lastLeafNode));
    mOut.Line("mFreeNodes=%d", Signed(h.freeNodes));
    mOut.Line("mClumpSize=%d", Signed(h.clumpSize));
    mOut.Line("mTotalNodes=%d", Signed(h.totalNodes.get() + 1u));
    mOut.Line("mAttributes=%d", Signed(h.attributes));
    mOut.Line("mTreeDepth=%d", h.treeDepth.get());
    mOut.Line("mNodeSize=%d", h.nodeSize.get());
    mOut.Line("mMaxKeyLength=%d", h.maxKeyLength.get());
    if (CheckRoot(tree, "catalog") != 0)
        return -1;

    auto leaf = [&](std::uint32_t node, std::span<const std::byte> record, std::uint32_t j) {
        std::span<const std::byte> data = RecordData(record);
        if (data.size() < 2)
            return -1;
        // The record type is the first two bytes of the data. Folders and thread records have no
        // forks, so they are passed over but still counted by WalkLeaves.
        if (hfsplus::load16(data, 0) != catalog::kFileRecord)
            return 0;
        if (data.size() < sizeof(hfsplus::HFSPlusCatalogFile))
            return -1;
        auto file = hfsplus::loadStruct<hfsplus::HFSPlusCatalogFile>(data);
        std::uint32_t fileID = file.fileID;
        for (unsigned forkIndex = 0; forkIndex < 2; ++forkIndex) {
            const hfsplus::HFSPlusForkData& forkData = forkIndex == 0 ? file.dataFork : file.resourceFork;
            std::uint32_t forkType = forkIndex == 0 ? kDataFork : kResourceFork;
            std::uint64_t held = 0;
            for (unsigned k = 0; k < fork::kExtentCount; ++k) {
                const hfsplus::HFSPlusExtentDescriptor& descriptor = forkData.extents.extents[k];
                // A start of 0 marks an unused descriptor: block 0 holds the volume's reserved
                // first bytes and cannot belong to a file.
                if (descriptor.startBlock.get() != 0) {
                    AddExtent(fileID, descriptor.startBlock, descriptor.blockCount, forkType, k, node, j,
                              kWhereCatalog, 0, mExtents);
                    held += descriptor.blockCount.get();
                }
            }
            // A claim is made even for a fork with no extents here. If its totalBlocks is not 0,
            // the shortage can then be noticed.
            mForkClaims.push_back({fileID, forkType, forkData.totalBlocks, held});
        }
        return 0;
    };
    std::uint32_t recordsFound = 0;
    return WalkLeaves(tree, "catalog", true, true, leaf, recordsFound);
}

// Each extent is compared with the furthest end reached by any extent before
// it, so an extent that lies inside an earlier large one is found too.
int HFSPlus::CheckExtentTable()
{
    // The table must already be sorted by start block with the sentinel last, since each extent is
    // compared only with what came before it.
    std::uint32_t totalBlocks = TotalBlocks();
    bool found = false;
    std::uint64_t end = 0;
    long endIndex = 0;
    long entries = mExtents.GetSize() - 1; // the sentinel is not examined
    for (long i = 0; i < entries; ++i) {
        const HFSPlusArrayItem& item = mExtents[i];
        // A descriptor of no blocks holds nothing, whatever its start.
        if (item.blockCount == 0)
            continue;
        // The end is computed in 64 bits, so a damaged descriptor with a large start and count
        // cannot wrap round to a small end and go unnoticed.
        std::uint64_t itemEnd = std::uint64_t(item.startBlock) + item.blockCount;
        if (end > item.startBlock) {
            // The overlap stops at whichever extent ends first. With 100 to 150 seen and 120 to
            // 130 next, it is 130 - 120 = 10 blocks.
            std::uint64_t overlap = (itemEnd < end ? itemEnd : end) - item.startBlock;
            mOut.Line("FATALDISKERROR: Overlapped extents found (extent %d overlaps extent %d by %d blocks)",
                      static_cast<int>(i), static_cast<int>(endIndex), Signed(static_cast<std::uint32_t>(overlap)));
            // The loop goes on after a finding, so one run reports every overlap it meets before
            // returning -1.
            found = true;
        }
        if (itemEnd >= totalBlocks) {
            mOut.Line("FATALDISKERROR: Oversized extent found (extent %d overlaps the end of the volume by %d blocks)",
                      static_cast<int>(i), Signed(static_cast<std::uint32_t>(itemEnd - totalBlocks)));
            found = true;
        }
        // The furthest end moves only forward. After 100 to 150 and then 120 to 130 it stays at
        // 150, so an extent starting at 140 is still caught and reported against the first one.
        if (itemEnd > end) {
            end = itemEnd;
            endIndex = i;
        }
    }
    if (found)
        return -1;
    mOut.Line("SUCCESS: Btree Array Size=%d", static_cast<int>(mExtents.GetSize()));
    return 0;
}

// The array follows the order of the header fork constants, which have to stay consecutive for the
// index to fit. A value outside their range gives 0.
std::uint32_t HFSPlus::FileOfHeaderFork(std::uint32_t where)
{
    constexpr std::uint32_t kFileOfFork[] = {kAllocationFileID, kExtentsFileID, kCatalogFileID, kAttributesFileID,
                                             kStartupFileID};
    return where >= kWhereAllocationFile && where <= kWhereStartupFile ? kFileOfFork[where - kWhereAllocationFile] : 0;
}

// Lowers both totals of the matching fork when blocks are given up, so that a later
// CheckForkTotals does not take them for missing. Without a matching claim nothing changes.
void HFSPlus::ForgetClaimedBlocks(const HFSPlusArrayItem& item, std::uint64_t blocks, std::uint64_t held)
{
    // Entries from the catalog and overflow trees carry the real file ID; header entries carry
    // their place in the header and need translating to match a claim.
    std::uint32_t fileID = item.where == kWhereCatalog || item.where == kWhereExtents ? item.fileID
                                                                                      : FileOfHeaderFork(item.where);
    for (ForkClaim& claim : mForkClaims) {
        if (claim.fileID == fileID && claim.fork == item.fork) {
            // The totals are unsigned, so the subtraction is limited to what is left: taking 12
            // from 10 gives 0 instead of wrapping.
            claim.claimed -= std::min(claim.claimed, blocks);
            claim.held -= std::min(claim.held, held);
            return;
        }
    }
}

// Compares what each fork claims with what its extents hold, those in its own record plus those in
// the overflow tree. It depends on the totals gathered by GetExtents and stops at the first
// shortage.
int HFSPlus::CheckForkTotals()
{
    for (const ForkClaim& claim : mForkClaims) {
        auto more = mOverflowHeld.find(std::uint64_t(claim.fileID) << 8 | claim.fork);
        std::uint64_t held = claim.held + (more != mOverflowHeld.end() ? more->second : 0);
        // A fork claiming 20 blocks with 12 in its own descriptors and 6 in the overflow tree
        // holds 18 and is refused. Holding more than is claimed is accepted.
        if (held < claim.claimed) {
            mOut.Line("FATALDISKERROR: The %s fork of file %d claims %lld blocks, but its extents hold %lld; the "
                      "blocks it is missing cannot be told from free ones.", claim.fork == kDataFork ? "data" : "resource",
                      Signed(claim.fileID), static_cast<long long>(claim.claimed), static_cast<long long>(held));
            return -1;
        }
    }
    return 0;
}

// The steps depend on each other: the header forks locate the overflow tree, and that tree
// completes the tables through which the catalog and attributes trees are read.
int HFSPlus::GetExtents()
{
    if (!mHeaders.header)
        return -1;
    // The claims are appended and matched by file, so leftovers from an earlier call would be
    // found first and give stale totals.
    mForkClaims.clear();
    mOverflowHeld.clear();
    AddHeaderForks();
    mOut.Line("GetExtents, got basics");
    if (WalkExtentsTree() != 0)
        return -1;
    if (WalkCatalogTree() != 0)
        return -1;
    if (WalkAttributesTree() != 0)
        return -1;
    std::uint32_t totalBlocks = TotalBlocks();
    // This sentinel starts at the volume's block count, after every extent that starts inside the
    // volume. CheckExtentTable leaves out the last entry, so it must be added before the sort.
    AddExtent(0, totalBlocks, 0, 0, 0, 0, 0, 0, 0, mExtents);
    mExtents.sedgesort(mExtents.GetSize());
    // Complete means that all trees were read to the end. It is set before the check, so it stays
    // true even when overlaps are then reported and -1 is returned.
    mExtentsComplete = true;
    return CheckExtentTable();
}

} // namespace korvane::extentor
