// Damaged volumes and mount tables: the FAT label reader and writer, the
// HFS+ name reader and renamer, and the mountinfo reader must end cleanly
// on any bytes.
#include "DiskTool.h"
#include "FatLabel.h"

#include "device/Device.h"
#include "hfsplus/VolumeRename.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    korvane::commands::DiskTool::parseMountInfo(std::string(reinterpret_cast<const char*>(data), size));
    // The bytes at the start of a 64 KiB volume, the rest zero.
    korvane::device::MemoryDevice device(64 * 1024);
    if (!device.write(0, data, std::min<std::size_t>(size, 64 * 1024)))
        return 0;
    // A write may be refused; either answer is an ending.
    std::string label;
    if (korvane::commands::FatLabel::read(device, &label) && !korvane::commands::FatLabel::write(device, "FUZZ"))
        return 0;
    std::string name;
    if (korvane::hfsplus::VolumeRename::name(device, &name) &&
        !korvane::hfsplus::VolumeRename::rename(device, "A longer fuzzed volume name"))
        return 0;
    return 0;
}
