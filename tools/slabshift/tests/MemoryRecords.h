// Move records kept in memory, for tests of the command: the disk of every
// device is "memory disk".
#pragma once

#include "device/Device.h"
#include "slabshift/RecordFolder.h"

#include <map>
#include <memory>
#include <string>

namespace korvane::slabshift {

// Records in memory, the disk named "memory disk".
class MemoryRecords final : public RecordKeeper {
public:
    // Each device gets the same identity and offset 0, so records made through two different
    // devices count as records of one disk.
    Status identify(const device::Device&, device::DeviceIdentity* identity) override
    {
        identity->disk = "memory disk";
        identity->offset = 0;
        return Status::success();
    }
    Status list(const std::string& diskKey, std::vector<RecordName>* names) override
    {
        names->clear();
        // Names that do not parse or belong to another disk are passed over; unfinished and done
        // records are both listed.
        for (const auto& [text, bytes] : files)
            if (auto n = RecordName::parse(text); n && n->diskKey == diskKey)
                names->push_back(*n);
        return Status::success();
    }
    std::unique_ptr<device::Device> open(const RecordName& name, bool create, std::uint64_t size,
                                         Status* status) override
    {
        auto it = files.find(name.text());
        // Creating needs the name to be free and opening needs it to be there, so one comparison
        // refuses both wrong cases.
        if (create == (it != files.end())) {
            *status = Status::failure(create ? "exists" : "missing");
            return nullptr;
        }
        if (create)
            it = files.emplace(name.text(), std::make_shared<device::MemoryDevice>(size)).first;
        *status = Status::success();
        // The returned device shares its bytes with the entry in files, so what is written stays
        // after it is closed and a later open reads it.
        return std::make_unique<device::RangeDevice>(it->second, 0, it->second->size(), name.text());
    }
    Status finish(const RecordName& name) override
    {
        auto it = files.find(name.text());
        if (it == files.end())
            return Status::failure("missing");
        // name must be that of an unfinished record: with done already set both keys would be
        // equal, and the erase below would drop the record.
        RecordName done = name;
        done.done = true;
        files[done.text()] = it->second;
        files.erase(name.text());
        return Status::success();
    }
    Status remove(const RecordName& name) override
    {
        // Removing a name that is not there also succeeds.
        files.erase(name.text());
        return Status::success();
    }
    // Keyed by RecordName::text(), so finishing a record changes its key but keeps its bytes.
    std::map<std::string, std::shared_ptr<device::MemoryDevice>> files;
};


} // namespace korvane::slabshift
