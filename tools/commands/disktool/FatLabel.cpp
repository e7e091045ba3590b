/*
 * Finds and changes a FAT volume's name directly in the bytes of a device, without mounting it.
 * Reading and writing both start in layout, which checks the boot sector and turns its fields into
 * byte offsets. findEntries then walks the byte ranges that rootRuns lists and reports the label
 * entry and the first slot a new one could use. Nothing is kept between calls, so each one reads
 * the boot sector afresh. Writing settles the name, the access mode and the root folder before it
 * changes the first byte.
 */
#include "FatLabel.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvane::commands {

namespace {

// Assembled byte by byte, so the result does not depend on the host's byte order or on p being
// aligned: the bytes 00 02 give 0x0200, 512.
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) { return std::uint32_t(le16(p)) | (std::uint32_t(le16(p + 2)) << 16); }

struct Layout {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint64_t fatOffset = 0;     // bytes
    std::uint64_t rootOffset = 0;    // FAT12/16: bytes
    std::uint32_t rootBytes = 0;     // FAT12/16
    std::uint64_t dataOffset = 0;    // bytes
    std::uint32_t rootCluster = 0;   // FAT32
    // Data clusters are numbered from 2, so the valid numbers run from 2 to clusters + 1.
    std::uint32_t clusters = 0;
    std::uint32_t backupSector = 0;  // FAT32, 0 when none
    bool fat32 = false;
    std::size_t labelField = 0;      // offset in the boot sector, 0 when it has none
};

// Leaves the raw sector in boot, because read takes the fallback label from it, and fills *out
// only on success.
Status layout(device::Device& device, std::array<std::uint8_t, 512>& boot, Layout* out)
{
    if (Status s = device.read(0, boot.data(), boot.size()); !s)
        return s;
    const std::uint8_t* b = boot.data();
    if (b[510] != 0x55 || b[511] != 0xAA)
        return Status::failure("no FAT boot sector");
    Layout l;
    l.bytesPerSector = le16(b + 11);
    l.sectorsPerCluster = b[13];
    const std::uint32_t reserved = le16(b + 14);
    const std::uint32_t fats = b[16];
    const std::uint32_t rootEntries = le16(b + 17);
    std::uint64_t totalSectors = le16(b + 19);
    if (totalSectors == 0)
        totalSectors = le32(b + 32);
    std::uint64_t fatSize = le16(b + 22);
    const bool bpsOk = l.bytesPerSector == 512 || l.bytesPerSector == 1024 || l.bytesPerSector == 2048
        || l.bytesPerSector == 4096;
    const bool spcOk = l.sectorsPerCluster != 0 && (l.sectorsPerCluster & (l.sectorsPerCluster - 1)) == 0;
    if (!bpsOk || !spcOk || reserved == 0 || fats == 0 || fats > 4 || totalSectors == 0)
        return Status::failure("no FAT boot sector");
    // A zero 16-bit FAT size is what marks FAT32, whose own fields then start at byte 36. The
    // value 0x29 says that a serial number and a label follow; it sits at byte 66 on FAT32 and at
    // 38 on FAT12/16, hence the two label offsets.
    if (fatSize == 0) {
        l.fat32 = true;
        fatSize = le32(b + 36);
        l.rootCluster = le32(b + 44);
        l.backupSector = le16(b + 50);
        if (b[66] == 0x29)
            l.labelField = 71;
    } else if (b[38] == 0x29) {
        l.labelField = 43;
    }
    if (fatSize == 0)
        return Status::failure("no FAT boot sector");
    // With 1 reserved sector, 2 FATs of 12 sectors, 512 root entries and 512-byte sectors, the FAT
    // starts at 512, the root folder at 512 + 12288 = 12800, and the data at 12800 + 16384 =
    // 29184.
    l.fatOffset = std::uint64_t(reserved) * l.bytesPerSector;
    l.rootOffset = l.fatOffset + fats * fatSize * l.bytesPerSector;
    l.rootBytes = l.fat32 ? 0 : rootEntries * 32;
    l.dataOffset = l.rootOffset + l.rootBytes;
    // This unsigned difference wraps when the data area starts past the end of the volume; the
    // check below returns before the value is used.
    const std::uint64_t dataSectors = totalSectors - (l.dataOffset / l.bytesPerSector);
    if (l.dataOffset / l.bytesPerSector >= totalSectors || l.dataOffset + 512 > device.size())
        return Status::failure("the FAT boot sector does not fit the device");
    l.clusters = static_cast<std::uint32_t>(dataSectors / l.sectorsPerCluster);
    if (l.fat32 && (l.rootCluster < 2 || l.rootCluster >= l.clusters + 2))
        return Status::failure("the FAT32 root folder cluster lies outside the volume");
    if (!l.fat32 && l.rootBytes == 0)
        return Status::failure("the FAT volume has no root folder");
    *out = l;
    return Status::success();
}

// The byte ranges of the root folder, in order.
Status rootRuns(device::Device& device, const Layout& l, std::vector<std::pair<std::uint64_t, std::uint32_t>>* out)
{
    out->clear();
    if (!l.fat32) {
        out->push_back({l.rootOffset, l.rootBytes});
        return Status::success();
    }
    // On FAT32 the root folder is an ordinary cluster chain, so its pieces can lie anywhere in the
    // data area and are found one FAT entry at a time.
    const std::uint32_t clusterBytes = l.bytesPerSector * l.sectorsPerCluster;
    std::uint32_t cluster = l.rootCluster;
    // A chain without a loop visits at most l.clusters clusters, so running out of steps proves
    // that it came back on itself.
    for (std::uint32_t steps = 0; steps <= l.clusters; ++steps) {
        if (cluster < 2 || cluster >= l.clusters + 2)
            return Status::failure("the FAT32 root folder's cluster chain is damaged");
        out->push_back({l.dataOffset + std::uint64_t(cluster - 2) * clusterBytes, clusterBytes});
        std::uint8_t entry[4];
        if (Status s = device.read(l.fatOffset + std::uint64_t(cluster) * 4, entry, 4); !s)
            return s;
        // Only the low 28 bits of a FAT32 entry hold the cluster number. Values from 0x0FFFFFF8
        // end the chain; a 0, which marks a free cluster, fails the range check on the next pass.
        const std::uint32_t next = le32(entry) & 0x0FFFFFFF;
        if (next >= 0x0FFFFFF8)
            return Status::success();
        cluster = next;
    }
    return Status::failure("the FAT32 root folder's cluster chain loops");
}

struct Slot {
    // Counted from the start of the device, not of the folder; it means nothing while found is
    // false.
    std::uint64_t offset = 0;
    bool found = false;
};

// The root folder's label entry, and the first free slot.
Status findEntries(device::Device& device, const Layout& l, Slot* label, Slot* free, std::string* text)
{
    std::vector<std::pair<std::uint64_t, std::uint32_t>> runs;
    if (Status s = rootRuns(device, l, &runs); !s)
        return s;
    std::vector<std::uint8_t> bytes;
    for (const auto& [offset, length] : runs) {
        bytes.resize(length);
        if (Status s = device.read(offset, bytes.data(), length); !s)
            return s;
        for (std::uint32_t at = 0; at + 32 <= length; at += 32) {
            const std::uint8_t* e = bytes.data() + at;
            if (e[0] == 0x00) {
                if (!free->found)
                    *free = Slot{offset + at, true};
                return Status::success();  // the end of the folder
            }
            // 0xE5 marks a deleted entry. Its slot can be reused, but the search goes on, since
            // the label may come later.
            if (e[0] == 0xE5) {
                if (!free->found)
                    *free = Slot{offset + at, true};
                continue;
            }
            const std::uint8_t attr = e[11];
            // Long-name pieces carry attribute 0x0F, which includes the label bit 0x08, so they
            // are ruled out first. Then 0x08 must be set and the folder bit 0x10 clear: 0x08 and
            // 0x28 pass, 0x0F and 0x10 do not.
            if ((attr & 0x3F) != 0x0F && (attr & 0x18) == 0x08 && !label->found) {
                *label = Slot{offset + at, true};
                if (text)
                    text->assign(reinterpret_cast<const char*>(e), 11);
            }
        }
    }
    return Status::success();
}

std::string trimRight(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

} // namespace

bool FatLabel::isFat(device::Device& device)
{
    std::array<std::uint8_t, 512> boot {};
    Layout l;
    return layout(device, boot, &l).ok();
}

Status FatLabel::field(std::string_view label, std::string* out)
{
    if (label.empty() || label.size() > 11)
        return Status::failure("a FAT volume name has 1 to 11 characters");
    std::string f;
    for (char c : label) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'a' && u <= 'z')
            f.push_back(static_cast<char>(u - 'a' + 'A'));
        else if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || std::strchr(" !#$%&'()-@^_`{}~", c))
            f.push_back(c);
        else
            return Status::failure(std::string("a FAT volume name cannot hold \"") + c + "\"");
    }
    if (f.front() == ' ')
        return Status::failure("a FAT volume name cannot begin with a blank");
    // The field has no terminator and is filled with blanks: "NEW NAME" gets three.
    f.resize(11, ' ');
    *out = f;
    return Status::success();
}

Status FatLabel::read(device::Device& device, std::string* label)
{
    std::array<std::uint8_t, 512> boot {};
    Layout l;
    if (Status s = layout(device, boot, &l); !s)
        return s;
    Slot entry, free;
    std::string text;
    if (Status s = findEntries(device, l, &entry, &free, &text); !s)
        return s;
    // The boot sector's copy counts only when the root folder has no label entry.
    if (!entry.found && l.labelField)
        text.assign(reinterpret_cast<const char*>(boot.data() + l.labelField), 11);
    // "NO NAME" is the customary filler for an unnamed volume, so it is reported as an empty name.
    text = trimRight(text);
    *label = text == "NO NAME" ? std::string() : text;
    return Status::success();
}

Status FatLabel::write(device::Device& device, std::string_view label)
{
    std::string f;
    if (Status s = field(label, &f); !s)
        return s;
    if (!device.writable())
        return Status::failure("the device is open for reading only");
    std::array<std::uint8_t, 512> boot {};
    Layout l;
    if (Status s = layout(device, boot, &l); !s)
        return s;
    Slot entry, free;
    if (Status s = findEntries(device, l, &entry, &free, nullptr); !s)
        return s;
    if (!entry.found && !free.found)
        return Status::failure("the root folder has no free entry for the volume name");
    // The root folder's entry first: it is what systems show.
    if (entry.found) {
        // Only the 11 name bytes change; the entry's attributes and times stay as they are.
        if (Status s = device.write(entry.offset, f.data(), 11); !s)
            return s;
    } else {
        // A new entry is zero apart from its name and the label attribute, so it owns no cluster
        // and has size 0.
        std::uint8_t e[32] {};
        std::memcpy(e, f.data(), 11);
        e[11] = 0x08;
        if (Status s = device.write(free.offset, e, sizeof(e)); !s)
            return s;
    }
    if (l.labelField) {
        if (Status s = device.write(l.labelField, f.data(), 11); !s)
            return s;
        // 0 and 0xFFFF both mean that there is no backup boot sector.
        if (l.fat32 && l.backupSector != 0 && l.backupSector != 0xFFFF) {
            const std::uint64_t backup = std::uint64_t(l.backupSector) * l.bytesPerSector;
            std::array<std::uint8_t, 512> copy {};
            if (Status s = device.read(backup, copy.data(), copy.size()); !s)
                return s;
            // The backup is changed only if it looks like a boot sector with a label field. For
            // backup sector 6 and 512-byte sectors the label goes to 3072 + 71 = 3143.
            if (copy[510] == 0x55 && copy[511] == 0xAA && copy[66] == 0x29)
                if (Status s = device.write(backup + l.labelField, f.data(), 11); !s)
                    return s;
        }
    }
    return device.flush();
}

} // namespace korvane::commands
