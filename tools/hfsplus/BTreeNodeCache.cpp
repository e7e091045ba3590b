#include "BTreeNodeCache.h"

#include <algorithm>
#include <array>
#include <string>

namespace korvane::hfsplus {

namespace {

std::string nodeName(std::uint32_t number) { return "B-tree node " + std::to_string(number); }

} // namespace

BTreeNodeCache::BTreeNodeCache(device::Device& device, ForkMap fork, std::uint32_t nodeSize, std::uint32_t nodeCount)
    : device_(&device)
    , fork_(std::move(fork))
    , nodeSize_(nodeSize)
    , nodeCount_(nodeCount)
{
}

Status BTreeNodeCache::readHeader(device::Device& device, const ForkMap& fork, BTHeaderRec* out)
{
    std::vector<std::byte> first(kBTMinNodeSize);
    static_assert(kBTHeaderRecordOffset + sizeof(BTHeaderRec) <= kBTMinNodeSize);
    if (Status s = fork.read(device, 0, first); !s)
        return Status::failure("B-tree header node: " + s.message());
    *out = loadStruct<BTHeaderRec>(first, kBTHeaderRecordOffset);
    return Status::success();
}

void BTreeNodeCache::setFork(ForkMap fork)
{
    fork_ = std::move(fork);
    scratchValid_ = false;
}

Status BTreeNodeCache::readInto(std::uint32_t number, std::vector<std::byte>& buffer) const
{
    if (!device_)
        return Status::failure("B-tree not open");
    if (number >= nodeCount_)
        return Status::failure(nodeName(number) + " lies past the tree's " + std::to_string(nodeCount_) + " nodes");
    buffer.resize(nodeSize_);
    if (Status s = fork_.read(*device_, std::uint64_t(number) * nodeSize_, buffer); !s)
        return Status::failure(nodeName(number) + ": " + s.message());
    return Status::success();
}

Status BTreeNodeCache::read(std::uint32_t number, std::span<const std::byte>* bytes)
{
    if (auto it = kept_.find(number); it != kept_.end()) {
        *bytes = it->second.bytes;
        return Status::success();
    }
    scratchValid_ = false;
    if (Status s = readInto(number, scratch_); !s)
        return s;
    scratchNode_ = number;
    scratchValid_ = true;
    *bytes = scratch_;
    return Status::success();
}

Status BTreeNodeCache::inspect(std::uint32_t number, BTreeNode* out)
{
    std::span<const std::byte> bytes;
    if (Status s = read(number, &bytes); !s)
        return s;
    if (Status s = BTreeNode::inspect(bytes, out); !s)
        return Status::failure(nodeName(number) + ": " + s.message());
    return Status::success();
}

std::vector<std::byte> BTreeNodeCache::frameOf(std::span<const std::byte> node) const
{
    std::vector<std::byte> frame(node.begin(), node.begin() + sizeof(BTNodeDescriptor));
    const std::size_t table = 2 * (std::size_t(load16(node, offsetof(BTNodeDescriptor, numRecords))) + 1);
    if (table <= node.size() - sizeof(BTNodeDescriptor))
        frame.insert(frame.end(), node.end() - static_cast<std::ptrdiff_t>(table), node.end());
    return frame;
}

Status BTreeNodeCache::editRecord(std::uint32_t number, std::size_t index, const RecordEdit& edit)
{
    auto it = kept_.find(number);
    const bool fresh = it == kept_.end();
    if (fresh) {
        Kept k;
        if (scratchValid_ && scratchNode_ == number) {
            k.bytes = std::move(scratch_);
            scratchValid_ = false;
        } else if (Status s = readInto(number, k.bytes); !s) {
            return s;
        }
        k.frame = frameOf(k.bytes);
        it = kept_.emplace(number, std::move(k)).first;
    }
    BTreeNode view;
    if (Status s = BTreeNode::inspect(it->second.bytes, &view); !s || !view.sound(index)) {
        if (fresh)
            kept_.erase(it);
        return Status::failure(nodeName(number) + " has no record " + std::to_string(index) + " that can be changed");
    }
    const std::span<const std::byte> record = view.record(index);
    const std::size_t offset = static_cast<std::size_t>(record.data() - it->second.bytes.data());
    const std::span<std::byte> bytes = std::span<std::byte>(it->second.bytes).subspan(offset, record.size());
    // The record as it was, to put back should the edit fail: on the stack
    // for the usual sizes (a tool re-pointing extents edits one a move).
    std::array<std::byte, 1024> small;
    std::vector<std::byte> large;
    std::span<std::byte> before;
    if (bytes.size() <= small.size()) {
        before = std::span<std::byte>(small).first(bytes.size());
    } else {
        large.resize(bytes.size());
        before = large;
    }
    std::copy(bytes.begin(), bytes.end(), before.begin());
    if (Status s = edit(bytes); !s) {
        if (fresh)
            kept_.erase(it);
        else
            std::copy(before.begin(), before.end(), bytes.begin());
        return s;
    }
    return Status::success();
}

Status BTreeNodeCache::write()
{
    while (!kept_.empty()) {
        auto it = kept_.begin();
        const std::uint32_t number = it->first;
        const Kept& k = it->second;
        if (number >= nodeCount_ || k.bytes.size() != nodeSize_ || frameOf(k.bytes) != k.frame)
            return Status::failure("refusing to write " + nodeName(number) + ": its frame changed since it was read");
        if (Status s = fork_.write(*device_, std::uint64_t(number) * nodeSize_, k.bytes); !s)
            return Status::failure(nodeName(number) + ": " + s.message());
        kept_.erase(it);
    }
    return Status::success();
}

void BTreeNodeCache::discard()
{
    kept_.clear();
    scratchValid_ = false;
}

} // namespace korvane::hfsplus
