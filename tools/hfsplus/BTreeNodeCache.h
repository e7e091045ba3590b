// The nodes of one B-tree file, read through its fork and changed in place:
// for tools that re-point records without adding or removing any (a moved
// extent's descriptor in a catalog file record, an extents overflow record
// or an attribute's fork). Records keep their length and their place, so a
// change never needs a split or a merge (BTreeFile does those).
//
// A changed node is kept in memory until write(), which writes every changed
// node once, in node order, however many changes it took: a batch of changes
// to records of one node costs one node write. Each write is checked: the
// node lies inside the tree and its fork, and its descriptor and offset table
// are still the ones it was read with. write() does not flush: the caller
// orders its writes (new blocks copied and marked before the records that
// point at them are written, those flushed before the old blocks are freed).
//
// The tree file's blocks must not be copied elsewhere while changes wait:
// write() first, then move them, then setFork().
//
//     BTreeNodeCache catalog(device, fork, header.nodeSize, header.totalNodes);
//     for (const Move& m : batch)
//         if (!catalog.editRecord(m.node, m.record, repoint(m))) ...
//     if (!catalog.write() || !device.flush()) ...
#pragma once

#include "BTreeFormat.h"
#include "BTreeNode.h"
#include "ForkMap.h"
#include "device/Device.h"
#include "device/Status.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

namespace korvane::hfsplus {

class BTreeNodeCache {
public:
    BTreeNodeCache() = default;
    // nodeSize: the tree's node size (512 to 32768, a power of two);
    // nodeCount: the nodes it may reach (the header's totalNodes).
    BTreeNodeCache(device::Device& device, ForkMap fork, std::uint32_t nodeSize, std::uint32_t nodeCount);

    // The header record from the first 512 bytes of node 0, whatever the
    // node size; no field is checked: the caller judges them.
    [[nodiscard]] static Status readHeader(device::Device& device, const ForkMap& fork, BTHeaderRec* out);

    std::uint32_t nodeSize() const { return nodeSize_; }
    std::uint32_t nodeCount() const { return nodeCount_; }
    const ForkMap& fork() const { return fork_; }
    // The tree file's blocks moved: reads and writes go through fork from
    // now on. Nodes read for a look are read again.
    void setFork(ForkMap fork);

    // The bytes of node number: the kept copy with its changes, else read
    // from the device into a buffer that the next read replaces.
    [[nodiscard]] Status read(std::uint32_t number, std::span<const std::byte>* bytes);
    // The same node as a view (BTreeNode::inspect: damage is told record by
    // record), valid until the next read.
    [[nodiscard]] Status inspect(std::uint32_t number, BTreeNode* out);

    // Changes record index (0-based) of node number in place: edit gets the
    // record's bytes and may change them, not their length. The node is kept
    // until write(). Fails, changing nothing, when the node cannot be read,
    // the record is not a sound record of it, or edit fails.
    using RecordEdit = std::function<Status(std::span<std::byte> record)>;
    [[nodiscard]] Status editRecord(std::uint32_t number, std::size_t index, const RecordEdit& edit);

    // Nodes changed and not yet written.
    std::size_t changedNodes() const { return kept_.size(); }
    // Writes every changed node once (see above). On a failure the nodes
    // not yet written stay kept, so write() may be tried again or discard()
    // called.
    [[nodiscard]] Status write();
    // Drops every change not yet written.
    void discard();

private:
    struct Kept {
        std::vector<std::byte> bytes;
        std::vector<std::byte> frame; // descriptor and offset table as read
    };
    Status readInto(std::uint32_t number, std::vector<std::byte>& buffer) const;
    std::vector<std::byte> frameOf(std::span<const std::byte> node) const;

    device::Device* device_ = nullptr;
    ForkMap fork_;
    std::uint32_t nodeSize_ = 0;
    std::uint32_t nodeCount_ = 0;
    std::map<std::uint32_t, Kept> kept_; // changed, not yet written
    std::vector<std::byte> scratch_;     // the node read last for a look
    std::uint32_t scratchNode_ = 0;
    bool scratchValid_ = false;
};

} // namespace korvane::hfsplus
