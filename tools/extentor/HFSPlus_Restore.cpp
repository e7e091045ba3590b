// Writing an image back onto a device (engine mode 44). The image has no
// checksum, so before a byte of the device changes it is checked whole: its
// header must describe a volume that fits the device, its length must be
// exactly what its header and map call for, the volume header inside its
// first group must be its own header, and its map must be the one that its
// own allocation bitmap gives.
#include "HFSPlus.h"

#include "FileTarget.h"
#include "ImageGroups.h"
#include "VolumeLayout.h"
#include "hfsplus/ForkMap.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace korvane::extentor {

using namespace layout;
using namespace groups;

namespace {

// Progress lines print block counts with %d, which takes an int. A count of 2^31 or more comes out
// negative: 0x80000000 prints as -2147483648.
int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

// Shared by HeaderFault and MapFault, so a short extent list reads the same whether the header
// alone shows it or the overflow records had to be read first.
std::string AllocationShort(std::uint64_t bitmapBytes)
{
    return "its allocation file's extents do not hold its " + std::to_string(bitmapBytes) + " bytes";
}

// Why a header read from an image describes no volume that the device can
// take; empty when it does.
std::string HeaderFault(const hfsplus::HFSPlusVolumeHeader& h, std::uint64_t deviceSize)
{
    std::uint16_t signature = h.signature;
    if (signature != hfsplus::kHFSPlusSigWord && signature != hfsplus::kHFSXSigWord)
        return "its volume header has no HFS+ signature";
    std::uint16_t version = h.version;
    if (version < 4 || version > 8)
        return "its volume header has version " + std::to_string(version);
    std::uint32_t blockSize = h.blockSize;
    // Zero needs its own test because 0 % kBlockBytes is 0 and would pass as a multiple. Exactly 1
    // MiB is still accepted.
    if (blockSize == 0 || blockSize % kBlockBytes != 0 || blockSize > (1u << 20))
        return "its block size of " + std::to_string(blockSize) + " bytes is not one a volume has";
    std::uint32_t total = h.totalBlocks;
    if (total < 2)
        return "its volume has " + std::to_string(total) + " blocks";
    // Widened before multiplying: 2,000,000 blocks of 4096 bytes are 8,192,000,000 bytes, which 32
    // bits cannot hold.
    std::uint64_t bytes = std::uint64_t(total) * blockSize;
    if (bytes > deviceSize)
        return "its volume of " + std::to_string(bytes) + " bytes does not fit the device's " +
               std::to_string(deviceSize);
    if (h.freeBlocks.get() > total || h.nextAllocation.get() > total)
        return "its free block count or next allocation block lies beyond its " + std::to_string(total) + " blocks";
    std::uint64_t bitmapBytes = h.allocationFile.logicalSize;
    // The bitmap has one bit per block, rounded up to whole bytes: 1001 blocks need (1001 + 7) / 8
    // = 126. The upper bound also limits the map length that ReadCompressedBitmap derives from
    // this size and allocates.
    if (bitmapBytes < (std::uint64_t(total) + 7) / 8 || bitmapBytes > bytes)
        return "its allocation file of " + std::to_string(bitmapBytes) + " bytes does not fit its " +
               std::to_string(total) + " blocks";
    std::uint64_t covered = 0;
    unsigned taken = 0;
    for (const hfsplus::HFSPlusExtentDescriptor& extent : h.allocationFile.extents.extents) {
        std::uint32_t start = extent.startBlock, count = extent.blockCount;
        // A descriptor that starts at block 0 ends the list. It is not counted in taken, so a list
        // that ends early and falls short is refused below.
        if (start == 0)
            break;
        // The sum is taken in 64 bits; in 32 bits a start near the top could wrap round to a small
        // block number and pass.
        if (std::uint64_t(start) + count > total)
            return "its allocation file lies beyond its " + std::to_string(total) + " blocks";
        covered += std::uint64_t(count) * blockSize;
        ++taken;
    }
    // With all eight taken the rest may be in extents overflow records, which
    // the bitmap's check reads from the image.
    if (covered < bitmapBytes && taken < fork::kExtentCount)
        return AllocationShort(bitmapBytes);
    return {};
}

// Where each group's data begins in the image (none for a group not in it)
// and where the data ends.
struct ImageLayout {
    std::vector<std::uint64_t> offsets;
    std::uint64_t end = 0;
    // Zero would not do as the mark for a missing group only by convention; all ones is a value
    // that no group's data can start at.
    static constexpr std::uint64_t kNone = ~std::uint64_t(0);
};

// The image is one header block, the group map, then the data of the groups in the map, packed in
// ascending order. With groups 0 and 2 in the map and 1 left out, group 2's data starts right
// where group 0's ends. ReadCompressedBitmap checks the file's length against this, and
// DuplicateFromCompressed lays it out again to find the data.
ImageLayout Lay(const hfsplus::AllocationBitmap& map, std::uint32_t total, std::uint32_t blockSize)
{
    ImageLayout layout;
    std::uint64_t offset = kBlockBytes + map.bytes().size();
    std::uint64_t count = GroupCount(total);
    layout.offsets.assign(count, ImageLayout::kNone);
    for (std::uint64_t g = 0; g < count; ++g) {
        if (!InMap(map, g))
            continue;
        layout.offsets[g] = offset;
        // The group's own block count is used because the volume need not end on a group boundary.
        offset += std::uint64_t(GroupBlocks(g, total)) * blockSize;
    }
    layout.end = offset;
    return layout;
}

// The volume an image holds, read in place: a group's blocks where the
// layout puts them in the image file. A group the image leaves out cannot
// be read.
class ImageVolume final : public device::Device {
public:
    // The layout is held by reference and must outlive this object. The descriptor is borrowed;
    // closing it stays with the caller.
    ImageVolume(int fd, const ImageLayout& layout, std::uint32_t blockSize, std::uint32_t total)
        : fd_(fd)
        , layout_(layout)
        , blockSize_(blockSize)
        , total_(total)
    {
    }
    std::uint64_t size() const override { return std::uint64_t(total_) * blockSize_; }
    // This is the device's unit, not the volume's allocation block size, which is kept in
    // blockSize_.
    std::uint32_t blockSize() const override { return kBlockBytes; }
    bool writable() const override { return false; }
    std::string name() const override { return "the image"; }
    Status read(std::uint64_t offset, std::span<std::byte> out) override
    {
        // Compared by subtraction, since offset + out.size() could wrap round; the first test
        // keeps size() - offset from going below zero.
        if (offset > size() || out.size() > size() - offset)
            return Status::failure("a read past the end of the image's volume");
        const std::uint64_t groupBytes = kGroupBlocks * blockSize_;
        // Groups that are neighbours in the volume may lie apart in the image, so a read is split
        // at each group boundary. A read of 300 bytes that starts 100 bytes before a group's end
        // takes 100 from that group and 200 from the next.
        for (std::size_t done = 0; done < out.size();) {
            std::uint64_t at = offset + done, g = at / groupBytes, within = at % groupBytes;
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, groupBytes - within));
            // Must come before the offset is used: kNone + within would wrap to a small, wrong
            // file position.
            if (!Holds(g))
                return Status::failure("group " + std::to_string(g) + " is not in the image");
            if (!FileTarget::ReadAll(fd_, layout_.offsets[g] + within, out.data() + done, n))
                return Status::failure("the image cannot be read");
            done += n;
        }
        return Status::success();
    }
    Status write(std::uint64_t, std::span<const std::byte>) override { return Status::failure("the image is not written"); }
    Status flush() override { return Status::success(); }
    bool Holds(std::uint64_t group) const
    {
        return group < layout_.offsets.size() && layout_.offsets[group] != ImageLayout::kNone;
    }

private:
    int fd_;
    const ImageLayout& layout_;
    std::uint64_t blockSize_;
    std::uint32_t total_;
};

// Reads the image's own allocation bitmap through its whole fork (the
// extents overflow records in the image included) and compares its zoom
// with the map. Empty when they agree, else why not.
std::string MapFault(int fd, const hfsplus::HFSPlusVolumeHeader& h, const hfsplus::AllocationBitmap& map,
                     const ImageLayout& layout)
{
    std::uint32_t total = h.totalBlocks;
    std::uint32_t blockSize = h.blockSize;
    std::uint64_t bitmapBytes = h.allocationFile.logicalSize;
    ImageVolume volume(fd, layout, blockSize, total);
    hfsplus::ForkMap allocation(0, blockSize, HFSPlus::AllocationRuns(volume, h, 0), bitmapBytes);
    std::vector<hfsplus::ForkMap::Piece> pieces;
    // Here the case that HeaderFault let through, eight descriptors that fall short, is settled
    // with the overflow records counted in.
    if (!allocation.pieces(0, static_cast<std::size_t>(bitmapBytes), &pieces))
        return AllocationShort(bitmapBytes);
    for (const hfsplus::ForkMap::Piece& piece : pieces) {
        // The - 1 makes the last block the one that holds the piece's last byte. With 4096-byte
        // blocks, a piece at 8192 of 4097 bytes covers blocks 2 and 3.
        for (std::uint64_t b = piece.deviceOffset / blockSize; b <= (piece.deviceOffset + piece.length - 1) / blockSize; ++b)
            if (!volume.Holds(b / kGroupBlocks))
                return "the blocks of its allocation file are not in it";
    }
    // A piece at a time, each used run setting the groups it touches.
    hfsplus::AllocationBitmap zoom(map.totalBlocks(), map.bytes().size());
    std::vector<std::byte> chunk(static_cast<std::size_t>(std::min(bitmapBytes, kMapPiece)));
    for (std::uint64_t position = 0; position < bitmapBytes; position += chunk.size()) {
        std::span<std::byte> part(chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), bitmapBytes - position)));
        if (!allocation.read(volume, position, part))
            return "its allocation file cannot be read from it";
        std::uint64_t first = position * 8;
        // The allocation file may be longer than the volume needs. The excess is still read, so an
        // unreadable tail refuses the image, but its bits say nothing about groups.
        if (first >= total)
            continue;
        // Cuts off the padding bits after the last block: with 20 blocks in a 3-byte bitmap, 20 of
        // the 24 bits count.
        std::uint32_t bits = static_cast<std::uint32_t>(std::min<std::uint64_t>(part.size() * 8, total - first));
        hfsplus::AllocationBitmap piece(bits, part);
        for (std::uint32_t b = 0; b < bits;) {
            std::uint32_t start = piece.firstWithState(true, b, bits);
            if (start >= bits)
                break;
            std::uint32_t end = piece.firstWithState(false, start, bits);
            // The run's end is exclusive, so end - 1 is its last used block. Without the - 1, a
            // run that stops exactly at a group boundary would also mark the next group.
            std::uint64_t from = (first + start) / kGroupBlocks, to = (first + end - 1) / kGroupBlocks;
            zoom.set(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - from + 1));
            b = end;
        }
    }
    std::uint64_t count = GroupCount(total);
    // The first and last groups belong in the map whatever the bitmap says, as they hold the
    // volume headers. ReadCompressedBitmap has already required both.
    zoom.set(0, 1);
    zoom.set(static_cast<std::uint32_t>(count - 1), 1);
    for (std::uint32_t g = 0; g < map.totalBlocks(); ++g) {
        if (zoom.used(g) != map.used(g))
            return "its group map disagrees with its allocation file at group " + std::to_string(g);
    }
    return {};
}

} // namespace

// Checks the image and, if all of it holds, takes over its header, map and open file for
// DuplicateFromCompressed. On failure it returns -1 with the file closed and the header and map
// members untouched. The device is not written here.
int HFSPlus::ReadCompressedBitmap(const char* path)
{
    mImageOffset = kBlockBytes;
    CloseImage(*this);
    bool onSource = false;
    // An image on the target device would be overwritten while it is being read, so such a path is
    // turned down; onSource tells that case from an ordinary failure to open.
    int fd = FileTarget::OpenForReadingApart(path, *mDevice, onSource);
    if (fd < 0) {
        if (onSource)
            mOut.Line("FATALDISKERROR: %s lies on the device to be written; it is not restored.", path);
        mOut.Line("FATALDISKERROR: Restore of the volume bitmap failed.");
        return -1;
    }
    auto refuse = [&](const std::string& why) {
        mOut.Line("FATALDISKERROR: The image %s cannot be restored: %s. Nothing was written.", path, why.c_str());
        ::close(fd);
        return -1;
    };
    auto readError = [&] {
        mOut.Line("FATALDISKERROR: Restore of the volume bitmap failed because of a read error.");
        ::close(fd);
        return -1;
    };
    hfsplus::HFSPlusVolumeHeader header {};
    if (!FileTarget::ReadAll(fd, 0, &header, sizeof(header)))
        return readError();
    // Comes before the header's sizes are used: the map's length and the group count below rest on
    // them.
    std::string fault = HeaderFault(header, mDevice->size());
    if (!fault.empty())
        return refuse(fault);
    std::uint32_t total = header.totalBlocks;
    std::uint32_t blockSize = header.blockSize;
    std::uint64_t mapLength = MapLength(header.allocationFile.logicalSize);
    std::optional<hfsplus::AllocationBitmap> map;
    if (!NewBitmap(mapLength, map)) {
        mOut.Line("Error,Extentor,Duplicate,memory");
        ::close(fd);
        return -1;
    }
    mOut.Line("Bitmap,Length,%lld", static_cast<long long>(mapLength));
    // mImageOffset moves along with the map and ends just past it, where the first group's data
    // begins.
    for (std::uint64_t done = 0; done < mapLength;) {
        std::uint64_t piece = std::min(kMapPiece, mapLength - done);
        if (!FileTarget::ReadAll(fd, mImageOffset, map->writableBytes().data() + done, piece))
            return readError();
        mImageOffset += piece;
        done += piece;
    }

    std::uint64_t count = GroupCount(total);
    // The map can have more bits than the volume has groups. Lay stops at the last group and would
    // pass over a stray bit, so it is caught here.
    if (count < map->totalBlocks() && map->firstWithState(true, static_cast<std::uint32_t>(count), map->totalBlocks()) <
                                          map->totalBlocks())
        return refuse("its group map has groups past the end of its volume");
    // Group 0 must be present before layout.offsets[0] is used below.
    if (!InMap(*map, 0) || !InMap(*map, count - 1))
        return refuse("its group map leaves out a group that holds a volume header");
    ImageLayout layout = Lay(*map, total, blockSize);
    std::uint64_t size = 0;
    if (!FileTarget::Size(fd, size))
        return readError();
    // The length must match exactly, so both a truncated image and one with extra bytes at its end
    // are refused.
    if (size != layout.end)
        return refuse("it is " + std::to_string(size) + " bytes long, but its header and group map call for " +
                      std::to_string(layout.end));
    std::vector<std::uint8_t> inner(kBlockBytes);
    if (!FileTarget::ReadAll(fd, layout.offsets[0] + kHeaderOffset, inner.data(), inner.size()))
        return readError();
    if (std::memcmp(inner.data(), &header, sizeof(header)) != 0)
        return refuse("the volume header inside it differs from its own header");
    // Runs last because it reads the bitmap through the layout, which the length check has just
    // matched to the file.
    fault = MapFault(fd, header, *map, layout);
    if (!fault.empty())
        return refuse(fault);

    // The image's header and map stand for the volume from here on.
    mHeaders.header = header;
    mSectorsPerBlock = blockSize / kBlockBytes;
    mBitmap = std::move(map);
    mAllocationOverflow.clear();
    ZoomToBitmap();
    // Set only after every check has passed; the descriptor now belongs to the object, and
    // DuplicateFromCompressed closes it through CloseImage.
    mImageFile = fd;
    return 0;
}

// Needs a successful ReadCompressedBitmap first, which leaves the image open and its header and
// map in place. The image is closed on every way out after that, so another restore has to read it
// again.
int HFSPlus::DuplicateFromCompressed()
{
    if (mImageFile < 0) {
        mOut.Line("Error,Extentor,Duplicate,outfile");
        return -1;
    }
    std::uint32_t total = TotalBlocks();
    std::uint64_t blockSize = BlockSize();
    mOut.Line("COUNT %lld", static_cast<long long>(blockSize * kGroupBlocks));
    std::unique_ptr<std::uint8_t[]> buffer = GroupBuffer(*this);
    if (!buffer) {
        CloseImage(*this);
        return -1;
    }
    ImageLayout layout = Lay(*Zoomed(), total, blockSize);
    // The device's old volume header goes first and the group that holds
    // the new one comes last, so a restore cut short leaves no volume that
    // passes for the image's.
    std::vector<std::uint8_t> blank(kBlockBytes, 0);
    if (!mDevice->writable() || !mDevice->write(kHeaderOffset, blank.data(), blank.size())) {
        mOut.Line("FATALDISKERROR: Duplicate Write Failed");
        CloseImage(*this);
        return -1;
    }
    std::uint64_t count = GroupCount(total);
    for (std::uint64_t step = 1; step <= count; ++step) {
        // Turns the steps into the order 1, 2, ..., count - 1, 0. With four groups that is 1, 2,
        // 3, 0; with one, step 1 gives group 0 at once.
        std::uint64_t g = step % count;
        // A group left out keeps whatever the device had there. MapFault has shown that the
        // image's bitmap marks no block in it used.
        if (layout.offsets[g] == ImageLayout::kNone)
            continue;
        std::uint32_t n = GroupBlocks(g, total);
        std::uint64_t bytes = n * blockSize;
        if (!FileTarget::ReadAll(mImageFile, layout.offsets[g], buffer.get(), bytes)) {
            mOut.Line("FATALDISKERROR: Duplicate Read Failed");
            CloseImage(*this);
            return -1;
        }
        // The data is packed in the image but goes to the group's own place on the device, so the
        // two offsets part after the first group left out.
        if (!mDevice->write(g * kGroupBlocks * blockSize, buffer.get(), bytes)) {
            mOut.Line("FATALDISKERROR: Duplicate Write Failed");
            CloseImage(*this);
            return -1;
        }
        // This is the end of the data just read, not a running total. As group 0 comes last, the
        // final progress line of a volume with several groups shows a smaller offset than the one
        // before it.
        mImageOffset = layout.offsets[g] + bytes;
        mOut.Line("Progress,Extentor,Duplicate,%lld,%d,%d,%lld", static_cast<long long>(mImageOffset / blockSize),
                  Signed(total), Signed(n), static_cast<long long>(mImageOffset));
    }
    CloseImage(*this);
    // Success is reported only once the device has flushed, since a write that returned may still
    // be in a cache.
    if (!mDevice->flush()) {
        mOut.Line("FATALDISKERROR: Duplicate Write Failed");
        return -1;
    }
    return 0;
}

} // namespace korvane::extentor
