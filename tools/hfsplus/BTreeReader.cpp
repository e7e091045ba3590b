#include "BTreeReader.h"

#include <string>

namespace korvane::hfsplus {

namespace {

constexpr std::uint16_t kMaxTreeDepth = 16;

} // namespace

Status BTreeReader::parseHeader(std::span<const std::byte> node, std::uint64_t fileBytes, BTHeaderRec* out)
{
    BTreeNode view;
    if (Status s = BTreeNode::parse(node, &view); !s)
        return Status::failure("B-tree header node: " + s.message());
    if (view.kind() != kBTHeaderNode)
        return Status::failure("B-tree node 0 is not a header node");
    if (view.numRecords() < 3)
        return Status::failure("B-tree header node holds fewer than three records");
    const auto rec = view.record(0);
    if (rec.size() < sizeof(BTHeaderRec))
        return Status::failure("B-tree header record too short");
    BTHeaderRec h = loadStruct<BTHeaderRec>(rec);
    const std::uint32_t nodeSize = h.nodeSize;
    if (nodeSize != node.size())
        return Status::failure("B-tree header gives node size " + std::to_string(nodeSize) + ", read as " +
                               std::to_string(node.size()));
    const std::uint64_t total = h.totalNodes;
    if (total == 0 || total * nodeSize > fileBytes)
        return Status::failure("B-tree claims " + std::to_string(total) + " nodes, more than its file holds");
    if (h.freeNodes.get() >= total)
        return Status::failure("B-tree claims more free nodes than nodes");
    if (h.treeDepth.get() > kMaxTreeDepth)
        return Status::failure("B-tree depth " + std::to_string(h.treeDepth.get()) + " is absurd");
    for (std::uint32_t n : {h.rootNode.get(), h.firstLeafNode.get(), h.lastLeafNode.get()})
        if (n >= total)
            return Status::failure("B-tree header names node " + std::to_string(n) + " past its " +
                                   std::to_string(total) + " nodes");
    if ((h.treeDepth.get() == 0) != (h.rootNode.get() == 0))
        return Status::failure("B-tree depth and root node disagree");
    *out = h;
    return Status::success();
}

Status BTreeReader::open(device::Device& device, ForkMap fork, BTreeReader* out)
{
    // The node size is in the header record, which the first 512 bytes hold.
    std::vector<std::byte> first(kBTMinNodeSize);
    if (Status s = fork.read(device, 0, first); !s)
        return Status::failure("B-tree header node: " + s.message());
    const std::uint32_t nodeSize = load16(first, kBTHeaderRecordOffset + 18);
    if (nodeSize < kBTMinNodeSize || nodeSize > kBTMaxNodeSize || (nodeSize & (nodeSize - 1)) != 0)
        return Status::failure("B-tree node size " + std::to_string(nodeSize) + " is not a power of two from 512 to 32768");
    std::vector<std::byte> node(nodeSize);
    if (Status s = fork.read(device, 0, node); !s)
        return Status::failure("B-tree header node: " + s.message());
    BTreeReader r;
    const std::uint64_t fileBytes = std::min(fork.logicalSize(), fork.allocatedBytes());
    if (Status s = parseHeader(node, fileBytes, &r.header_); !s)
        return s;
    r.device_ = &device;
    r.fork_ = std::move(fork);
    r.nodeSize_ = nodeSize;
    r.totalNodes_ = r.header_.totalNodes;
    *out = std::move(r);
    return Status::success();
}

Status BTreeReader::readNode(std::uint32_t number, std::vector<std::byte>& buffer, BTreeNode* node) const
{
    if (!device_)
        return Status::failure("B-tree not open");
    if (number >= totalNodes_)
        return Status::failure("B-tree node " + std::to_string(number) + " lies past the tree's " +
                               std::to_string(totalNodes_) + " nodes");
    buffer.resize(nodeSize_);
    if (Status s = fork_.read(*device_, std::uint64_t(number) * nodeSize_, buffer); !s)
        return Status::failure("B-tree node " + std::to_string(number) + ": " + s.message());
    if (Status s = BTreeNode::parse(buffer, node); !s)
        return Status::failure("B-tree node " + std::to_string(number) + ": " + s.message());
    return Status::success();
}

Status BTreeReader::writeNode(std::uint32_t number, std::span<const std::byte> bytes) const
{
    if (!device_)
        return Status::failure("B-tree not open");
    if (number >= totalNodes_ || bytes.size() != nodeSize_)
        return Status::failure("B-tree node " + std::to_string(number) + " cannot be written there");
    BTreeNode check;
    if (Status s = BTreeNode::parse(bytes, &check); !s)
        return Status::failure("refusing to write a damaged B-tree node: " + s.message());
    return fork_.write(*device_, std::uint64_t(number) * nodeSize_, bytes);
}

Status BTreeReader::readMap(std::vector<bool>* used, std::vector<std::uint32_t>* mapNodes) const
{
    used->assign(totalNodes_, true);
    mapNodes->clear();
    std::size_t covered = 0;
    auto take = [&](std::span<const std::byte> bits) {
        for (std::size_t i = 0; i < bits.size() * 8 && covered < totalNodes_; ++i, ++covered)
            (*used)[covered] = (std::to_integer<unsigned>(bits[i / 8]) & (0x80u >> (i % 8))) != 0;
    };
    std::vector<std::byte> buffer;
    BTreeNode node;
    if (Status s = readNode(0, buffer, &node); !s)
        return s;
    take(node.record(2));
    std::vector<bool> seen(totalNodes_, false);
    for (std::uint32_t next = node.fLink(); next != 0;) {
        if (next >= totalNodes_ || seen[next])
            return Status::failure("the B-tree's map node chain loops or leaves the tree at node " + std::to_string(next));
        seen[next] = true;
        BTreeNode map;
        if (Status s = readNode(next, buffer, &map); !s)
            return s;
        if (map.kind() != kBTMapNode || map.numRecords() < 1)
            return Status::failure("B-tree node " + std::to_string(next) + " in the map chain is not a map node");
        take(map.record(0));
        mapNodes->push_back(next);
        next = map.fLink();
    }
    return Status::success();
}

Status BTreeReader::forEachLeafRecord(const Visitor& visit) const
{
    if (header_.treeDepth.get() == 0)
        return Status::success();
    std::vector<bool> seen(totalNodes_, false);
    std::vector<std::byte> buffer;
    std::uint32_t number = header_.firstLeafNode;
    std::uint32_t previous = 0;
    const bool big = bigKeys();
    while (number != 0) {
        if (number >= totalNodes_)
            return Status::failure("B-tree leaf link to node " + std::to_string(number) + " lies past the tree");
        if (seen[number])
            return Status::failure("B-tree leaf chain loops back to node " + std::to_string(number));
        seen[number] = true;
        BTreeNode node;
        if (Status s = readNode(number, buffer, &node); !s)
            return s;
        if (node.kind() != kBTLeafNode || node.height() != 1)
            return Status::failure("B-tree node " + std::to_string(number) + " in the leaf chain is not a leaf node");
        if (node.bLink() != previous)
            return Status::failure("B-tree node " + std::to_string(number) + " links back to " +
                                   std::to_string(node.bLink()) + ", not " + std::to_string(previous));
        for (std::uint16_t i = 0; i < node.numRecords(); ++i) {
            KeyedRecord rec;
            if (Status s = splitRecord(node.record(i), big, &rec); !s)
                return Status::failure("B-tree node " + std::to_string(number) + " record " + std::to_string(i) + ": " +
                                       s.message());
            if (!visit(rec, number, i))
                return Status::success();
        }
        previous = number;
        number = node.fLink();
    }
    if (previous != header_.lastLeafNode.get())
        return Status::failure("B-tree leaf chain ends at node " + std::to_string(previous) + ", not at the last leaf " +
                               std::to_string(header_.lastLeafNode.get()));
    return Status::success();
}

Status BTreeReader::verify(BTreeCounts* counts) const
{
    BTreeCounts c;
    c.depth = header_.treeDepth;
    if (c.depth == 0) {
        if (header_.leafRecords.get() != 0)
            return Status::failure("empty B-tree claims leaf records");
        *counts = c;
        return Status::success();
    }
    std::vector<bool> seen(totalNodes_, false);
    std::vector<std::byte> buffer;
    const bool big = bigKeys();
    // One level at a time, left to right.
    std::vector<std::uint32_t> level = {header_.rootNode};
    for (int height = c.depth; height >= 1; --height) {
        std::vector<std::uint32_t> next;
        for (std::uint32_t number : level) {
            if (number == 0 || number >= totalNodes_)
                return Status::failure("B-tree index points at node " + std::to_string(number) + ", outside the tree");
            if (seen[number])
                return Status::failure("B-tree node " + std::to_string(number) + " is reached twice");
            seen[number] = true;
            BTreeNode node;
            if (Status s = readNode(number, buffer, &node); !s)
                return s;
            const std::int8_t kind = height == 1 ? kBTLeafNode : kBTIndexNode;
            if (node.kind() != kind || node.height() != height)
                return Status::failure("B-tree node " + std::to_string(number) + " has kind " +
                                       std::to_string(node.kind()) + " and height " + std::to_string(node.height()) +
                                       " where kind " + std::to_string(kind) + " and height " + std::to_string(height) +
                                       " belong");
            if (node.numRecords() == 0)
                return Status::failure("B-tree node " + std::to_string(number) + " holds no records");
            if (height == 1) {
                ++c.leafNodes;
                c.leafRecords += node.numRecords();
                continue;
            }
            ++c.indexNodes;
            for (std::uint16_t i = 0; i < node.numRecords(); ++i) {
                KeyedRecord rec;
                if (Status s = splitRecord(node.record(i), big, &rec); !s)
                    return Status::failure("B-tree node " + std::to_string(number) + ": " + s.message());
                if (rec.data.size() < 4)
                    return Status::failure("B-tree index record without a child pointer in node " + std::to_string(number));
                next.push_back(load32(rec.data, 0));
            }
        }
        level = std::move(next);
    }
    if (c.leafRecords != header_.leafRecords.get())
        return Status::failure("B-tree holds " + std::to_string(c.leafRecords) + " leaf records, its header says " +
                               std::to_string(header_.leafRecords.get()));
    *counts = c;
    return Status::success();
}

} // namespace korvane::hfsplus
