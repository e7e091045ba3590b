// The machine's disks as the kernel shows them (sysfs, /proc/self/mountinfo),
// under their system names: every whole disk is "disk" + its diskseq, its
// partitions "disk" + diskseq + "s" + partition number. Maps kernel nodes
// (/dev/loop3p2) and device numbers (from mountinfo) to those names and back,
// and tells which disk holds "/" (the startup disk).
//
// The roots are parameters so that tests can hand in a made-up tree.
#pragma once

#include "Status.h"
#include "SystemName.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::device {

// A partition the kernel knows of (one that has a sysfs entry).
struct KernelPartitionInfo {
    std::uint32_t number = 0;       // the M of diskNsM
    std::string kernelName;         // "loop0p2"
    std::string node;               // "/dev/loop0p2", or "" when the node is missing
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint64_t start = 0;        // bytes from the start of the disk
    std::uint64_t size = 0;         // bytes
    SystemName systemName;          // disk12s2
};

struct WholeDiskInfo {
    SystemName systemName;          // disk12
    std::uint64_t diskseq = 0;
    std::string kernelName;         // "loop0", "sda", "vda"
    std::string node;               // "/dev/loop0" ("" when the node is missing)
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint64_t size = 0;         // bytes
    std::uint32_t logicalBlockSize = 512;
    std::uint32_t physicalBlockSize = 512;
    bool readOnly = false;
    bool removable = false;
    bool loop = false;
    std::string backingFile;        // of a loop device
    std::string model;              // vendor and model, blank-separated, trimmed
    std::string serial;
    // Holds the root file system: the disk "/" is on, and when that is a
    // mapped or assembled device (dm, md), every disk underneath it too.
    bool startup = false;
    std::vector<KernelPartitionInfo> partitions; // by number
};

// One reading of the machine's disks: every whole disk as wholeDisks() lists
// them and which of them startupDisk() names.
struct DiskListing {
    std::vector<WholeDiskInfo> disks;
    std::optional<std::size_t> startup; // index into disks
};

class SystemDisks {
public:
    explicit SystemDisks(std::string sysRoot = "/sys", std::string devRoot = "/dev",
                         std::string procRoot = "/proc");

    // Every whole disk that has a diskseq and holds a medium (size above 0),
    // in diskseq order, each with its kernel partitions and the startup flag.
    std::vector<WholeDiskInfo> wholeDisks() const;
    // The disks and the startup disk from one scan of the block folder and
    // one read of the mount table (the text of mountinfo, when the caller has
    // read it already).
    DiskListing listing() const;
    DiskListing listing(const std::string& mountInfo) const;
    // The whole disk whose diskseq is seq.
    std::optional<WholeDiskInfo> diskBySeq(std::uint64_t seq) const;
    // The whole disk that holds "/": when "/" is on a mapped or assembled
    // device, the (first) disk at the bottom of its slaves.
    std::optional<WholeDiskInfo> startupDisk() const;

    // "/dev/loop3p2" -> disk12s2, "/dev/loop3" -> disk12 (symlinks followed).
    std::optional<SystemName> systemNameForNode(const std::string& node) const;
    // major:minor (as /proc/self/mountinfo shows them) -> disk12s2 or disk12.
    std::optional<SystemName> systemNameForDeviceNumber(std::uint32_t major, std::uint32_t minor) const;
    // disk12s2 -> "/dev/loop3p2"; nothing when the kernel has no such disk,
    // no such partition, or no node for it.
    std::optional<std::string> nodeForSystemName(const SystemName& name) const;

    const std::string& sysRoot() const { return sysRoot_; }
    const std::string& devRoot() const { return devRoot_; }

private:
    // One entry of the block folder; medium is false for an entry without a
    // diskseq or a medium, of which only the device numbers are read.
    struct BlockEntry {
        WholeDiskInfo disk;
        bool medium = false;
    };
    BlockEntry readEntry(const std::string& kernelName) const;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> rootDeviceNumber(const std::string& mountInfo) const;
    // Marks the disks that hold "/" (on the device of that kernel name) as
    // startup and returns the index of the deepest one, or -1.
    int markStartup(std::vector<WholeDiskInfo>& disks, const std::string& rootKernelName) const;

    std::string sysRoot_;
    std::string devRoot_;
    std::string procRoot_;
};

} // namespace korvane::device
