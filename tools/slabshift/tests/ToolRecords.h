// For tests of the Slabshift program on image files: the records it keeps of
// an image in the system's record folder, and their removal once a test is
// done with the image.
#pragma once

#include "device/Device.h"
#include "device/DeviceIdentity.h"
#include "slabshift/RecordFolder.h"

#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace korvane::slabshift::testing {

// The names of the records kept for the image file (its disk key).
inline std::vector<std::string> recordsOf(const std::string& image)
{
    std::vector<std::string> found;
    Status status;
    auto file = device::FileDevice::open(image, device::Access::ReadOnly, &status);
    device::DeviceIdentity identity;
    if (!file || !device::identifyDevice(*file, &identity))
        return found;
    const std::string key = identity.diskKey() + "-";
    if (DIR* dir = ::opendir(kRecordFolder)) {
        while (const dirent* e = ::readdir(dir))
            if (std::string(e->d_name).rfind(key, 0) == 0)
                found.push_back(e->d_name);
        ::closedir(dir);
    }
    return found;
}

inline void removeRecordsOf(const std::string& image)
{
    for (const std::string& name : recordsOf(image))
        ::unlink((std::string(kRecordFolder) + "/" + name).c_str());
}

} // namespace korvane::slabshift::testing
