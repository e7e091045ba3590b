#include "BTreeNode.h"

#include <algorithm>
#include <string>

namespace korvane::hfsplus {

namespace {

Status checkNodeSize(std::size_t size)
{
    if (size < kBTMinNodeSize || size > kBTMaxNodeSize || (size & (size - 1)) != 0)
        return Status::failure("B-tree node size " + std::to_string(size) + " is not a power of two from 512 to 32768");
    return Status::success();
}

} // namespace

Status BTreeNode::inspect(std::span<const std::byte> bytes, BTreeNode* out)
{
    if (Status s = checkNodeSize(bytes.size()); !s)
        return s;
    BTreeNode node;
    node.bytes_ = bytes;
    const auto d = loadStruct<BTNodeDescriptor>(bytes);
    node.fLink_ = d.fLink;
    node.bLink_ = d.bLink;
    node.kind_ = d.kind;
    node.height_ = d.height;
    node.count_ = d.numRecords;
    const std::size_t tableBytes = 2 * (std::size_t(node.count_) + 1);
    if (tableBytes <= bytes.size() - sizeof(BTNodeDescriptor)) {
        node.offsets_.resize(node.count_ + 1u);
        for (std::size_t i = 0; i <= node.count_; ++i)
            node.offsets_[i] = load16(bytes, bytes.size() - 2 * (i + 1));
        const std::size_t end = node.offsets_[node.count_];
        const std::size_t tableStart = bytes.size() - tableBytes;
        node.freeSpace_ = end >= sizeof(BTNodeDescriptor) && end <= tableStart ? tableStart - end : 0;
    }
    *out = std::move(node);
    return Status::success();
}

bool BTreeNode::sound(std::size_t index) const
{
    if (index + 1 >= offsets_.size())
        return false;
    const std::size_t tableStart = bytes_.size() - 2 * offsets_.size();
    const std::size_t start = offsets_[index];
    const std::size_t end = offsets_[index + 1];
    return start >= sizeof(BTNodeDescriptor) && end >= start && end <= tableStart;
}

std::vector<std::span<const std::byte>> BTreeNode::recordsByOffset() const
{
    std::vector<std::span<const std::byte>> out;
    if (offsets_.empty())
        return out;
    const std::size_t tableStart = bytes_.size() - 2 * offsets_.size();
    std::vector<std::uint16_t> cuts;
    for (std::uint16_t o : offsets_)
        if (o >= sizeof(BTNodeDescriptor) && o <= tableStart)
            cuts.push_back(o);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i)
        out.push_back(bytes_.subspan(cuts[i], std::size_t(cuts[i + 1] - cuts[i])));
    return out;
}

Status BTreeNode::parse(std::span<const std::byte> bytes, BTreeNode* out)
{
    if (Status s = checkNodeSize(bytes.size()); !s)
        return s;
    const std::size_t size = bytes.size();

    BTreeNode node;
    node.bytes_ = bytes;
    node.fLink_ = load32(bytes, 0);
    node.bLink_ = load32(bytes, 4);
    node.kind_ = static_cast<std::int8_t>(std::to_integer<int>(bytes[8]));
    node.height_ = std::to_integer<std::uint8_t>(bytes[9]);
    const std::size_t count = load16(bytes, 10);
    node.count_ = static_cast<std::uint16_t>(count);
    if (node.kind_ < kBTLeafNode || node.kind_ > kBTMapNode)
        return Status::failure("B-tree node of unknown kind " + std::to_string(node.kind_));

    // The offset table holds count + 1 u16 values at the end of the node.
    const std::size_t tableBytes = 2 * (count + 1);
    if (tableBytes > size - sizeof(BTNodeDescriptor))
        return Status::failure("B-tree node claims " + std::to_string(count) + " records, more than fit in " +
                               std::to_string(size) + " bytes");
    const std::size_t tableStart = size - tableBytes;

    node.offsets_.resize(count + 1);
    std::size_t previous = sizeof(BTNodeDescriptor);
    for (std::size_t i = 0; i <= count; ++i) {
        const std::uint16_t offset = load16(bytes, size - 2 * (i + 1));
        if (offset < previous || offset > tableStart)
            return Status::failure("B-tree record " + std::to_string(i) + " offset " + std::to_string(offset) +
                                   " lies outside the node or before the previous record");
        if (i > 0 && offset == previous)
            return Status::failure("B-tree record " + std::to_string(i - 1) + " is empty");
        if (i == 0 && offset != sizeof(BTNodeDescriptor))
            return Status::failure("B-tree first record does not follow the node descriptor");
        node.offsets_[i] = offset;
        previous = offset;
    }
    node.freeSpace_ = tableStart - node.offsets_[count];
    *out = std::move(node);
    return Status::success();
}

std::span<const std::byte> BTreeNode::record(std::size_t index) const
{
    if (!sound(index))
        return {};
    const std::size_t start = offsets_[index];
    const std::size_t end = offsets_[index + 1];
    return bytes_.subspan(start, end - start);
}

Status splitRecord(std::span<const std::byte> record, bool bigKeys, KeyedRecord* out)
{
    std::size_t keyBytes = 0;
    if (bigKeys) {
        if (record.size() < 2)
            return Status::failure("B-tree record too short for its key length");
        keyBytes = 2 + std::size_t(load16(record, 0));
    } else {
        if (record.empty())
            return Status::failure("B-tree record too short for its key length");
        keyBytes = 1 + std::to_integer<std::size_t>(record[0]);
    }
    if (keyBytes > record.size())
        return Status::failure("B-tree key of " + std::to_string(keyBytes) + " bytes is longer than its record of " +
                               std::to_string(record.size()));
    const std::size_t dataStart = keyBytes + (keyBytes & 1);
    out->key = record.first(keyBytes);
    out->data = dataStart <= record.size() ? record.subspan(dataStart) : std::span<const std::byte>();
    return Status::success();
}

std::vector<std::byte> indexKeyFor(std::span<const std::byte> keyBytes, bool bigKeys, bool variableIndexKeys,
                                   std::uint16_t maxKeyLength)
{
    std::vector<std::byte> key(keyBytes.begin(), keyBytes.end());
    if (!variableIndexKeys) {
        const std::size_t full = (bigKeys ? 2 : 1) + std::size_t(maxKeyLength);
        key.resize(std::max(full, key.size()), std::byte(0));
        if (bigKeys)
            store16(key, 0, maxKeyLength);
        else
            key[0] = std::byte(static_cast<std::uint8_t>(maxKeyLength));
    }
    if (key.size() & 1)
        key.push_back(std::byte(0));
    return key;
}

} // namespace korvane::hfsplus
