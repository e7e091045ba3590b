// The used part of a volume, group by group (1,024 blocks each): copied to
// another device (Duplicate), saved as an image file (WriteCompressedBitmap,
// DuplicateToCompressed) and written back from one (ReadCompressedBitmap,
// DuplicateFromCompressed). An image is the 512-byte volume header, the group
// map (one bit per group) and the blocks of every used group in order.
//
// A copy or restore that stops part way must not pass for a volume: the
// destination's volume header sector is cleared first and the first group,
// which holds the new header, is written last. An image is checked whole
// against its own header and the device before a byte of the device changes.
#include "HFSPlus.h"

#include "FileTarget.h"
#include "ImageGroups.h"
#include "VolumeLayout.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace korvane::extentor {

using namespace layout;
using namespace groups;

namespace {

int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

} // namespace

namespace groups {

bool BuildGroupMap(HFSPlus& volume)
{
    volume.ZoomBitmap(static_cast<long long>(kGroupBlocks));
    hfsplus::AllocationBitmap* map = volume.Zoomed();
    if (map == nullptr)
        return false;
    std::uint64_t count = GroupCount(volume.TotalBlocks());
    if (count < map->totalBlocks())
        map->set(static_cast<std::uint32_t>(count), map->totalBlocks() - static_cast<std::uint32_t>(count), false);
    if (count > 0) {
        map->set(0, 1);
        map->set(static_cast<std::uint32_t>(count - 1), 1);
    }
    return true;
}

std::unique_ptr<std::uint8_t[]> GroupBuffer(HFSPlus& volume)
{
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[std::uint64_t(volume.BlockSize()) * kGroupBlocks]);
    if (!buffer)
        volume.mOut.Line("Error,Extentor,Duplicate,memory");
    return buffer;
}

int OpenTarget(HFSPlus& volume, const char* path, bool create, const char* failureLine)
{
    bool onSource = false;
    int fd = create ? FileTarget::CreateNewApart(path, *volume.mDevice, onSource)
                    : FileTarget::OpenExistingApart(path, *volume.mDevice, onSource);
    if (fd < 0) {
        if (onSource)
            volume.mOut.Line("FATALDISKERROR: %s lies on the device being read; nothing was written there.", path);
        volume.mOut.Line("%s", failureLine);
    }
    return fd;
}

void CloseImage(HFSPlus& volume)
{
    if (volume.mImageFile >= 0)
        ::close(volume.mImageFile);
    volume.mImageFile = -1;
}

} // namespace groups

namespace {

// The blocks of a group from the volume; false after the read failure line.
bool ReadGroup(HFSPlus& volume, std::uint32_t first, std::uint8_t* buffer, std::uint64_t bytes)
{
    if (volume.ReadAt(volume.BlockOffset(first), buffer, bytes) == static_cast<long long>(bytes))
        return true;
    volume.mOut.Line("FATALDISKERROR: Duplicate Read Failed");
    return false;
}

} // namespace

int HFSPlus::PrintBackupInformation()
{
    if (!mHeaders.header)
        return -1;
    mOut.Line("VDB,embedded_start,%lld", static_cast<long long>(mHeaders.embeddedStart));
    mOut.Line("VDB,blockSize,%d", Signed(BlockSize()));
    if (!BuildGroupMap(*this))
        return -1;
    const hfsplus::AllocationBitmap& map = *Zoomed();
    std::uint64_t used = map.totalBlocks() - map.freeBlocks();
    mOut.Line("used=%d", static_cast<int>(used));
    mOut.Line("VDB,blockUsed,%llu", static_cast<unsigned long long>(used * kGroupBlocks * BlockSize()));
    return 0;
}

int HFSPlus::Duplicate(const char* path)
{
    if (!mHeaders.header || !BuildGroupMap(*this))
        return -1;
    std::uint32_t total = TotalBlocks();
    std::uint64_t blockSize = BlockSize();
    mImageFile = OpenTarget(*this, path, false, "Error,Extentor,Duplicate,outfile");
    if (mImageFile < 0)
        return -1;
    std::uint64_t size = 0;
    std::uint64_t needed = total * blockSize;
    if (!FileTarget::IsRegular(mImageFile) && (!FileTarget::Size(mImageFile, size) || size < needed)) {
        mOut.Line("FATALDISKERROR: %s holds %llu bytes, fewer than the volume's %llu; nothing was written there.", path,
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(needed));
        CloseImage(*this);
        return -1;
    }
    std::unique_ptr<std::uint8_t[]> buffer = GroupBuffer(*this);
    if (!buffer) {
        CloseImage(*this);
        return -1;
    }
    // Whatever volume header the destination had goes first.
    std::vector<std::uint8_t> blank(kBlockBytes, 0);
    if (!FileTarget::WriteAll(mImageFile, kHeaderOffset, blank.data(), blank.size())) {
        mOut.Line("FATALDISKERROR: Duplicate Write Failed");
        CloseImage(*this);
        return -1;
    }
    std::uint64_t count = GroupCount(total);
    for (std::uint64_t step = 1; step <= count; ++step) {
        std::uint64_t g = step % count; // the first group last
        if (!InMap(*Zoomed(), g))
            continue;
        std::uint32_t first = static_cast<std::uint32_t>(g * kGroupBlocks);
        std::uint32_t n = GroupBlocks(g, total);
        std::uint64_t bytes = n * blockSize;
        if (!ReadGroup(*this, first, buffer.get(), bytes)) {
            CloseImage(*this);
            return -1;
        }
        if (!FileTarget::WriteAll(mImageFile, first * blockSize, buffer.get(), bytes)) {
            mOut.Line("FATALDISKERROR: Duplicate Write Failed");
            CloseImage(*this);
            return -1;
        }
        mOut.Line("Progress,Extentor,Duplicate,%lld,%d,%d", static_cast<long long>(first), Signed(total), Signed(n));
    }
    bool synced = ::fsync(mImageFile) == 0;
    CloseImage(*this);
    if (!synced) {
        mOut.Line("FATALDISKERROR: Duplicate Write Failed");
        return -1;
    }
    return 0;
}

int HFSPlus::WriteCompressedBitmap(const char* path)
{
    mImageOffset = kBlockBytes;
    if (!mHeaders.header)
        return -1;
    mImageFile = OpenTarget(*this, path, true, "FATALDISKERROR: Backup of the volume bitmap failed.");
    if (mImageFile < 0)
        return -1;
    if (!FileTarget::WriteAll(mImageFile, 0, &*mHeaders.header, sizeof(*mHeaders.header))) {
        mOut.Line("FATALDISKERROR: WriteVolumeHeaders First Write Failed");
        return -1;
    }
    // A restore reads the map's length from the header: a bitmap that does
    // not cover the volume, or no map, makes an image nothing can restore.
    if (BitmapBits() < TotalBlocks() || !BuildGroupMap(*this)) {
        mOut.Line("FATALDISKERROR: Backup of the volume bitmap failed.");
        return -1;
    }
    const std::vector<std::byte>& map = Zoomed()->bytes();
    mOut.Line("Bitmap,Length,%lld", static_cast<long long>(map.size()));
    for (std::uint64_t done = 0; done < map.size();) {
        std::uint64_t piece = std::min<std::uint64_t>(kMapPiece, map.size() - done);
        if (!FileTarget::WriteAll(mImageFile, mImageOffset, map.data() + done, piece)) {
            mOut.Line("FATALDISKERROR: Backup of the volume bitmap failed.");
            return -1;
        }
        mImageOffset += piece;
        done += piece;
    }
    return 0;
}

int HFSPlus::DuplicateToCompressed()
{
    if (mImageFile < 0) {
        mOut.Line("Error,Extentor,Duplicate,outfile");
        return -1;
    }
    if (!mHeaders.header || !BuildGroupMap(*this))
        return -1;
    std::unique_ptr<std::uint8_t[]> buffer = GroupBuffer(*this);
    if (!buffer)
        return -1;
    std::uint32_t total = TotalBlocks();
    std::uint64_t blockSize = BlockSize();
    std::uint64_t count = GroupCount(total);
    for (std::uint64_t g = 0; g < count; ++g) {
        if (!InMap(*Zoomed(), g))
            continue;
        std::uint32_t first = static_cast<std::uint32_t>(g * kGroupBlocks);
        std::uint32_t n = GroupBlocks(g, total);
        std::uint64_t bytes = n * blockSize;
        if (!ReadGroup(*this, first, buffer.get(), bytes))
            return -1;
        if (!FileTarget::WriteAll(mImageFile, mImageOffset, buffer.get(), bytes)) {
            mOut.Line("FATALDISKERROR: Duplicate Write Failed");
            return -1;
        }
        mImageOffset += bytes;
        mOut.Line("Progress,Extentor,Duplicate,%lld,%d,%d,%lld", static_cast<long long>(mImageOffset / blockSize),
                  Signed(total), Signed(n), static_cast<long long>(mImageOffset));
    }
    if (::fsync(mImageFile) != 0) {
        mOut.Line("FATALDISKERROR: Duplicate Write Failed");
        return -1;
    }
    CloseImage(*this);
    return 0;
}

} // namespace korvane::extentor
