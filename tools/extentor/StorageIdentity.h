// Which storage a device or an open file is, so that a copy, an image or a
// backup never goes onto the volume it is read from. A side is described by
// what it is (a file's inode, a block device's range of its whole disk, the
// file behind a loop device) and by what it lives on (the block device that
// holds a file). Two sides conflict when what one is overlaps what the other
// is or lives on; two files that merely share a file system do not.
#pragma once

#include "device/Device.h"

#include <cstdint>
#include <vector>

namespace korvane::extentor {

class StorageIdentity {
public:
    // Of the device a volume was opened on; empty for devices in memory.
    static StorageIdentity OfDevice(const device::Device& device);
    // Of an open descriptor (a file or a device node).
    static StorageIdentity OfDescriptor(int fd);

    bool ConflictsWith(const StorageIdentity& other) const;
    bool Empty() const { return mIs.empty(); }

    // One piece of storage: bytes [start, start + length) of an inode, or of
    // a whole disk (named by its device number).
    struct Piece {
        bool file;
        std::uint64_t dev;
        std::uint64_t ino; // 0 for disks
        std::uint64_t start;
        std::uint64_t length;
        bool Overlaps(const Piece& other) const;
    };

private:
    void AddFile(std::uint64_t dev, std::uint64_t ino, std::uint64_t start, std::uint64_t length, bool host);
    void AddBlockDevice(std::uint64_t rdev, std::uint64_t start, std::uint64_t length, bool host);
    void AddDescriptor(int fd, std::uint64_t start, std::uint64_t length);

    std::vector<Piece> mIs;
    std::vector<Piece> mLivesOn;
};

} // namespace korvane::extentor
