#include "TreeCheck.h"

#include "AttributesFormat.h"
#include "BTreeReader.h"
#include "CatalogFormat.h"
#include "ExtentsFormat.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace korvane::hfsplus {

namespace {

using Bytes = std::vector<std::byte>;

// At most this many findings of one kind per tree: a tree broken in one
// way is often broken the same way in every node.
constexpr int kPerKind = 3;

class Walk {
public:
    Walk(CheckTree tree, const TreeCheck::Sink& sink, TreeCheckResult* out) : tree_(tree), sink_(sink), out_(out) {}

    void report(Finding code, std::string where, std::vector<std::uint64_t> numbers = {})
    {
        out_->damaged = true;
        if (++counts_[code] > kPerKind)
            return;
        Found f;
        f.code = code;
        f.tree = tree_;
        f.numbers = std::move(numbers);
        f.where = std::string(treeName(tree_)) + " B-tree" + (where.empty() ? "" : ", " + where);
        sink_(std::move(f));
    }

    // A fault that leaves the tree whole.
    void note(Finding code, std::string where, std::vector<std::uint64_t> numbers = {})
    {
        const bool damaged = out_->damaged;
        report(code, std::move(where), std::move(numbers));
        out_->damaged = damaged;
    }

    // A fault that keeps records from being read.
    void lose(Finding code, std::string where, std::vector<std::uint64_t> numbers = {})
    {
        out_->lost = true;
        report(code, std::move(where), std::move(numbers));
    }

private:
    CheckTree tree_;
    const TreeCheck::Sink& sink_;
    TreeCheckResult* out_;
    std::map<Finding, int> counts_;
};

std::string node(std::uint32_t n) { return "node " + std::to_string(n); }

// Whether a record cut from a damaged node is one whole leaf record of its
// tree: its key decodes and its data has exactly the length its kind has (a
// cut in the wrong place gives a record too long or too short).
bool wholeRecord(CheckTree tree, std::span<const std::byte> record, const BTreeFile::KeyCompare& order)
{
    KeyedRecord parts;
    int c = 0;
    if (!splitRecord(record, true, &parts) || !order(parts.key, parts.key, &c))
        return false;
    const std::size_t size = parts.data.size();
    if (parts.key.size() & 1)
        return false;
    switch (tree) {
    case CheckTree::Extents: return size == sizeof(HFSPlusExtentRecord);
    case CheckTree::Catalog: {
        if (size < 2)
            return false;
        switch (static_cast<std::int16_t>(load16(parts.data, 0))) {
        case kHFSPlusFolderRecord: return size == sizeof(HFSPlusCatalogFolder);
        case kHFSPlusFileRecord: return size == sizeof(HFSPlusCatalogFile);
        case kHFSPlusFolderThreadRecord:
        case kHFSPlusFileThreadRecord: return size >= 10 && size == 10 + 2 * std::size_t(load16(parts.data, 8));
        default: return false;
        }
    }
    case CheckTree::Attributes: {
        if (size < 4)
            return false;
        switch (load32(parts.data, 0)) {
        case kHFSPlusAttrInlineData: {
            if (size < sizeof(HFSPlusAttrData))
                return false;
            const std::size_t data = sizeof(HFSPlusAttrData) + load32(parts.data, 12);
            return size == data || size == data + 1;
        }
        case kHFSPlusAttrForkData: return size == sizeof(HFSPlusAttrForkData);
        case kHFSPlusAttrExtents: return size == sizeof(HFSPlusAttrExtents);
        default: return false;
        }
    }
    default: return false;
    }
}

// The leaf records of a damaged tree, gathered node by node rather than
// through its links: first the nodes the walk reached at the leaf level, in
// its order, then every other node the map marks used that is a leaf by its
// kind. A node that parses gives its records as they stand; a node that
// does not (or that the walk reached at the leaf level though it is no
// leaf) gives the records cut from it that are whole. Anything less than
// every record of such a node marks the tree's records lost.
Status gather(device::Device& device, const ForkMap& fork, CheckTree tree, const BTreeFile::KeyCompare& order,
              std::uint32_t nodeSize, const std::vector<std::uint32_t>& walkLeaves, const std::vector<bool>& used,
              const std::vector<bool>& indexOrMap, TreeCheckResult* out)
{
    out->records.clear();
    std::vector<bool> done(used.size(), false);
    std::vector<std::byte> buffer(nodeSize);
    auto take = [&](std::uint32_t n, bool leafByPlace) -> Status {
        if (n == 0 || n >= used.size() || done[n])
            return Status::success();
        done[n] = true;
        if (!fork.read(device, std::uint64_t(n) * nodeSize, buffer)) {
            if (leafByPlace)
                out->lost = true;
            return Status::success();
        }
        BTreeNode view;
        if (BTreeNode::parse(buffer, &view) && view.kind() == kBTLeafNode) {
            // A node of an index level whose kind alone says leaf holds
            // index records: no whole leaf record among them.
            bool anyWhole = view.height() == 1;
            for (std::uint16_t i = 0; !anyWhole && i < view.numRecords(); ++i)
                anyWhole = wholeRecord(tree, view.record(i), order);
            if (!anyWhole)
                return Status::success();
            for (std::uint16_t i = 0; i < view.numRecords(); ++i) {
                const auto rec = view.record(i);
                KeyedRecord parts;
                int c = 0;
                if (!splitRecord(rec, true, &parts) || !order(parts.key, parts.key, &c)) {
                    out->lost = true;
                    continue;
                }
                out->records.emplace_back(rec.begin(), rec.end());
            }
            return Status::success();
        }
        if (!BTreeNode::inspect(buffer, &view))
            return Status::success();
        if (!leafByPlace && view.kind() != kBTLeafNode)
            return Status::success(); // an index, header or map node, or a free one
        std::size_t whole = 0;
        for (const auto rec : view.recordsByOffset())
            if (wholeRecord(tree, rec, order)) {
                out->records.emplace_back(rec.begin(), rec.end());
                ++whole;
            }
        if (whole < view.numRecords() || view.numRecords() == 0)
            out->lost = true;
        return Status::success();
    };
    for (std::uint32_t n : walkLeaves)
        if (Status s = take(n, true); !s)
            return s;
    for (std::uint32_t n = 1; n < used.size(); ++n)
        if (used[n] && !indexOrMap[n])
            if (Status s = take(n, false); !s)
                return s;
    TreeCheck::sortRecords(out->records, order);
    return Status::success();
}

// The nodes that the map marks free and nothing reached that hold anything
// but zeros. Runs of free nodes are read a few at a time.
Status unerasedNodes(device::Device& device, const ForkMap& fork, std::uint32_t nodeSize,
                     const std::vector<bool>& used, const std::vector<bool>& seen, std::vector<std::uint32_t>* out)
{
    const auto total = static_cast<std::uint32_t>(used.size());
    const std::uint32_t perRead = std::max<std::uint32_t>(1, (1u << 20) / nodeSize);
    const std::vector<std::byte> zeros(nodeSize, std::byte(0));
    std::vector<std::byte> buffer;
    for (std::uint32_t n = 1; n < total;) {
        if (used[n] || seen[n]) {
            ++n;
            continue;
        }
        std::uint32_t end = n;
        while (end < total && end - n < perRead && !used[end] && !seen[end])
            ++end;
        buffer.resize(std::size_t(end - n) * nodeSize);
        // A node the fork does not hold is told by the walk, not here.
        if (fork.read(device, std::uint64_t(n) * nodeSize, buffer)) {
            for (std::uint32_t k = n; k < end; ++k)
                if (std::memcmp(buffer.data() + std::size_t(k - n) * nodeSize, zeros.data(), nodeSize) != 0)
                    out->push_back(k);
        }
        n = end;
    }
    return Status::success();
}

} // namespace

std::uint16_t TreeCheck::maxKeyLength(CheckTree tree)
{
    return tree == CheckTree::Extents   ? kHFSPlusExtentKeyMaximumLength
         : tree == CheckTree::Catalog   ? kHFSPlusCatalogKeyMaximumLength
                                        : kHFSPlusAttrKeyMaximumLength;
}

void TreeCheck::sortRecords(std::vector<Bytes>& records, const BTreeFile::KeyCompare& order)
{
    struct Keyed {
        Bytes record;
        std::size_t keyBytes;
    };
    std::vector<Keyed> good;
    for (Bytes& r : records) {
        KeyedRecord parts;
        int c = 0;
        if (splitRecord(r, true, &parts) && order(parts.key, parts.key, &c) && c == 0)
            good.push_back({std::move(r), parts.key.size()});
    }
    auto key = [](const Keyed& k) { return std::span<const std::byte>(k.record).first(k.keyBytes); };
    std::stable_sort(good.begin(), good.end(), [&](const Keyed& a, const Keyed& b) {
        int c = 0;
        (void)order(key(a), key(b), &c); // every key decoded above
        return c < 0;
    });
    // Equal keys stand together now: the first of each run stays.
    std::vector<bool> keep(good.size(), true);
    for (std::size_t i = 1; i < good.size(); ++i) {
        int c = 1;
        (void)order(key(good[i - 1]), key(good[i]), &c);
        keep[i] = c != 0;
    }
    records.clear();
    for (std::size_t i = 0; i < good.size(); ++i)
        if (keep[i])
            records.push_back(std::move(good[i].record));
}

Status TreeCheck::leafRecords(device::Device& device, const TreeCheckResult& tree, std::vector<Bytes>* out)
{
    if (tree.damaged || !tree.records.empty()) {
        *out = tree.records;
        return Status::success();
    }
    BTreeReader reader;
    if (Status s = BTreeReader::open(device, tree.fork, &reader); !s)
        return s;
    out->clear();
    return reader.forEachLeafRecord([&](const KeyedRecord& r, std::uint32_t, std::uint16_t) {
        const std::size_t keyBytes = r.key.size() + (r.key.size() & 1);
        Bytes record(r.key.begin(), r.key.end());
        record.resize(keyBytes, std::byte(0));
        record.insert(record.end(), r.data.begin(), r.data.end());
        out->push_back(std::move(record));
        return true;
    });
}

Status TreeCheck::run(device::Device& device, const ForkMap& fork, CheckTree tree, const BTreeFile::KeyCompare& order,
                      const Sink& sink, const Progress& progress, TreeCheckResult* out, const RecordSink& records)
{
    *out = TreeCheckResult {};
    out->fork = fork;
    Walk walk(tree, sink, out);
    BTreeReader reader;
    if (Status s = BTreeReader::open(device, fork, &reader); !s) {
        walk.lose(Finding::InvalidBTreeHeader, s.message());
        return Status::success();
    }
    out->opened = true;
    const BTHeaderRec& h = reader.header();
    out->header = h;
    const std::uint32_t total = h.totalNodes;
    const bool big = reader.bigKeys();
    const std::uint16_t maxKey = maxKeyLength(tree);
    if (h.maxKeyLength.get() != maxKey)
        walk.report(Finding::InvalidMaxKeyLength, "", {maxKey, h.maxKeyLength.get()});
    const std::size_t keyField = big ? 2 : 1;

    std::vector<bool> used;
    std::vector<std::uint32_t> mapNodes;
    const Status mapped = reader.readMap(&used, &mapNodes);
    if (!mapped) {
        walk.report(Finding::InvalidMapNode, mapped.message());
        used.assign(total, true);
    }
    const auto usedCount = static_cast<std::uint32_t>(std::count(used.begin(), used.end(), true));
    const std::uint32_t freeBits = total - usedCount;
    if (freeBits != h.freeNodes.get())
        walk.report(Finding::InvalidFreeNodes, "", {freeBits, h.freeNodes.get()});

    std::vector<bool> seen(total, false);
    std::vector<bool> indexOrMap(total, false); // nodes that hold no leaf records
    std::vector<std::uint32_t> walkLeaves;       // the nodes reached at the leaf level, in order
    seen[0] = indexOrMap[0] = true;
    for (std::uint32_t m : mapNodes)
        seen[m] = indexOrMap[m] = true;
    std::uint32_t done = 0;
    std::uint32_t leafRecords = 0;
    std::vector<std::uint32_t> leafLevel;
    std::map<std::uint32_t, Bytes> expectedKey; // child -> the index key that points at it
    std::vector<std::byte> buffer;

    std::vector<std::uint32_t> level;
    if (h.treeDepth.get() > 0)
        level.push_back(h.rootNode);
    else if (h.rootNode.get() != 0 || h.leafRecords.get() != 0)
        walk.report(Finding::InvalidTreeDepth, "", {1, 0});
    for (int height = h.treeDepth.get(); height >= 1 && !level.empty(); --height) {
        std::vector<std::uint32_t> next;
        std::vector<std::uint32_t> valid; // the nodes of this level that could be read, in order
        std::vector<std::pair<std::uint32_t, std::uint32_t>> links; // fLink, bLink of each valid node
        Bytes previousKey;
        for (std::uint32_t n : level) {
            if (n == 0 || n >= total || seen[n]) {
                if (n && n < total)
                    walk.report(Finding::InvalidIndexLink, node(n) + " is reached twice");
                else
                    walk.report(Finding::InvalidIndexLink, node(n) + " lies outside the tree");
                continue;
            }
            seen[n] = true;
            if (!used[n])
                walk.report(Finding::InvalidMapNode, "the map marks " + node(n) + " free");
            BTreeNode view;
            if (Status s = reader.readNode(n, buffer, &view); !s) {
                if (height == 1)
                    walkLeaves.push_back(n);
                walk.report(Finding::InvalidNodeStructure, s.message());
                continue;
            }
            if (height == 1 || view.kind() == kBTLeafNode)
                walkLeaves.push_back(n);
            else if (view.kind() == kBTIndexNode)
                indexOrMap[n] = true;
            if (progress && ++done % 64 == 0)
                progress(done, usedCount);
            const std::int8_t kind = height == 1 ? kBTLeafNode : kBTIndexNode;
            if (view.height() != height) {
                if (n == h.rootNode.get())
                    walk.report(Finding::InvalidTreeDepth, node(n), {view.height(), h.treeDepth.get()});
                else
                    walk.report(Finding::InvalidNodeHeight, node(n));
                continue;
            }
            if (view.kind() != kind) {
                walk.report(Finding::InvalidNodeType, node(n));
                continue;
            }
            if (view.numRecords() == 0) {
                walk.report(Finding::InvalidRecordCount, node(n) + " holds no records");
                continue;
            }
            valid.push_back(n);
            links.emplace_back(view.fLink(), view.bLink());
            for (std::uint16_t i = 0; i < view.numRecords(); ++i) {
                const auto rec = view.record(i);
                KeyedRecord parts;
                if (Status s = splitRecord(rec, big, &parts); !s) {
                    walk.report(Finding::InvalidKeyLength, node(n) + ": " + s.message());
                    continue;
                }
                if (parts.key.size() - keyField > maxKey) {
                    walk.report(Finding::InvalidKeyLength, node(n) + " record " + std::to_string(i));
                    continue;
                }
                int c = 0;
                if (Status s = order(parts.key, parts.key, &c); !s) {
                    walk.report(Finding::InvalidKeyLength, node(n) + " record " + std::to_string(i) + ": " + s.message());
                    continue;
                }
                if (!previousKey.empty()) {
                    (void)order(previousKey, parts.key, &c);
                    if (c >= 0)
                        walk.report(Finding::KeysOutOfOrder, node(n) + " record " + std::to_string(i));
                }
                previousKey.assign(parts.key.begin(), parts.key.end());
                if (i == 0) {
                    const auto it = expectedKey.find(n);
                    const bool variable = (h.attributes.get() & kBTVariableIndexKeysMask) != 0;
                    if (it != expectedKey.end() && it->second != indexKeyFor(parts.key, big, variable, maxKey))
                        walk.report(Finding::InvalidIndexKey, "the index key of " + node(n));
                }
                if (height == 1) {
                    if (records)
                        records(rec);
                    else
                        out->records.emplace_back(rec.begin(), rec.end());
                    ++leafRecords;
                    continue;
                }
                if (parts.data.size() < 4) {
                    walk.report(Finding::InvalidIndexLink, node(n) + " record " + std::to_string(i) + " has no child");
                    continue;
                }
                const std::uint32_t child = load32(parts.data, 0);
                const std::size_t keyBytes = parts.key.size() + (parts.key.size() & 1);
                expectedKey[child] = Bytes(rec.begin(), rec.begin() + std::ptrdiff_t(keyBytes));
                next.push_back(child);
            }
        }
        // Each level's nodes are linked both ways in key order.
        for (std::size_t i = 0; i < valid.size(); ++i) {
            const std::uint32_t forward = i + 1 < valid.size() ? valid[i + 1] : 0;
            const std::uint32_t back = i > 0 ? valid[i - 1] : 0;
            if (links[i].first != forward || links[i].second != back)
                walk.report(Finding::InvalidSiblingLink, node(valid[i]) + " links to " + std::to_string(links[i].first) +
                                                             " and back to " + std::to_string(links[i].second));
        }
        if (height == 1)
            leafLevel = valid;
        level = std::move(next);
    }

    if (!leafLevel.empty()) {
        if (leafLevel.front() != h.firstLeafNode.get())
            walk.report(Finding::InvalidFirstLeaf, "", {leafLevel.front(), h.firstLeafNode.get()});
        if (leafLevel.back() != h.lastLeafNode.get())
            walk.report(Finding::InvalidLastLeaf, "", {leafLevel.back(), h.lastLeafNode.get()});
    }
    if (leafRecords != h.leafRecords.get())
        walk.report(Finding::InvalidLeafRecordCount, "", {leafRecords, h.leafRecords.get()});
    // Nodes the map marks used that nothing reaches.
    for (std::uint32_t n = 0; n < total; ++n)
        if (used[n] && !seen[n]) {
            walk.report(Finding::InvalidMapNode, "the map marks " + node(n) + " used, nothing uses it");
            break;
        }

    if (mapped) {
        if (Status s = unerasedNodes(device, fork, reader.nodeSize(), used, seen, &out->unerased); !s)
            return s;
        for (std::uint32_t n : out->unerased)
            walk.note(Finding::UnusedNodeNotErased, node(n), {n});
    }

    if (out->damaged)
        return gather(device, fork, tree, order, reader.nodeSize(), walkLeaves, used, indexOrMap, out);
    return Status::success();
}

} // namespace korvane::hfsplus
