#include "BTreeFile.h"

#include "BTreeNodeBuilder.h"
#include "BTreeReader.h"
#include "KeyOrder.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace korvane::hfsplus {

namespace {

std::string nodeName(std::uint32_t number) { return "B-tree node " + std::to_string(number); }

void putBit(std::span<std::byte> bits, std::size_t i, bool on)
{
    const std::byte mask {static_cast<unsigned char>(0x80u >> (i % 8))};
    bits[i / 8] = on ? (bits[i / 8] | mask) : (bits[i / 8] & ~mask);
}

} // namespace

BTreeFile::KeyCompare BTreeFile::catalogOrder(bool caseSensitive)
{
    return [caseSensitive](std::span<const std::byte> a, std::span<const std::byte> b, int* order) {
        return KeyOrder::compareCatalogKeys(a, b, caseSensitive, order);
    };
}

BTreeFile::KeyCompare BTreeFile::extentsOrder() { return KeyOrder::compareExtentKeys; }

BTreeFile::KeyCompare BTreeFile::attributesOrder() { return KeyOrder::compareAttributeKeys; }

std::size_t BTreeFile::maxRecordSize() const
{
    return ((nodeSize_ - sizeof(BTNodeDescriptor) - 6) / 2) & ~std::size_t(1);
}

Status BTreeFile::open(device::Device& device, ForkMap fork, KeyCompare order, BTreeFile* out)
{
    BTreeReader reader;
    if (Status s = BTreeReader::open(device, fork, &reader); !s)
        return s;
    BTreeFile f;
    f.device_ = &device;
    f.fork_ = std::move(fork);
    f.order_ = std::move(order);
    f.nodeSize_ = reader.nodeSize();
    f.header_ = reader.header();
    const std::uint32_t total = f.header_.totalNodes;

    // The map, and the raw map nodes, whose bits commit() rewrites.
    std::vector<std::uint32_t> mapNodes;
    if (Status s = reader.readMap(&f.used_, &mapNodes); !s)
        return s;
    BTreeNode view;
    if (Status s = reader.readNode(0, f.headerNode_, &view); !s)
        return s;
    std::set<std::uint32_t> seen = {0};
    for (std::uint32_t n : mapNodes) {
        std::vector<std::byte> bytes;
        BTreeNode map;
        if (Status s = reader.readNode(n, bytes, &map); !s)
            return s;
        f.mapNodes_.emplace_back(n, std::move(bytes));
        seen.insert(n);
    }
    for (std::uint32_t n : seen)
        if (!f.used_[n])
            return Status::failure("the B-tree's map marks its own " + nodeName(n) + " free");
    const auto freeBits = static_cast<std::uint32_t>(std::count(f.used_.begin(), f.used_.end(), false));
    if (freeBits != f.header_.freeNodes.get())
        return Status::failure("the B-tree's map has " + std::to_string(freeBits) + " free nodes, its header says " +
                               std::to_string(f.header_.freeNodes.get()) + ": repair the volume first");

    // Every node the tree uses must be marked used, or an insert could
    // overwrite it. The index levels name every node below them.
    if (f.header_.treeDepth.get() > 0) {
        std::vector<std::uint32_t> level = {f.header_.rootNode.get()};
        for (int height = f.header_.treeDepth.get(); height >= 1; --height) {
            std::vector<std::uint32_t> below;
            for (std::uint32_t n : level) {
                if (n == 0 || n >= total)
                    return Status::failure("the B-tree points at node " + std::to_string(n) + ", outside the tree");
                if (!seen.insert(n).second)
                    return Status::failure(nodeName(n) + " is reached twice");
                if (!f.used_[n])
                    return Status::failure("the B-tree's map marks " + nodeName(n) +
                                           " free though the tree uses it: repair the volume first");
                if (height == 1)
                    continue;
                Node node;
                if (Status s = f.readNode(n, &node); !s)
                    return s;
                if (node.kind != kBTIndexNode || node.height != height)
                    return Status::failure(nodeName(n) + " is not an index node of height " + std::to_string(height));
                for (const auto& rec : node.records) {
                    KeyedRecord parts;
                    if (Status s = splitRecord(rec, f.bigKeys(), &parts); !s || parts.data.size() < 4)
                        return Status::failure(nodeName(n) + " holds an index record without a child");
                    below.push_back(load32(parts.data, 0));
                }
            }
            level = std::move(below);
        }
    }
    f.committedHeader_ = f.header_;
    f.committedUsed_ = f.used_;
    *out = std::move(f);
    return Status::success();
}

Status BTreeFile::readNode(std::uint32_t number, Node* out) const
{
    if (number == 0 || number >= header_.totalNodes.get())
        return Status::failure(nodeName(number) + " lies outside the tree");
    std::vector<std::byte> bytes(nodeSize_);
    if (Status s = fork_.read(*device_, std::uint64_t(number) * nodeSize_, bytes); !s)
        return Status::failure(nodeName(number) + ": " + s.message());
    BTreeNode view;
    if (Status s = BTreeNode::parse(bytes, &view); !s)
        return Status::failure(nodeName(number) + ": " + s.message());
    Node node;
    node.kind = view.kind();
    node.height = view.height();
    node.fLink = view.fLink();
    node.bLink = view.bLink();
    for (std::uint16_t i = 0; i < view.numRecords(); ++i) {
        const auto rec = view.record(i);
        node.records.emplace_back(rec.begin(), rec.end());
    }
    *out = std::move(node);
    return Status::success();
}

Status BTreeFile::load(std::uint32_t number, std::int8_t kind, std::uint8_t height, Node** out)
{
    auto it = nodes_.find(number);
    if (it == nodes_.end()) {
        if (number < used_.size() && !used_[number])
            return Status::failure("the tree points at " + nodeName(number) + ", which its map marks free");
        Node node;
        if (Status s = readNode(number, &node); !s)
            return s;
        it = nodes_.emplace(number, std::move(node)).first;
    }
    if (it->second.kind != kind || it->second.height != height)
        return Status::failure(nodeName(number) + " has kind " + std::to_string(it->second.kind) + " and height " +
                               std::to_string(it->second.height) + " where kind " + std::to_string(kind) +
                               " and height " + std::to_string(height) + " belong");
    *out = &it->second;
    return Status::success();
}

BTreeFile::Node& BTreeFile::modify(std::uint32_t number)
{
    auto it = nodes_.find(number);
    if (undo_ && !undo_->nodes.count(number))
        undo_->nodes[number] = it == nodes_.end() ? std::nullopt : std::optional<Node>(it->second);
    dirty_.insert(number);
    return nodes_[number];
}

Status BTreeFile::allocate(std::uint32_t* number)
{
    const std::uint32_t total = header_.totalNodes;
    for (std::uint32_t i = 0; i + 1 < total; ++i) {
        const std::uint32_t n = 1 + (rover_ - 1 + i) % (total - 1);
        // A node freed since the last commit may still be read through the
        // tree on disk until the commit is done: it is not reused before.
        if (used_[n] || freed_.count(n))
            continue;
        used_[n] = true;
        header_.freeNodes = header_.freeNodes.get() - 1;
        headerChanged_ = true;
        fresh_.insert(n);
        rover_ = n;
        *number = n;
        return Status::success();
    }
    return Status::failure("the B-tree file has no free node left");
}

void BTreeFile::release(std::uint32_t number)
{
    modify(number); // kept for undo
    nodes_.erase(number);
    dirty_.erase(number);
    used_[number] = false;
    header_.freeNodes = header_.freeNodes.get() + 1;
    headerChanged_ = true;
    if (!fresh_.erase(number))
        freed_.insert(number);
}

Status BTreeFile::keyOf(std::span<const std::byte> record, std::span<const std::byte>* key) const
{
    KeyedRecord parts;
    if (Status s = splitRecord(record, bigKeys(), &parts); !s)
        return s;
    *key = parts.key;
    return Status::success();
}

Status BTreeFile::compare(std::span<const std::byte> a, std::span<const std::byte> b, int* order) const
{
    if (!order_)
        return Status::failure("the B-tree has no key order");
    return order_(a, b, order);
}

Status BTreeFile::position(const Node& node, std::span<const std::byte> key, std::size_t* at, bool* equal) const
{
    // The first record whose key is not before key.
    std::size_t lo = 0, hi = node.records.size();
    int last = 1;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        std::span<const std::byte> k;
        if (Status s = keyOf(node.records[mid], &k); !s)
            return s;
        int c = 0;
        if (Status s = compare(k, key, &c); !s)
            return s;
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
            last = c;
        }
    }
    *at = lo;
    *equal = lo < node.records.size() && last == 0;
    return Status::success();
}

Status BTreeFile::descend(std::span<const std::byte> key, std::vector<Step>* path)
{
    path->clear();
    std::uint32_t number = header_.rootNode;
    for (int height = header_.treeDepth.get(); height >= 1; --height) {
        Node* node = nullptr;
        if (Status s = load(number, height == 1 ? kBTLeafNode : kBTIndexNode, static_cast<std::uint8_t>(height), &node);
            !s)
            return s;
        if (node->records.empty())
            return Status::failure(nodeName(number) + " holds no records");
        if (height == 1) {
            path->push_back({number, 0});
            return Status::success();
        }
        // The last record whose key is not after key; the first when all are.
        std::size_t at = 0;
        bool equal = false;
        if (Status s = position(*node, key, &at, &equal); !s)
            return s;
        const std::size_t index = equal ? at : (at == 0 ? 0 : at - 1);
        KeyedRecord parts;
        if (Status s = splitRecord(node->records[index], bigKeys(), &parts); !s || parts.data.size() < 4)
            return Status::failure(nodeName(number) + " holds an index record without a child");
        path->push_back({number, index});
        number = load32(parts.data, 0);
    }
    return Status::failure("the B-tree is empty");
}

std::size_t BTreeFile::usedBytes(const Node& node) const
{
    std::size_t used = sizeof(BTNodeDescriptor) + 2;
    for (const auto& r : node.records)
        used += BTreeNodeBuilder::cost(r.size());
    return used;
}

bool BTreeFile::fits(const Node& node) const { return usedBytes(node) <= nodeSize_; }

Status BTreeFile::indexRecord(const Node& child, std::uint32_t number, std::vector<std::byte>* out) const
{
    std::span<const std::byte> key;
    if (Status s = keyOf(child.records.front(), &key); !s)
        return s;
    *out = indexKeyFor(key, bigKeys(), (header_.attributes.get() & kBTVariableIndexKeysMask) != 0,
                       header_.maxKeyLength);
    const std::size_t at = out->size();
    out->resize(at + 4);
    store32(*out, at, number);
    return Status::success();
}

Status BTreeFile::split(std::uint32_t number, std::vector<Piece>* pieces)
{
    Node& left = nodes_.at(number);
    const std::size_t n = left.records.size();
    // The split point that shares the bytes most evenly with both halves fitting.
    std::size_t total = 0;
    for (const auto& r : left.records)
        total += BTreeNodeBuilder::cost(r.size());
    const std::size_t room = nodeSize_ - sizeof(BTNodeDescriptor) - 2;
    std::size_t best = 0, bestGap = SIZE_MAX, before = 0;
    for (std::size_t k = 1; k < n; ++k) {
        before += BTreeNodeBuilder::cost(left.records[k - 1].size());
        const std::size_t after = total - before;
        if (before > room || after > room)
            continue;
        const std::size_t gap = before > after ? before - after : after - before;
        if (gap < bestGap) {
            bestGap = gap;
            best = k;
        }
    }
    if (best == 0)
        return Status::failure(nodeName(number) + " cannot be split into two nodes that fit");

    std::uint32_t m = 0;
    if (Status s = allocate(&m); !s)
        return s;
    const std::uint32_t next = left.fLink;
    if (next != 0) {
        Node* after = nullptr;
        if (Status s = load(next, left.kind, left.height, &after); !s)
            return s;
        modify(next).bLink = m;
    }
    Node& right = modify(m);
    right.kind = left.kind;
    right.height = left.height;
    right.fLink = next;
    right.bLink = number;
    right.records.assign(std::make_move_iterator(left.records.begin() + std::ptrdiff_t(best)),
                         std::make_move_iterator(left.records.end()));
    left.records.resize(best);
    left.fLink = m;
    if (left.kind == kBTLeafNode && header_.lastLeafNode.get() == number) {
        header_.lastLeafNode = m;
        headerChanged_ = true;
    }
    pieces->resize(2);
    (*pieces)[0].node = number;
    (*pieces)[1].node = m;
    if (Status s = indexRecord(left, number, &(*pieces)[0].key); !s)
        return s;
    return indexRecord(right, m, &(*pieces)[1].key);
}

Status BTreeFile::unlink(std::uint32_t number)
{
    const Node node = nodes_.at(number);
    if (node.bLink != 0) {
        Node* prev = nullptr;
        if (Status s = load(node.bLink, node.kind, node.height, &prev); !s)
            return s;
        modify(node.bLink).fLink = node.fLink;
    }
    if (node.fLink != 0) {
        Node* next = nullptr;
        if (Status s = load(node.fLink, node.kind, node.height, &next); !s)
            return s;
        modify(node.fLink).bLink = node.bLink;
    }
    if (node.kind == kBTLeafNode) {
        if (header_.firstLeafNode.get() == number)
            header_.firstLeafNode = node.fLink;
        if (header_.lastLeafNode.get() == number)
            header_.lastLeafNode = node.bLink;
        headerChanged_ = true;
    }
    release(number);
    return Status::success();
}

Status BTreeFile::mergeChildren(std::uint32_t parent, std::size_t left)
{
    Node& p = nodes_.at(parent);
    if (left + 1 >= p.records.size())
        return Status::success();
    std::uint32_t children[2] {};
    for (int i = 0; i < 2; ++i) {
        KeyedRecord parts;
        if (Status s = splitRecord(p.records[left + i], bigKeys(), &parts); !s || parts.data.size() < 4)
            return Status::failure(nodeName(parent) + " holds an index record without a child");
        children[i] = load32(parts.data, 0);
    }
    const std::int8_t kind = p.height == 2 ? kBTLeafNode : kBTIndexNode;
    const auto height = static_cast<std::uint8_t>(p.height - 1);
    Node *a = nullptr, *b = nullptr;
    if (Status s = load(children[0], kind, height, &a); !s)
        return s;
    if (Status s = load(children[1], kind, height, &b); !s)
        return s;
    if (a->fLink != children[1] || b->bLink != children[0])
        return Status::success(); // not neighbours in their level: left as they are
    if (usedBytes(*a) + usedBytes(*b) - sizeof(BTNodeDescriptor) - 2 > nodeSize_)
        return Status::success();
    std::vector<std::vector<std::byte>> moved = b->records;
    Node& into = modify(children[0]);
    into.records.insert(into.records.end(), std::make_move_iterator(moved.begin()),
                        std::make_move_iterator(moved.end()));
    if (Status s = unlink(children[1]); !s)
        return s;
    Node& q = modify(parent);
    q.records.erase(q.records.begin() + std::ptrdiff_t(left + 1));
    return Status::success();
}

Status BTreeFile::settle(std::vector<Step> path)
{
    for (std::size_t L = path.size(); L-- > 0;) {
        const std::uint32_t number = path[L].node;
        std::vector<Piece> pieces;
        bool small = false;
        {
            Node& node = nodes_.at(number);
            if (node.records.empty()) {
                if (Status s = unlink(number); !s)
                    return s;
            } else if (!fits(node)) {
                if (Status s = split(number, &pieces); !s)
                    return s;
            } else {
                pieces.resize(1);
                pieces[0].node = number;
                if (Status s = indexRecord(node, number, &pieces[0].key); !s)
                    return s;
                small = usedBytes(node) < nodeSize_ / 2;
            }
        }

        if (L == 0) {
            const std::uint8_t height = static_cast<std::uint8_t>(header_.treeDepth.get());
            if (pieces.empty()) {
                header_.rootNode = 0;
                header_.treeDepth = 0;
                header_.firstLeafNode = 0;
                header_.lastLeafNode = 0;
            } else if (pieces.size() == 2) {
                std::uint32_t root = 0;
                if (Status s = allocate(&root); !s)
                    return s;
                Node& r = modify(root);
                r = Node {kBTIndexNode, static_cast<std::uint8_t>(height + 1), 0, 0, {}};
                for (Piece& piece : pieces)
                    r.records.push_back(std::move(piece.key));
                header_.rootNode = root;
                header_.treeDepth = static_cast<std::uint16_t>(height + 1);
            }
            // A root index node with one child gives way to that child.
            while (header_.treeDepth.get() > 1) {
                Node* root = nullptr;
                const std::uint32_t rootNumber = header_.rootNode;
                if (Status s = load(rootNumber, kBTIndexNode, static_cast<std::uint8_t>(header_.treeDepth.get()), &root);
                    !s)
                    return s;
                if (root->records.size() != 1)
                    break;
                KeyedRecord parts;
                if (Status s = splitRecord(root->records[0], bigKeys(), &parts); !s || parts.data.size() < 4)
                    return Status::failure(nodeName(rootNumber) + " holds an index record without a child");
                const std::uint32_t child = load32(parts.data, 0);
                if (Status s = unlink(rootNumber); !s)
                    return s;
                header_.rootNode = child;
                header_.treeDepth = static_cast<std::uint16_t>(header_.treeDepth.get() - 1);
            }
            headerChanged_ = true;
            return Status::success();
        }

        const Step up = path[L - 1];
        Node& parent = nodes_.at(up.node);
        const bool same = pieces.size() == 1 && parent.records[up.index] == pieces[0].key;
        if (!same) {
            Node& p = modify(up.node);
            p.records.erase(p.records.begin() + std::ptrdiff_t(up.index));
            for (std::size_t i = 0; i < pieces.size(); ++i)
                p.records.insert(p.records.begin() + std::ptrdiff_t(up.index + i), std::move(pieces[i].key));
        }
        bool merged = false;
        if (small) {
            const std::size_t before = nodes_.at(up.node).records.size();
            if (up.index > 0)
                if (Status s = mergeChildren(up.node, up.index - 1); !s)
                    return s;
            if (nodes_.at(up.node).records.size() == before)
                if (Status s = mergeChildren(up.node, up.index); !s)
                    return s;
            merged = nodes_.at(up.node).records.size() != before;
        }
        if (same && !merged)
            return Status::success(); // nothing above changes
    }
    return Status::success();
}

void BTreeFile::begin()
{
    undo_ = Undo {{}, header_, used_, dirty_, fresh_, freed_, headerChanged_};
}

Status BTreeFile::fail(Status status)
{
    if (undo_) {
        for (auto& [number, node] : undo_->nodes) {
            if (node)
                nodes_[number] = std::move(*node);
            else
                nodes_.erase(number);
        }
        header_ = undo_->header;
        used_ = std::move(undo_->used);
        dirty_ = std::move(undo_->dirty);
        fresh_ = std::move(undo_->fresh);
        freed_ = std::move(undo_->freed);
        headerChanged_ = undo_->headerChanged;
        undo_.reset();
    }
    return status;
}

Status BTreeFile::find(std::span<const std::byte> key, std::vector<std::byte>* record, bool* found)
{
    *found = false;
    if (header_.treeDepth.get() == 0)
        return Status::success();
    std::vector<Step> path;
    if (Status s = descend(key, &path); !s)
        return s;
    const Node& leaf = nodes_.at(path.back().node);
    std::size_t at = 0;
    bool equal = false;
    if (Status s = position(leaf, key, &at, &equal); !s)
        return s;
    if (equal) {
        *found = true;
        if (record)
            *record = leaf.records[at];
    }
    return Status::success();
}

Status BTreeFile::insert(std::span<const std::byte> record)
{
    begin();
    std::span<const std::byte> key;
    if (Status s = keyOf(record, &key); !s)
        return fail(s);
    if (key.size() - (bigKeys() ? 2 : 1) > header_.maxKeyLength.get())
        return fail(Status::failure("B-tree key longer than the tree's maximum key length"));
    if (record.size() > maxRecordSize())
        return fail(Status::failure("B-tree record of " + std::to_string(record.size()) + " bytes is too large for " +
                                    std::to_string(nodeSize_) + "-byte nodes"));
    if (header_.treeDepth.get() == 0) {
        std::uint32_t n = 0;
        if (Status s = allocate(&n); !s)
            return fail(s);
        modify(n) = Node {kBTLeafNode, 1, 0, 0, {std::vector<std::byte>(record.begin(), record.end())}};
        header_.rootNode = n;
        header_.firstLeafNode = n;
        header_.lastLeafNode = n;
        header_.treeDepth = 1;
        header_.leafRecords = 1;
        headerChanged_ = true;
        undo_.reset();
        return Status::success();
    }
    return change(key, [&](Node& leaf, std::size_t at, bool equal) {
        if (equal)
            return Status::failure("the B-tree already holds a record with this key");
        leaf.records.insert(leaf.records.begin() + std::ptrdiff_t(at),
                            std::vector<std::byte>(record.begin(), record.end()));
        header_.leafRecords = header_.leafRecords.get() + 1;
        headerChanged_ = true;
        return Status::success();
    });
}

Status BTreeFile::change(std::span<const std::byte> key, const Edit& edit)
{
    if (header_.treeDepth.get() == 0)
        return fail(Status::failure("the B-tree holds no record with this key"));
    std::vector<Step> path;
    if (Status s = descend(key, &path); !s)
        return fail(s);
    Node& leaf = modify(path.back().node);
    std::size_t at = 0;
    bool equal = false;
    if (Status s = position(leaf, key, &at, &equal); !s)
        return fail(s);
    if (Status s = edit(leaf, at, equal); !s)
        return fail(s);
    if (Status s = settle(std::move(path)); !s)
        return fail(s);
    undo_.reset();
    return Status::success();
}

Status BTreeFile::replace(std::span<const std::byte> record)
{
    begin();
    std::span<const std::byte> key;
    if (Status s = keyOf(record, &key); !s)
        return fail(s);
    if (record.size() > maxRecordSize())
        return fail(Status::failure("B-tree record of " + std::to_string(record.size()) + " bytes is too large"));
    return change(key, [&](Node& leaf, std::size_t at, bool equal) {
        if (!equal)
            return Status::failure("the B-tree holds no record with this key");
        leaf.records[at].assign(record.begin(), record.end());
        return Status::success();
    });
}

Status BTreeFile::remove(std::span<const std::byte> key)
{
    begin();
    return change(key, [&](Node& leaf, std::size_t at, bool equal) {
        if (!equal)
            return Status::failure("the B-tree holds no record with this key");
        leaf.records.erase(leaf.records.begin() + std::ptrdiff_t(at));
        header_.leafRecords = header_.leafRecords.get() - 1;
        headerChanged_ = true;
        return Status::success();
    });
}

Status BTreeFile::serialize(const Node& node, std::vector<std::byte>* out) const
{
    out->assign(nodeSize_, std::byte(0));
    BTreeNodeBuilder builder(*out, node.kind, node.height);
    for (const auto& r : node.records)
        if (!builder.append(r))
            return Status::failure("a changed B-tree node does not hold its records");
    builder.setLinks(node.fLink, node.bLink);
    BTreeNode check;
    return BTreeNode::parse(*out, &check);
}

Status BTreeFile::writeMap(std::vector<std::byte>* headerNode,
                           std::map<std::uint32_t, std::vector<std::byte>>* mapNodes) const
{
    std::size_t bit = 0;
    auto fill = [&](std::vector<std::byte>& node, std::size_t record) -> Status {
        BTreeNode view;
        if (Status s = BTreeNode::parse(node, &view); !s)
            return s;
        const auto rec = view.record(record);
        const std::size_t at = static_cast<std::size_t>(rec.data() - node.data());
        std::span<std::byte> bits(node.data() + at, rec.size());
        for (std::size_t i = 0; i < bits.size() * 8 && bit < used_.size(); ++i, ++bit)
            putBit(bits, i, used_[bit]);
        return Status::success();
    };
    if (Status s = fill(*headerNode, 2); !s)
        return s;
    for (const auto& [number, bytes] : mapNodes_) {
        if (bit >= used_.size())
            break;
        std::vector<std::byte> image = bytes;
        if (Status s = fill(image, 0); !s)
            return s;
        if (image != bytes)
            (*mapNodes)[number] = std::move(image);
    }
    return Status::success();
}

Status BTreeFile::commit()
{
    if (!changed())
        return Status::success();
    if (!device_->writable())
        return Status::failure("the device is open for reading only");
    // Everything is laid out before the first write.
    std::map<std::uint32_t, std::vector<std::byte>> images;
    for (std::uint32_t n : dirty_)
        if (Status s = serialize(nodes_.at(n), &images[n]); !s)
            return Status::failure(nodeName(n) + ": " + s.message());
    std::vector<std::byte> headerNode = headerNode_;
    storeStruct(std::span<std::byte>(headerNode), kBTHeaderRecordOffset, header_);
    std::map<std::uint32_t, std::vector<std::byte>> mapImages;
    if (Status s = writeMap(&headerNode, &mapImages); !s)
        return Status::failure("the B-tree header node: " + s.message());

    auto put = [&](std::uint32_t n, std::span<const std::byte> bytes) {
        return fork_.write(*device_, std::uint64_t(n) * nodeSize_, bytes);
    };
    for (const auto& [n, bytes] : images)
        if (fresh_.count(n))
            if (Status s = put(n, bytes); !s)
                return s;
    for (const auto& [n, bytes] : images)
        if (!fresh_.count(n))
            if (Status s = put(n, bytes); !s)
                return s;
    for (const auto& [n, bytes] : mapImages)
        if (Status s = put(n, bytes); !s)
            return s;
    if (Status s = put(0, headerNode); !s)
        return s;
    const std::vector<std::byte> zeros(nodeSize_, std::byte(0));
    for (std::uint32_t n : freed_)
        if (Status s = put(n, zeros); !s)
            return s;
    if (Status s = device_->flush(); !s)
        return s;

    headerNode_ = std::move(headerNode);
    for (auto& [number, bytes] : mapNodes_)
        if (auto it = mapImages.find(number); it != mapImages.end())
            bytes = std::move(it->second);
    committedHeader_ = header_;
    committedUsed_ = used_;
    dirty_.clear();
    fresh_.clear();
    freed_.clear();
    headerChanged_ = false;
    return Status::success();
}

void BTreeFile::discard()
{
    nodes_.clear();
    header_ = committedHeader_;
    used_ = committedUsed_;
    dirty_.clear();
    fresh_.clear();
    freed_.clear();
    headerChanged_ = false;
    undo_.reset();
}

} // namespace korvane::hfsplus
