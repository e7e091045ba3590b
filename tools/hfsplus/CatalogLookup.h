// Finding a file's or folder's catalog record by its catalog node ID: the
// thread record (keyed by the ID) names the parent and the name, whose key
// holds the record.
#pragma once

#include "BTreeFile.h"
#include "RecordDecoder.h"
#include "device/Status.h"

#include <cstdint>
#include <vector>

namespace korvane::hfsplus {

// key gets the record's key, view the decoded record; a missing thread or
// record is a failure that says which.
[[nodiscard]] Status catalogRecordOf(BTreeFile& catalog, std::uint32_t cnid, std::vector<std::byte>* key,
                                     CatalogRecordView* view);

} // namespace korvane::hfsplus
