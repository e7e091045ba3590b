// The catalog records a check reads again: those it mends, and those a
// repair rewrites.
#include "VolumeCheck.h"

#include <algorithm>

namespace korvane::hfsplus {

using Bytes = std::vector<std::byte>;

// The pointer leads into the plan's own map, so a change made through it is already planned. Map
// nodes stay put, so later insertions leave it valid.
std::vector<std::byte>* VolumeCheck::replacement(const Entry& e)
{
    auto& replace = plan_.edits[std::size_t(CheckTree::Catalog)].replace;
    Bytes key = keyOf(e);
    auto it = replace.find(key);
    if (it != replace.end())
        return &it->second;
    // Read into a local first: a failed read then leaves no empty record in the plan.
    Bytes record;
    if (!recordAsRead(key, &record))
        return nullptr;
    return &replace.emplace(std::move(key), std::move(record)).first->second;
}

bool VolumeCheck::recordAsRead(const Bytes& key, Bytes* record) const
{
    // Among the records gathered from a damaged tree, or read from the tree
    // again.
    const TreeCheckResult& tree = trees_[std::size_t(CheckTree::Catalog)];
    const BTreeFile::KeyCompare compare = order(CheckTree::Catalog);
    if (tree.damaged) {
        // The binary search relies on the gathered records being in key order. A record that
        // cannot be split or compared counts as not less than the key.
        const auto at = std::lower_bound(tree.records.begin(), tree.records.end(), key, [&](const Bytes& r, const Bytes& k) {
            KeyedRecord parts;
            int c = 1;
            return splitRecord(r, true, &parts) && compare(parts.key, k, &c) && c < 0;
        });
        // The search stops at the first record not below the key, which may be a later one, so the
        // key must match byte for byte.
        KeyedRecord parts;
        if (at == tree.records.end() || !splitRecord(*at, true, &parts) ||
            !std::equal(parts.key.begin(), parts.key.end(), key.begin(), key.end()))
            return false;
        *record = *at;
        return true;
    }
    BTreeFile file;
    bool found = false;
    return BTreeFile::open(device_, tree.fork, compare, &file) && file.find(key, record, &found) && found;
}

bool VolumeCheck::fileRecord(std::uint32_t cnid, Bytes* key, Bytes* record) const
{
    const Entry* e = entry(cnid);
    if (!e || e->folder)
        return false;
    *key = keyOf(*e);
    const auto& replace = plan_.edits[std::size_t(CheckTree::Catalog)].replace;
    // A planned replacement wins over the volume's record, so earlier fixes are kept.
    if (const auto it = replace.find(*key); it != replace.end()) {
        *record = it->second;
        return true;
    }
    // If this fails, the key has still been filled in.
    return recordAsRead(*key, record);
}

} // namespace korvane::hfsplus
