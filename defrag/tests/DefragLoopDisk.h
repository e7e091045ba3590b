// A loop disk for the defragment window's root test and its screenshots: a
// GUID map whose one partition holds a fragmented HFS+ volume of 512-byte
// blocks (made by the HFS+ library's builder), the partition registered with
// the kernel, named as the application names it (disk<diskseq>s1). The
// partitions are dropped and the loop device detached when it ends. Root only.
#pragma once

#include "ChangeSupport.h"

#include <QString>

#include <string>

class DefragLoopDisk {
public:
    explicit DefragLoopDisk(const std::string& folder);
    ~DefragLoopDisk();
    DefragLoopDisk(const DefragLoopDisk&) = delete;
    DefragLoopDisk& operator=(const DefragLoopDisk&) = delete;

    bool ok() const { return error.empty(); }

    std::string error;
    std::string node;       // /dev/loopN
    std::string partition;  // /dev/loopNp1
    QString volume;         // disk<diskseq>s1
    // What was built; its image is the partition.
    korvane::extentor::test::BuiltVolume built;

    // Every file's forks read back as built: icat and 7-Zip on a copy of
    // the volume's bytes (7-Zip reads no device), made in folder.
    void ExpectFilesIntact(const std::string& folder, const std::string& what) const;

    static constexpr unsigned kFirstSector = 2048;
    static constexpr unsigned kVolumeBytes = 16u << 20;

private:
    std::string image_;
};
