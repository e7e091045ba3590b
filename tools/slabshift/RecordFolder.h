// Where move records are kept (MoveRecord.h): RecordKeeper is what the
// command needs of the place, RecordFolder the place itself, a folder of the
// system's own state, /var/lib/korvane/slabshift: owned by root and written
// by root alone (a folder that is not is refused, never used), so no user
// can forge or remove the record of a move under way. Names in it can be
// listed by everyone (the repartition window, which runs as an ordinary
// user, learns from them that a disk has an unfinished move); the records
// themselves, which hold copies of disk blocks, only by root.
#pragma once

#include "MoveRecord.h"

#include "device/Device.h"
#include "device/DeviceIdentity.h"
#include "device/Status.h"

#include <memory>
#include <string>
#include <vector>

namespace korvane::slabshift {

inline constexpr const char* kRecordFolder = "/var/lib/korvane/slabshift";

class RecordKeeper {
public:
    virtual ~RecordKeeper() = default;
    // What storage the device opened for the move is.
    virtual Status identify(const device::Device& device, device::DeviceIdentity* identity) = 0;
    // The records kept for the disk of that key (none when there is no folder yet).
    virtual Status list(const std::string& diskKey, std::vector<RecordName>* names) = 0;
    // Opens the record of that name; with create, makes it first (it must
    // not exist yet) with size bytes, the making flushed.
    virtual std::unique_ptr<device::Device> open(const RecordName& name, bool create, std::uint64_t size,
                                                 Status* status) = 0;
    // Renames an unfinished record to its .done name (flushed) and lets go of
    // its journal areas.
    virtual Status finish(const RecordName& name) = 0;
    virtual Status remove(const RecordName& name) = 0;
};

class RecordFolder final : public RecordKeeper {
public:
    explicit RecordFolder(std::string path = kRecordFolder) : path_(std::move(path)) {}

    Status identify(const device::Device& device, device::DeviceIdentity* identity) override;
    Status list(const std::string& diskKey, std::vector<RecordName>* names) override;
    std::unique_ptr<device::Device> open(const RecordName& name, bool create, std::uint64_t size,
                                         Status* status) override;
    Status finish(const RecordName& name) override;
    Status remove(const RecordName& name) override;

    const std::string& path() const { return path_; }

private:
    // Makes the folder (and its parent) when missing; refuses one that is
    // not a real folder owned by root that only root may write.
    Status ensure();
    Status syncFolder();
    std::string path_;
};

} // namespace korvane::slabshift
