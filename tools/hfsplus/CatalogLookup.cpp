#include "CatalogLookup.h"

#include "RecordEncoder.h"

#include <string>

namespace korvane::hfsplus {

Status catalogRecordOf(BTreeFile& catalog, std::uint32_t cnid, std::vector<std::byte>* key, CatalogRecordView* view)
{
    std::vector<std::byte> thread;
    bool found = false;
    if (Status s = catalog.find(RecordEncoder::catalogKey(cnid, u""), &thread, &found); !s)
        return s;
    if (!found)
        return Status::failure("catalog node " + std::to_string(cnid) + " has no thread record");
    KeyedRecord parts;
    CatalogRecordView t;
    if (Status s = splitRecord(thread, true, &parts); !s)
        return s;
    if (Status s = RecordDecoder::catalogRecord(parts.data, &t); !s)
        return s;
    if (t.type != kHFSPlusFolderThreadRecord && t.type != kHFSPlusFileThreadRecord)
        return Status::failure("catalog node " + std::to_string(cnid) + "'s thread is not a thread record");
    *key = RecordEncoder::catalogKey(t.threadParent, t.threadName);
    std::vector<std::byte> record;
    if (Status s = catalog.find(*key, &record, &found); !s)
        return s;
    if (!found)
        return Status::failure("catalog node " + std::to_string(cnid) + " has a thread but no record");
    if (Status s = splitRecord(record, true, &parts); !s)
        return s;
    return RecordDecoder::catalogRecord(parts.data, view);
}

} // namespace korvane::hfsplus
