// Files that the backup, image and copy modes write or read. The engine runs
// as root, so a file it makes is always a new one (never an existing file,
// never through a symbolic link) that only its owner can read; a transfer
// counts only when every byte went through.
#pragma once

#include "device/Device.h"

#include <cstddef>
#include <cstdint>

namespace korvane::extentor {

class FileTarget {
public:
    // A new file, mode 0600, for writing: the descriptor, or -1 (an existing
    // path, a symbolic link among them, is not opened).
    static int CreateNew(const char* path);
    // An existing file or device for writing, not created, not through a
    // symbolic link: the descriptor, or -1.
    static int OpenExisting(const char* path);
    // An existing file for reading: the descriptor, or -1.
    static int OpenForReading(const char* path);

    // The same, refusing a file or device that is, or lies on, the storage
    // of source: the descriptor, or -1 with onSource telling why. A file
    // made and then refused is removed again.
    static int CreateNewApart(const char* path, const device::Device& source, bool& onSource);
    static int OpenExistingApart(const char* path, const device::Device& source, bool& onSource);
    static int OpenForReadingApart(const char* path, const device::Device& source, bool& onSource);

    // All length bytes at offset, or false (an error, or the end of the file
    // before the last byte).
    static bool WriteAll(int fd, std::uint64_t offset, const void* data, std::size_t length);
    static bool ReadAll(int fd, std::uint64_t offset, void* data, std::size_t length);

    // The size of a regular file or of a device; false when it cannot be had.
    static bool Size(int fd, std::uint64_t& size);
    static bool IsRegular(int fd);
};

} // namespace korvane::extentor
