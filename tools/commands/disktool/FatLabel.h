// The label of a FAT12, FAT16 or FAT32 volume: the 11-byte field of the boot
// sector (and of FAT32's backup boot sector) and the volume-label entry of
// the root folder, which is what most systems show. Reading prefers the root
// folder's entry; writing sets both, adding the entry in a free slot of the
// root folder when there is none.
#pragma once

#include "device/Device.h"
#include "device/Status.h"

#include <string>
#include <string_view>

namespace korvane::commands {

class FatLabel {
public:
    // True when the device starts with a FAT boot sector this class reads.
    static bool isFat(device::Device& device);
    // The label with its trailing blanks removed ("" when the volume has none).
    static Status read(device::Device& device, std::string* label);
    // Writes label (1 to 11 characters, letters, digits, blanks and
    // ! # $ % & ' ( ) - @ ^ _ ` { } ~; letters are stored in upper case).
    static Status write(device::Device& device, std::string_view label);
    // The 11 bytes that write would store, or a failure that says why not.
    static Status field(std::string_view label, std::string* out);
};

} // namespace korvane::commands
