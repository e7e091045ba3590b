/*
 * Answers diskutil-style commands about one named device, appending text to the caller's string
 * and returning 0 on success or 1 on failure. The entry point picks a handler from the verb. The
 * info path opens the device read-only and tries it as HFS+, then as FAT, while the journal path
 * refuses a mounted volume before opening the device for writing. Handlers share no state beyond
 * the output string, so whatever it already holds is kept.
 */
#include "DiskUtil.h"

#include "device/DeviceResolver.h"
#include "device/MountTable.h"
#include "device/SystemName.h"
#include "hfsplus/BigEndian.h"
#include "hfsplus/CheckFindings.h"
#include "hfsplus/JournalSwitch.h"
#include "hfsplus/VolumeReader.h"
#include "hfsplus/VolumeRename.h"

#include <cstdio>

namespace korvane::commands {

namespace {

// Falls back to the text as given when it does not parse as a system name, so callers always have
// something to print.
std::string identifier(const std::string& device)
{
    if (auto name = device::SystemName::parse(device))
        return name->text();
    return device;
}

// Values start at column 29, counting from 0: "   Device Node:" is 15 characters and gets 14
// spaces. A label of 25 characters or more still gets one space, because the width is at least the
// line's size plus one.
std::string field(const std::string& label, const std::string& value)
{
    std::string line = "   " + label + ":";
    line.resize(std::max<std::size_t>(line.size() + 1, 29), ' ');
    return line + value + "\n";
}

// Units are powers of 1024, and the switch to GB comes at 1024 MB: 1610612736 bytes is 1536 MB, so
// it prints as "1.5 GB (1610612736 Bytes)".
std::string bytesText(std::uint64_t bytes)
{
    char buf[96];
    const double mb = double(bytes) / (1024.0 * 1024.0);
    if (mb >= 1024.0)
        std::snprintf(buf, sizeof(buf), "%.1f GB (%llu Bytes)", mb / 1024.0, static_cast<unsigned long long>(bytes));
    else
        std::snprintf(buf, sizeof(buf), "%.1f MB (%llu Bytes)", mb, static_cast<unsigned long long>(bytes));
    return buf;
}

// The FAT kind a boot sector names, or "".
std::string fatKind(device::Device& d)
{
    std::vector<std::byte> sector(512);
    // The size test comes first so that a device shorter than one sector is not read; a failed
    // read counts as no FAT.
    if (d.size() < 512 || !d.read(0, sector) || sector[510] != std::byte(0x55) || sector[511] != std::byte(0xAA))
        return "";
    // Five characters are compared, so the padding after a name such as "FAT32" does not matter.
    // FAT32 keeps this text at offset 82, FAT12 and FAT16 at 54.
    auto text = [&](std::size_t at) { return std::string(reinterpret_cast<const char*>(sector.data() + at), 5); };
    if (text(82) == "FAT32")
        return "MS-DOS FAT32";
    if (text(54) == "FAT16")
        return "MS-DOS FAT16";
    if (text(54) == "FAT12")
        return "MS-DOS FAT12";
    return "";
}

int info(const std::string& name, std::string* out)
{
    Status opened;
    auto d = device::openDevice(name, device::Access::ReadOnly, &opened);
    if (!d) {
        *out += "Could not find disk: " + hfsplus::printableName(name) + " (" + opened.message() + ")\n";
        return 1;
    }
    *out += field("Device Identifier", hfsplus::printableName(identifier(name)));
    *out += field("Device Node", hfsplus::printableName(d->name()));
    hfsplus::VolumeReader volume;
    // Failing to open as HFS+ is no error: control falls through to the FAT check and the plain
    // device size.
    if (hfsplus::VolumeReader::open(*d, &volume)) {
        const auto& h = volume.header();
        std::string volumeName;
        if (hfsplus::VolumeRename::name(*d, &volumeName))
            *out += field("Volume Name", hfsplus::printableName(volumeName));
        const bool journaled = (h.attributes.get() & hfsplus::kHFSVolumeJournaledMask) != 0;
        *out += field("File System", std::string(volume.caseSensitive() ? "Case-sensitive " : "") +
                                         (journaled ? "Journaled HFS+" : "HFS+"));
        *out += field("Allocation Block Size", std::to_string(h.blockSize.get()) + " Bytes");
        *out += field("Total Size", bytesText(std::uint64_t(h.totalBlocks.get()) * h.blockSize.get()));
        *out += field("Free Space", bytesText(std::uint64_t(h.freeBlocks.get()) * h.blockSize.get()));
        return 0;
    }
    // An unrecognised format just loses this row; the total size is still printed and the result
    // is still 0.
    if (const std::string fat = fatKind(*d); !fat.empty())
        *out += field("File System", fat);
    *out += field("Total Size", bytesText(d->size()));
    return 0;
}

int journal(const std::string& name, bool on, std::string* out)
{
    // Must stay ahead of the read-write open, so that a refused volume is never opened for writing
    // here.
    if (Status s = device::MountTable::refuseMounted(name, device::SystemDisks()); !s) {
        *out += "The volume on " + hfsplus::printableName(name) +
                " is mounted: its journal can be switched only while it is not (" + s.message() + ")\n";
        return 1;
    }
    Status opened;
    auto d = device::openDevice(name, device::Access::ReadWrite, &opened);
    if (!d) {
        *out += "Could not find disk: " + hfsplus::printableName(name) + " (" + opened.message() + ")\n";
        return 1;
    }
    // Filled in by the switch call, it becomes the start of the success message.
    std::string note;
    const Status s = on ? hfsplus::JournalSwitch::enable(*d, 0, &note) : hfsplus::JournalSwitch::disable(*d, &note);
    if (!s) {
        *out += std::string(on ? "Enabling" : "Disabling") + " the journal on " + hfsplus::printableName(name) +
                " failed: " + hfsplus::printableName(s.message()) + "\n";
        return 1;
    }
    *out += note + " on " + hfsplus::printableName(identifier(name)) + "\n";
    return 0;
}

} // namespace

std::string DiskUtil::usage()
{
    return "usage: diskutil info | enableJournal | disableJournal | repairPermissions DEVICE\n";
}

int DiskUtil::run(const std::vector<std::string>& args, std::string* out)
{
    // Exactly a verb and a device are expected; anything else, like an unknown verb, prints the
    // usage and returns 1.
    if (args.size() != 2) {
        *out += usage();
        return 1;
    }
    const std::string& verb = args[0];
    const std::string& name = args[1];
    if (verb == "info")
        return info(name, out);
    if (verb == "enableJournal")
        return journal(name, true, out);
    if (verb == "disableJournal")
        return journal(name, false, out);
    // Fails without opening the device, whatever name is given.
    if (verb == "repairPermissions") {
        *out += "Error (-9998): permissions cannot be repaired here: Linux keeps no receipts of installed software "
                "to repair them from\n";
        return 1;
    }
    *out += usage();
    return 1;
}

} // namespace korvane::commands
