#include "BTreeNodeBuilder.h"

#include <algorithm>
#include <cstring>

namespace korvane::hfsplus {

BTreeNodeBuilder::BTreeNodeBuilder(std::span<std::byte> node, std::int8_t kind, std::uint8_t height)
    : node_(node)
{
    std::fill(node_.begin(), node_.end(), std::byte(0));
    node_[8] = std::byte(static_cast<std::uint8_t>(kind));
    node_[9] = std::byte(height);
    writeFreeOffset();
}

bool BTreeNodeBuilder::fits(std::size_t recordSize) const
{
    const std::size_t table = 2 * (std::size_t(count_) + 1); // offsets in use, free-space slot included
    return used_ + cost(recordSize) + table <= node_.size();
}

bool BTreeNodeBuilder::append(std::span<const std::byte> record) { return append(record, {}); }

bool BTreeNodeBuilder::append(std::span<const std::byte> first, std::span<const std::byte> second)
{
    const std::size_t size = first.size() + second.size();
    if (size == 0 || !fits(size))
        return false;
    store16(node_, node_.size() - 2 * (std::size_t(count_) + 1), static_cast<std::uint16_t>(used_));
    std::memcpy(node_.data() + used_, first.data(), first.size());
    if (!second.empty())
        std::memcpy(node_.data() + used_ + first.size(), second.data(), second.size());
    used_ += (size + 1) & ~std::size_t(1);
    ++count_;
    store16(node_, 10, count_);
    writeFreeOffset();
    return true;
}

void BTreeNodeBuilder::setLinks(std::uint32_t fLink, std::uint32_t bLink)
{
    store32(node_, 0, fLink);
    store32(node_, 4, bLink);
}

void BTreeNodeBuilder::writeFreeOffset()
{
    store16(node_, node_.size() - 2 * (std::size_t(count_) + 1), static_cast<std::uint16_t>(used_));
}

} // namespace korvane::hfsplus
