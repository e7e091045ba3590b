#include "BTreeWriter.h"

#include "BTreeNode.h"
#include "BTreeNodeBuilder.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace korvane::hfsplus {

std::uint32_t BTreeWriter::mapNodesFor(std::uint32_t totalNodes) const
{
    const std::uint64_t headerBits = std::uint64_t(headerMapRecordSize(spec_.nodeSize)) * 8;
    if (totalNodes <= headerBits)
        return 0;
    const std::uint64_t perNode = std::uint64_t(mapNodeRecordSize(spec_.nodeSize)) * 8;
    return static_cast<std::uint32_t>((totalNodes - headerBits + perNode - 1) / perNode);
}

Status BTreeWriter::pack(const std::vector<std::size_t>& sizes, std::size_t limit, Level* level) const
{
    const std::size_t room = limit - sizeof(BTNodeDescriptor) - 2; // the free-space offset slot
    std::size_t used = 0;
    for (std::uint32_t i = 0; i < sizes.size(); ++i) {
        const std::size_t cost = BTreeNodeBuilder::cost(sizes[i]);
        if (BTreeNodeBuilder::cost(sizes[i]) > spec_.nodeSize - sizeof(BTNodeDescriptor) - 2)
            return Status::failure("B-tree record of " + std::to_string(sizes[i]) + " bytes does not fit in a " +
                                   std::to_string(spec_.nodeSize) + "-byte node");
        if (level->firstRecord.empty() || used + cost > room) {
            level->firstRecord.push_back(i);
            level->recordCount.push_back(0);
            used = 0;
        }
        used += cost;
        ++level->recordCount.back();
    }
    return Status::success();
}

std::vector<std::byte> BTreeWriter::indexKey(std::span<const std::byte> record) const
{
    KeyedRecord parts;
    (void)splitRecord(record, spec_.bigKeys, &parts); // leaf records were checked by levels()
    return indexKeyFor(parts.key, spec_.bigKeys, spec_.variableIndexKeys, spec_.maxKeyLength);
}

Status BTreeWriter::levels(const std::vector<std::vector<std::byte>>& records, std::vector<Level>* out,
                           std::vector<std::vector<std::vector<std::byte>>>* indexKeys) const
{
    out->clear();
    indexKeys->clear();
    if (records.empty())
        return Status::success();
    std::vector<std::size_t> sizes;
    sizes.reserve(records.size());
    for (const auto& r : records) {
        KeyedRecord parts;
        if (Status s = splitRecord(r, spec_.bigKeys, &parts); !s)
            return s;
        if (parts.key.size() - (spec_.bigKeys ? 2 : 1) > spec_.maxKeyLength)
            return Status::failure("B-tree key longer than the tree's maximum key length");
        sizes.push_back(r.size());
    }
    const std::size_t leafLimit =
        spec_.leafFillBytes == 0 ? spec_.nodeSize : std::min<std::size_t>(spec_.leafFillBytes, spec_.nodeSize);
    Level leaves;
    if (Status s = pack(sizes, leafLimit, &leaves); !s)
        return s;
    out->push_back(std::move(leaves));

    // Each index level holds one record per node of the level below, keyed
    // by that node's first key; a key moves up unchanged from level to level.
    while (out->back().firstRecord.size() > 1) {
        std::vector<std::vector<std::byte>> next;
        std::vector<std::size_t> costs;
        for (std::uint32_t first : out->back().firstRecord) {
            next.push_back(indexKeys->empty() ? indexKey(records[first]) : indexKeys->back()[first]);
            costs.push_back(next.back().size() + 4);
        }
        Level level;
        if (Status s = pack(costs, spec_.nodeSize, &level); !s)
            return s;
        indexKeys->push_back(std::move(next));
        out->push_back(std::move(level));
    }
    return Status::success();
}

Status BTreeWriter::plan(const std::vector<std::vector<std::byte>>& records, BTreeShape* shape) const
{
    std::vector<Level> lv;
    std::vector<std::vector<std::vector<std::byte>>> keys;
    if (Status s = levels(records, &lv, &keys); !s)
        return s;
    BTreeShape out;
    out.depth = static_cast<std::uint16_t>(lv.size());
    if (!lv.empty())
        out.leafNodes = static_cast<std::uint32_t>(lv[0].firstRecord.size());
    for (std::size_t i = 1; i < lv.size(); ++i)
        out.indexNodes += static_cast<std::uint32_t>(lv[i].firstRecord.size());
    out.usedNodes = 1 + out.leafNodes + out.indexNodes;
    *shape = out;
    return Status::success();
}

Status BTreeWriter::totalNodesFor(const std::vector<std::vector<std::byte>>& records, std::uint32_t minimumNodes,
                                  std::uint32_t granularity, std::uint32_t* totalNodes) const
{
    BTreeShape shape;
    if (Status s = plan(records, &shape); !s)
        return s;
    if (granularity == 0)
        granularity = 1;
    std::uint64_t total = std::max<std::uint64_t>(minimumNodes, shape.usedNodes);
    for (;;) {
        total = (total + granularity - 1) / granularity * granularity;
        const std::uint64_t needed = std::uint64_t(shape.usedNodes) + mapNodesFor(static_cast<std::uint32_t>(total));
        if (needed <= total)
            break;
        total = needed;
    }
    if (total > 0xFFFFFFFFull)
        return Status::failure("B-tree too large");
    *totalNodes = static_cast<std::uint32_t>(total);
    return Status::success();
}

Status BTreeWriter::write(const std::vector<std::vector<std::byte>>& records, std::uint32_t totalNodes,
                          std::span<std::byte> file, BTreeShape* shapeOut) const
{
    const std::size_t ns = spec_.nodeSize;
    if (file.size() != std::size_t(totalNodes) * ns)
        return Status::failure("B-tree file size does not match its node count");
    std::vector<Level> lv;
    std::vector<std::vector<std::vector<std::byte>>> keys;
    if (Status s = levels(records, &lv, &keys); !s)
        return s;

    BTreeShape shape;
    shape.totalNodes = totalNodes;
    shape.depth = static_cast<std::uint16_t>(lv.size());
    std::uint32_t next = 1;
    std::vector<std::uint32_t> levelStart(lv.size());
    for (std::size_t i = 0; i < lv.size(); ++i) {
        levelStart[i] = next;
        next += static_cast<std::uint32_t>(lv[i].firstRecord.size());
    }
    shape.leafNodes = lv.empty() ? 0 : static_cast<std::uint32_t>(lv[0].firstRecord.size());
    shape.indexNodes = next - 1 - shape.leafNodes;
    shape.mapNodes = mapNodesFor(totalNodes);
    const std::uint32_t firstMap = next;
    next += shape.mapNodes;
    shape.usedNodes = next;
    if (shape.usedNodes > totalNodes)
        return Status::failure("B-tree needs " + std::to_string(shape.usedNodes) + " nodes but its file holds " +
                               std::to_string(totalNodes));
    shape.rootNode = lv.empty() ? 0 : levelStart.back();

    std::fill(file.begin(), file.end(), std::byte(0));
    auto nodeAt = [&](std::uint32_t n) { return file.subspan(std::size_t(n) * ns, ns); };

    for (std::size_t L = 0; L < lv.size(); ++L) {
        const Level& level = lv[L];
        const std::uint32_t count = static_cast<std::uint32_t>(level.firstRecord.size());
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t number = levelStart[L] + k;
            BTreeNodeBuilder node(nodeAt(number), L == 0 ? kBTLeafNode : kBTIndexNode,
                                  static_cast<std::uint8_t>(L + 1));
            node.setLinks(k + 1 < count ? number + 1 : 0, k > 0 ? number - 1 : 0);
            for (std::uint32_t r = 0; r < level.recordCount[k]; ++r) {
                const std::uint32_t index = level.firstRecord[k] + r;
                bool ok = false;
                if (L == 0) {
                    ok = node.append(records[index]);
                } else {
                    std::byte child[4];
                    store32(child, 0, levelStart[L - 1] + index);
                    ok = node.append(keys[L - 1][index], child);
                }
                if (!ok)
                    return Status::failure("B-tree record does not fit where it was planned");
            }
        }
    }

    // Header node: header record, user data record, map record.
    std::vector<std::byte> header(sizeof(BTHeaderRec));
    BTHeaderRec h {};
    h.treeDepth = shape.depth;
    h.rootNode = shape.rootNode;
    h.leafRecords = static_cast<std::uint32_t>(records.size());
    h.firstLeafNode = lv.empty() ? 0 : levelStart[0];
    h.lastLeafNode = lv.empty() ? 0 : levelStart[0] + shape.leafNodes - 1;
    h.nodeSize = static_cast<std::uint16_t>(ns);
    h.maxKeyLength = spec_.maxKeyLength;
    h.totalNodes = totalNodes;
    h.freeNodes = totalNodes - shape.usedNodes;
    h.clumpSize = spec_.clumpSize;
    h.btreeType = spec_.btreeType;
    h.keyCompareType = spec_.keyCompareType;
    std::uint32_t attributes = 0;
    if (spec_.bigKeys)
        attributes |= kBTBigKeysMask;
    if (spec_.variableIndexKeys)
        attributes |= kBTVariableIndexKeysMask;
    h.attributes = attributes;
    storeStruct(header, 0, h);

    // One bit per node, most significant first; the used nodes are 0..usedNodes-1.
    std::vector<std::byte> bits((std::size_t(totalNodes) + 7) / 8 + ns, std::byte(0));
    for (std::uint32_t n = 0; n < shape.usedNodes; ++n)
        bits[n / 8] |= std::byte(0x80 >> (n % 8));

    const std::size_t headerMap = headerMapRecordSize(ns);
    std::vector<std::byte> userData(kBTUserDataRecordSize);
    BTreeNodeBuilder head(nodeAt(0), kBTHeaderNode, 0);
    head.setLinks(shape.mapNodes ? firstMap : 0, 0);
    if (!head.append(header) || !head.append(userData) ||
        !head.append(std::span<const std::byte>(bits.data(), headerMap)))
        return Status::failure("B-tree header node layout failed");

    std::size_t bitOffset = headerMap;
    const std::size_t perMap = mapNodeRecordSize(ns);
    for (std::uint32_t m = 0; m < shape.mapNodes; ++m) {
        const std::uint32_t number = firstMap + m;
        BTreeNodeBuilder node(nodeAt(number), kBTMapNode, 0);
        node.setLinks(m + 1 < shape.mapNodes ? number + 1 : 0, 0);
        std::vector<std::byte> chunk(perMap, std::byte(0));
        for (std::size_t i = 0; i < perMap && bitOffset + i < bits.size(); ++i)
            chunk[i] = bits[bitOffset + i];
        bitOffset += perMap;
        if (!node.append(chunk))
            return Status::failure("B-tree map node layout failed");
    }
    if (shapeOut)
        *shapeOut = shape;
    return Status::success();
}

} // namespace korvane::hfsplus
