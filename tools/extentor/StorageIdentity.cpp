#include "StorageIdentity.h"

#include <fstream>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

namespace korvane::extentor {

namespace {

constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

#ifdef __linux__
std::string SysBlock(std::uint64_t rdev)
{
    return "/sys/dev/block/" + std::to_string(major(static_cast<dev_t>(rdev))) + ":" +
           std::to_string(minor(static_cast<dev_t>(rdev)));
}

bool ReadLine(const std::string& path, std::string& value)
{
    std::ifstream in(path);
    return static_cast<bool>(std::getline(in, value));
}

bool ReadNumber(const std::string& path, std::uint64_t& value)
{
    std::string text;
    if (!ReadLine(path, text))
        return false;
    try {
        value = std::stoull(text);
    } catch (...) {
        return false;
    }
    return true;
}
#endif

} // namespace

bool StorageIdentity::Piece::Overlaps(const Piece& other) const
{
    if (file != other.file || dev != other.dev || ino != other.ino)
        return false;
    std::uint64_t end = length > kAll - start ? kAll : start + length;
    std::uint64_t otherEnd = other.length > kAll - other.start ? kAll : other.start + other.length;
    return start < otherEnd && other.start < end;
}

void StorageIdentity::AddFile(std::uint64_t dev, std::uint64_t ino, std::uint64_t start, std::uint64_t length,
                              bool host)
{
    (host ? mLivesOn : mIs).push_back({true, dev, ino, start, length});
}

// A block device as a range of its whole disk; a loop device is also the
// file behind it, which in turn lives on its own file system's device.
void StorageIdentity::AddBlockDevice(std::uint64_t rdev, std::uint64_t start, std::uint64_t length, bool host)
{
    std::uint64_t disk = rdev;
    std::uint64_t offset = 0;
    std::uint64_t size = kAll;
#ifdef __linux__
    std::string dir = SysBlock(rdev);
    std::uint64_t sectors = 0;
    if (ReadNumber(dir + "/size", sectors))
        size = sectors * 512;
    std::uint64_t first = 0;
    std::string wholeDev;
    std::string wholeDir = dir;
    if (ReadNumber(dir + "/start", first) && ReadLine(dir + "/../dev", wholeDev)) {
        unsigned maj = 0, min = 0;
        if (std::sscanf(wholeDev.c_str(), "%u:%u", &maj, &min) == 2) {
            disk = makedev(maj, min);
            offset = first * 512;
            wholeDir = dir + "/..";
        }
    }
#endif
    std::uint64_t pieceStart = offset + start;
    std::uint64_t pieceLength = std::min(length, size > start ? size - start : 0);
    (host ? mLivesOn : mIs).push_back({false, disk, 0, pieceStart, pieceLength});
#ifdef __linux__
    std::string backing;
    if (ReadLine(wholeDir + "/loop/backing_file", backing) && !backing.empty()) {
        std::uint64_t loopOffset = 0;
        ReadNumber(wholeDir + "/loop/offset", loopOffset);
        struct stat st {};
        if (::stat(backing.c_str(), &st) == 0) {
            AddFile(st.st_dev, st.st_ino, loopOffset + pieceStart, pieceLength, host);
            if (!host)
                AddBlockDevice(st.st_dev, 0, kAll, true);
        }
    }
#endif
}

void StorageIdentity::AddDescriptor(int fd, std::uint64_t start, std::uint64_t length)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
        AddBlockDevice(st.st_rdev, start, length, false);
        return;
    }
    AddFile(st.st_dev, st.st_ino, start, length, false);
    AddBlockDevice(st.st_dev, 0, kAll, true);
}

StorageIdentity StorageIdentity::OfDevice(const device::Device& device)
{
    StorageIdentity identity;
    std::uint64_t start = 0;
    const device::Device* d = &device;
    while (const auto* range = dynamic_cast<const device::RangeDevice*>(d)) {
        start += range->offset();
        d = &range->parent();
    }
    if (const auto* file = dynamic_cast<const device::FileDevice*>(d))
        identity.AddDescriptor(file->fd(), start, device.size());
    return identity;
}

StorageIdentity StorageIdentity::OfDescriptor(int fd)
{
    StorageIdentity identity;
    identity.AddDescriptor(fd, 0, kAll);
    return identity;
}

bool StorageIdentity::ConflictsWith(const StorageIdentity& other) const
{
    auto any = [](const std::vector<Piece>& a, const std::vector<Piece>& b) {
        for (const Piece& x : a)
            for (const Piece& y : b)
                if (x.Overlaps(y))
                    return true;
        return false;
    };
    return any(mIs, other.mIs) || any(mIs, other.mLivesOn) || any(mLivesOn, other.mIs);
}

} // namespace korvane::extentor
