// Reads and changes an HFS Plus volume's name, which is the name of its root
// folder: the key of the root folder's catalog record and the name in the
// root folder's thread record. Both change through the catalog B-tree, which
// splits nodes where the longer records need room and keeps the index keys
// above them true, so any valid name fits.
//
// On a wrapped volume the wrapper's master directory blocks get the name too.
//
// A rename is refused, with nothing written, for an invalid name, on a volume
// that was not cleanly unmounted, is locked, has a journal holding
// transactions not yet written or does not check clean, and when the
// catalog has no free node left for a split.
#pragma once

#include "device/Device.h"
#include "device/Status.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::hfsplus {

class VolumeReader;

class VolumeRename {
public:
    // The volume's name in UTF-8 and the root folder's text encoding.
    static Status name(device::Device& device, std::string* utf8Name, std::uint32_t* textEncoding = nullptr);
    // Gives the volume the new name (the rule of names/VolumeName.h: UTF-8,
    // 1 to 255 UTF-16 units, no control character, no ":", not "." or "..").
    [[nodiscard]] static Status rename(device::Device& device, std::string_view newName);
    // Whether a name can be given to a volume.
    static Status checkName(std::string_view newName);
    // Whether the volume may be changed unmounted: not locked, cleanly
    // unmounted, its journal (if any) holding no transactions, and sound
    // (a full check finds nothing).
    static Status readyForChange(device::Device& device, const VolumeReader& volume);
};

} // namespace korvane::hfsplus
