#include "HFSPlus.h"

#include "BigEndian.h"
#include "VolumeLayout.h"
#include "hfsplus/VolumeCommit.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <span>

namespace korvane::extentor {

using namespace layout;

namespace {

std::unique_ptr<std::uint8_t[]> ZeroBlock()
{
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[kBlockBytes]());
}

int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

constexpr unsigned kJournalInfoBlockOffset = offsetof(hfsplus::HFSPlusVolumeHeader, journalInfoBlock);

std::uint32_t FirstDifference(const std::uint8_t* a, const std::uint8_t* b, unsigned from, unsigned to)
{
    while (from < to && a[from] == b[from])
        ++from;
    return from;
}

} // namespace

HFSPlus::HFSPlus(device::Device* device, int readDisk, LineWriter& out) : mDevice(device), mOut(out)
{
    mExtents.RemoveAll();
    mBlankSpaces.RemoveAll();
    mCatalogExtents.RemoveAll();
    if (readDisk != 0)
        GetBasicDiskData();
}

HFSPlus::~HFSPlus()
{
    // Views and records point into the trees' node buffers: they go first.
    mExtentsRecord.reset();
    mExtentsNode.reset();
    mCatalogRecord.reset();
    mCatalogNode.reset();
    mExtents.RemoveAll();
    mBlankSpaces.RemoveAll();
    mCatalogExtents.RemoveAll();
}

long long HFSPlus::ReadAt(std::uint64_t offset, void* buffer, std::uint64_t length)
{
    std::uint64_t size = mDevice->size();
    if (offset >= size || length == 0)
        return 0;
    std::uint64_t available = std::min(length, size - offset);
    if (!mDevice->read(offset, buffer, available))
        return -1;
    return static_cast<long long>(available);
}

long long HFSPlus::WriteAt(std::uint64_t offset, const void* buffer, std::uint64_t length)
{
    // A write that cannot be done in full (past the device's end) is a failure.
    if (length == 0)
        return 0;
    if (!mDevice->write(offset, buffer, length))
        return -1;
    return static_cast<long long>(length);
}

std::uint16_t HFSPlus::Header16(unsigned offset) const
{
    return GetU16(mVolumeHeader.get() + offset);
}

std::uint32_t HFSPlus::Header32(unsigned offset) const
{
    return GetU32(mVolumeHeader.get() + offset);
}

std::uint64_t HFSPlus::Header64(unsigned offset) const
{
    return GetU64(mVolumeHeader.get() + offset);
}

std::uint32_t HFSPlus::BlockSize() const
{
    return Header32(vh::blockSize);
}

std::uint32_t HFSPlus::TotalBlocks() const
{
    return Header32(vh::totalBlocks);
}

std::uint32_t HFSPlus::ForkStart(std::uint32_t where, unsigned k) const
{
    return Header32(vh::ForkOffset(where) + fork::StartBlock(k));
}

std::uint32_t HFSPlus::ForkCount(std::uint32_t where, unsigned k) const
{
    return Header32(vh::ForkOffset(where) + fork::BlockCount(k));
}

std::uint64_t HFSPlus::BlockOffset(std::uint32_t block) const
{
    return (mEmbeddedStart + block * mSectorsPerBlock) * kBlockBytes;
}

std::uint32_t HFSPlus::ReservedHeadBlocks() const
{
    std::uint32_t size = BlockSize();
    return size == 0 ? 1 : (1536 + size - 1) / size;
}

std::uint32_t HFSPlus::ReservedTailBlocks() const
{
    std::uint32_t size = BlockSize();
    return size == 0 ? 1 : (1024 + size - 1) / size;
}

bool HFSPlus::CheckWrapper()
{
    const std::uint8_t* m = mMDB.get();
    std::uint32_t blockSize = GetU32(m + mdb::drAlBlkSiz);
    std::uint16_t blocks = GetU16(m + mdb::drNmAlBlks);
    std::uint16_t freeBlocks = GetU16(m + mdb::drFreeBks);
    std::uint16_t embedStart = GetU16(m + mdb::drEmbedStartBlock);
    std::uint16_t embedCount = GetU16(m + mdb::drEmbedBlockCount);
    bool valid = true;
    auto fail = [&] { valid = false; };
    if (blockSize == 0) {
        mOut.Line("FATALDISKERROR: Invalid HFS allocation block size found in the wrapper master directory block (%d).", 0);
        fail();
    }
    if (blocks == 0) {
        mOut.Line("FATALDISKERROR: Invalid HFS total block count found in the wrapper master directory block (%d).", 0);
        fail();
    }
    if (blocks < freeBlocks) {
        mOut.Line("FATALDISKERROR: Invalid HFS free block count found in the wrapper master directory block (%d/%d).",
                  freeBlocks, blocks);
        fail();
    }
    if (GetU32(m + mdb::drXTClpSiz) == 0) {
        mOut.Line("FATALDISKERROR: Invalid HFS clump size for the extents overflow file found in the wrapper master "
                  "directory block (%d).", 0);
        fail();
    }
    if (GetU32(m + mdb::drCTClpSiz) == 0) {
        mOut.Line("FATALDISKERROR: Invalid HFS clump size for the catalog file found in the wrapper master directory "
                  "block (%d).", 0);
        fail();
    }
    if (embedStart == 0) {
        mOut.Line("FATALDISKERROR: Invalid embedded volume location found in the wrapper master directory block (%d/%d).",
                  0, blocks);
        fail();
    }
    if (blocks < embedStart) {
        mOut.Line("FATALDISKERROR: Invalid embedded volume location found in the wrapper master directory block (%d/%d).",
                  embedStart, blocks);
        fail();
    }
    if (embedCount == 0) {
        mOut.Line("FATALDISKERROR: Invalid embedded volume size found in the wrapper master directory block (%d/%d).", 0,
                  blocks);
        fail();
    }
    if (blocks < embedCount) {
        mOut.Line("FATALDISKERROR: Invalid embedded volume size found in the wrapper master directory block (%d/%d).",
                  embedCount, blocks);
        fail();
    }
    std::uint16_t embedSignature = GetU16(m + mdb::drEmbedSigWord);
    if (embedSignature != kHFSPlusSignature) {
        char chars[3] = {static_cast<char>(m[mdb::drEmbedSigWord]), static_cast<char>(m[mdb::drEmbedSigWord + 1]), 0};
        mOut.Line("FATALDISKERROR: Invalid embedded volume signature found in the wrapper master directory block "
                  "(%.4x,%.2s).", embedSignature, chars);
        fail();
    }
    return valid;
}

bool HFSPlus::CheckVolumeHeader()
{
    const std::uint8_t* h = mVolumeHeader.get();
    bool accepted = true;
    std::uint16_t signature = GetU16(h + vh::signature);
    if (signature != kHFSPlusSignature && signature != kHFSXSignature) {
        char chars[3] = {static_cast<char>(h[0]), static_cast<char>(h[1]), 0};
        mOut.Line("FATALDISKERROR: Invalid HFS+ signature found in the volume header (%.4X - %.2s).", signature, chars);
        accepted = false;
    }
    std::uint16_t version = GetU16(h + vh::version);
    if (version < 4 || version > 8) {
        mOut.Line("FATALDISKERROR: Invalid HFS+ version number in the volume header (%d).", version);
        accepted = false;
    }
    std::uint32_t blockSize = GetU32(h + vh::blockSize);
    if (blockSize == 0 || blockSize % kBlockBytes != 0) {
        mOut.Line("FATALDISKERROR: Invalid HFS+ allocation block size found in the volume header (%d).", Signed(blockSize));
        accepted = false;
    }
    std::uint32_t totalBlocks = GetU32(h + vh::totalBlocks);
    std::uint32_t freeBlocks = GetU32(h + vh::freeBlocks);
    std::uint32_t nextAllocation = GetU32(h + vh::nextAllocation);
    if (totalBlocks == 0) {
        mOut.Line("FATALDISKERROR: Invalid HFS+ total block count found in the volume header (%d).", 0);
        accepted = false;
    }
    if (totalBlocks < freeBlocks) {
        mOut.Line("FATALDISKERROR: Invalid HFS+ free block count found in the volume header (%d/%d).", Signed(freeBlocks),
                  Signed(totalBlocks));
        accepted = false;
    }
    if (totalBlocks < nextAllocation) {
        mOut.Line("FATALDISKERROR: Invalid HFS+ next allocation block pointer found found in the volume header (%d/%d).",
                  Signed(nextAllocation), Signed(totalBlocks));
        accepted = false;
    }
    if (GetU32(h + vh::rsrcClumpSize) == 0) {
        mOut.Line("FATALDISKERROR: Invalid HFS+ resource fork clump size found in the volume header (%d).", 0);
        accepted = false;
    }
    if (GetU32(h + vh::dataClumpSize) == 0) {
        mOut.Line("FATALDISKERROR: Invalid HFS+ data fork clump size found in the volume header (%d).", 0);
        accepted = false;
    }
    return accepted;
}

int HFSPlus::GetBasicDiskData()
{
    mEmbeddedStart = 0;
    mMDB = ZeroBlock();
    if (mMDB && ReadAt(kHeaderOffset, mMDB.get(), kBlockBytes) < 0) {
        mOut.Line("FATALDISKERROR: Read error whilst trying to read the Wrapper Master Directory Block");
        mMDB.reset();
    }
    if (mMDB && GetU16(mMDB.get() + mdb::drSigWord) != kWrapperSignature)
        mMDB.reset();
    if (mMDB && !CheckWrapper())
        mMDB.reset();
    if (mMDB) {
        const std::uint8_t* m = mMDB.get();
        std::uint32_t sectors = static_cast<std::uint32_t>(GetU16(m + mdb::drEmbedStartBlock)) *
                                    (GetU32(m + mdb::drAlBlkSiz) / kBlockBytes) +
                                GetU16(m + mdb::drAlBlSt);
        mEmbeddedStart = sectors;
    }

    mVolumeHeader = ZeroBlock();
    bool accepted = false;
    if (mVolumeHeader) {
        if (ReadAt(mEmbeddedStart * kBlockBytes + kHeaderOffset, mVolumeHeader.get(), kBlockBytes) < 0)
            mOut.Line("FATALDISKERROR: Read error whilst trying to read the HFS+ Volume Header block");
        else
            accepted = CheckVolumeHeader();
    }
    if (!accepted) {
        mVolumeHeader.reset();
        mOut.Line("FATALDISKERROR: Unable to get the HFS+ volume header.");
        return -1;
    }
    mTotalBlocks = TotalBlocks();
    mSectorsPerBlock = BlockSize() / kBlockBytes;
    GetBitMap();
    return 0;
}

hfsplus::VolumeSite HFSPlus::Site() const
{
    std::optional<hfsplus::HFSMasterDirectoryBlock> wrapper;
    if (mMDB)
        wrapper = hfsplus::loadStruct<hfsplus::HFSMasterDirectoryBlock>(
            std::span<const std::byte>(reinterpret_cast<const std::byte*>(mMDB.get()), kBlockBytes));
    return {mEmbeddedStart * kBlockBytes, hfsplus::volumeDiskEnd(wrapper ? &*wrapper : nullptr, mDevice->size())};
}

std::uint64_t HFSPlus::ContainerEnd() const
{
    return Site().diskEnd;
}

std::uint64_t HFSPlus::AlternateHeaderOffset(std::uint32_t totalBlocks) const
{
    return hfsplus::alternateHeaderPlaces(Site(), totalBlocks, BlockSize()).diskEnd;
}

std::uint64_t HFSPlus::BlockEndHeaderOffset(std::uint32_t totalBlocks) const
{
    return hfsplus::alternateHeaderPlaces(Site(), totalBlocks, BlockSize()).blockEnd;
}

hfsplus::HFSPlusVolumeHeader HFSPlus::HeaderStruct() const
{
    return hfsplus::loadStruct<hfsplus::HFSPlusVolumeHeader>(
        std::span<const std::byte>(reinterpret_cast<const std::byte*>(mVolumeHeader.get()), kBlockBytes));
}

int HFSPlus::WriteVolumeHeaders()
{
    if (!mVolumeHeader)
        return -1;
    std::memcpy(mVolumeHeader.get() + vh::lastMountedVersion, "qTvK", 4);
    bool flushFailed = false;
    if (!hfsplus::writeVolumeHeaderCopy(*mDevice, Site(), HeaderStruct(), hfsplus::HeaderCopy::Primary, &flushFailed)) {
        mOut.Line(flushFailed ? "FATALDISKERROR: WriteVolumeHeaders Flush Failed"
                              : "FATALDISKERROR: WriteVolumeHeaders First Write Failed");
        return -1;
    }
    if (!hfsplus::writeVolumeHeaderCopy(*mDevice, Site(), HeaderStruct(), hfsplus::HeaderCopy::Alternate, &flushFailed)) {
        mOut.Line(flushFailed ? "FATALDISKERROR: WriteVolumeHeaders Flush Failed"
                              : "FATALDISKERROR: WriteVolumeHeaders Second Write Failed");
        return -1;
    }
    return 0;
}

int HFSPlus::WriteAlternateHeader()
{
    return hfsplus::writeVolumeHeaderCopy(*mDevice, Site(), HeaderStruct(), hfsplus::HeaderCopy::Alternate) ? 0 : -1;
}

bool HFSPlus::HoldsVolumeHeader(std::uint64_t offset)
{
    std::uint8_t sector[kBlockBytes];
    if (ReadAt(offset, sector, kBlockBytes) != static_cast<long long>(kBlockBytes))
        return false;
    std::uint16_t signature = GetU16(sector + vh::signature);
    return signature == kHFSPlusSignature || signature == kHFSXSignature;
}

int HFSPlus::EraseHeaderCopy(std::uint64_t offset)
{
    std::uint8_t zero[kBlockBytes] = {};
    return WriteAt(offset, zero, kBlockBytes) < 0 ? -1 : 0;
}

int HFSPlus::CheckAlternateHeader()
{
    if (!mVolumeHeader)
        return -1;
    std::uint64_t volumeEnd = (mEmbeddedStart + std::uint64_t(TotalBlocks()) * mSectorsPerBlock) * kBlockBytes;
    std::uint64_t container = ContainerEnd();
    if (volumeEnd > container) {
        mOut.Line("FATALDISKERROR: The volume header's total blocks (%d) reach past the end of the device (%lld "
                  "sectors from the volume's start).", Signed(TotalBlocks()),
                  static_cast<long long>(container / kBlockBytes - mEmbeddedStart));
        return -1;
    }
    // The format's place, and on a disk that ends part way into a block the
    // end of the last whole block, where other writers keep it: every copy
    // found must agree, and one must be there.
    std::uint64_t offset = AlternateHeaderOffset(TotalBlocks());
    std::uint64_t blockEnd = BlockEndHeaderOffset(TotalBlocks());
    bool two = blockEnd != offset;
    bool found = false;
    for (int copy = 0; copy < (two ? 2 : 1); ++copy) {
        std::uint64_t place = copy == 0 ? offset : blockEnd;
        std::uint8_t alternate[kBlockBytes];
        if (ReadAt(place, alternate, kBlockBytes) != static_cast<long long>(kBlockBytes)) {
            mOut.Line("FATALDISKERROR: The alternate volume header (sector %lld) cannot be read.",
                      static_cast<long long>(place / kBlockBytes));
            return -1;
        }
        std::uint16_t signature = GetU16(alternate + vh::signature);
        if (two && signature != kHFSPlusSignature && signature != kHFSXSignature)
            continue; // no copy at one of the two places
        found = true;
        // What places and sizes the volume's structures must agree; counts,
        // dates and the mounted state may lag behind in the copy.
        const std::uint8_t* h = mVolumeHeader.get();
        struct Span {
            unsigned from, to;
        };
        constexpr Span kSame[] = {{vh::signature, vh::attributes}, {vh::createDate, vh::modifyDate},
                                  {vh::blockSize, vh::freeBlocks}, {kJournalInfoBlockOffset, kJournalInfoBlockOffset + 4},
                                  {vh::allocationFile, kBlockBytes}};
        for (const Span& span : kSame) {
            if (std::memcmp(h + span.from, alternate + span.from, span.to - span.from) != 0) {
                mOut.Line("FATALDISKERROR: The alternate volume header (sector %lld) does not match the volume header "
                          "(byte %d differs); the volume was left part way through a change.",
                          static_cast<long long>(place / kBlockBytes),
                          Signed(FirstDifference(h, alternate, span.from, span.to)));
                return -1;
            }
        }
    }
    if (!found) {
        mOut.Line("FATALDISKERROR: The alternate volume header (sector %lld) does not match the volume header "
                  "(byte 0 differs); the volume was left part way through a change.",
                  static_cast<long long>(offset / kBlockBytes));
        return -1;
    }
    return 0;
}

} // namespace korvane::extentor
