#include "HFSPlus.h"

#include "VolumeLayout.h"

#include <algorithm>
#include <utility>

namespace korvane::extentor {

using namespace layout;

namespace {

int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

} // namespace

HFSPlus::HFSPlus(device::Device* device, int readDisk, LineWriter& out) : mHeaders(device), mDevice(device), mOut(out)
{
    mExtents.RemoveAll();
    mBlankSpaces.RemoveAll();
    mCatalogExtents.RemoveAll();
    if (readDisk != 0)
        GetBasicDiskData();
}

HFSPlus::~HFSPlus()
{
    mExtents.RemoveAll();
    mBlankSpaces.RemoveAll();
    mCatalogExtents.RemoveAll();
}

long long HFSPlus::ReadAt(std::uint64_t offset, void* buffer, std::uint64_t length)
{
    return ReadUpTo(*mDevice, offset, buffer, length);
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

std::uint32_t HFSPlus::BlockSize() const
{
    return mHeaders.header->blockSize;
}

std::uint32_t HFSPlus::TotalBlocks() const
{
    return mHeaders.header->totalBlocks;
}

const hfsplus::HFSPlusForkData& HFSPlus::HeaderFork(std::uint32_t where) const
{
    const hfsplus::HFSPlusVolumeHeader& h = *mHeaders.header;
    switch (where) {
    case kWhereAllocationFile:
        return h.allocationFile;
    case kWhereExtentsFile:
        return h.extentsFile;
    case kWhereCatalogFile:
        return h.catalogFile;
    case kWhereAttributesFile:
        return h.attributesFile;
    default:
        return h.startupFile;
    }
}

hfsplus::HFSPlusForkData& HFSPlus::HeaderFork(std::uint32_t where)
{
    return const_cast<hfsplus::HFSPlusForkData&>(std::as_const(*this).HeaderFork(where));
}

std::uint32_t HFSPlus::ForkStart(std::uint32_t where, unsigned k) const
{
    return HeaderFork(where).extents.extents[k].startBlock;
}

std::uint32_t HFSPlus::ForkCount(std::uint32_t where, unsigned k) const
{
    return HeaderFork(where).extents.extents[k].blockCount;
}

std::uint64_t HFSPlus::BlockOffset(std::uint32_t block) const
{
    return (mHeaders.embeddedStart + block * mSectorsPerBlock) * kBlockBytes;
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

int HFSPlus::GetBasicDiskData()
{
    using WrapperFault = VolumeHeaders::WrapperFault;
    using HeaderFault = VolumeHeaders::HeaderFault;
    const VolumeHeaders::ReadReport read = mHeaders.Read();
    if (read.wrapperUnreadable)
        mOut.Line("FATALDISKERROR: Read error whilst trying to read the Wrapper Master Directory Block");
    const hfsplus::HFSMasterDirectoryBlock& m = read.wrapperRead;
    const int blocks = m.drNmAlBlks.get();
    for (WrapperFault fault : read.wrapperFaults) {
        switch (fault) {
        case WrapperFault::BlockSize:
            mOut.Line("FATALDISKERROR: Invalid HFS allocation block size found in the wrapper master directory block "
                      "(%d).", 0);
            break;
        case WrapperFault::TotalBlocks:
            mOut.Line("FATALDISKERROR: Invalid HFS total block count found in the wrapper master directory block (%d).",
                      0);
            break;
        case WrapperFault::FreeBlocks:
            mOut.Line("FATALDISKERROR: Invalid HFS free block count found in the wrapper master directory block "
                      "(%d/%d).", static_cast<int>(m.drFreeBks.get()), blocks);
            break;
        case WrapperFault::ExtentsClump:
            mOut.Line("FATALDISKERROR: Invalid HFS clump size for the extents overflow file found in the wrapper master "
                      "directory block (%d).", 0);
            break;
        case WrapperFault::CatalogClump:
            mOut.Line("FATALDISKERROR: Invalid HFS clump size for the catalog file found in the wrapper master directory "
                      "block (%d).", 0);
            break;
        case WrapperFault::EmbedStartZero:
        case WrapperFault::EmbedStartPast:
            mOut.Line("FATALDISKERROR: Invalid embedded volume location found in the wrapper master directory block "
                      "(%d/%d).", fault == WrapperFault::EmbedStartZero ? 0 : static_cast<int>(m.drEmbedExtent.startBlock.get()),
                      blocks);
            break;
        case WrapperFault::EmbedCountZero:
        case WrapperFault::EmbedCountPast:
            mOut.Line("FATALDISKERROR: Invalid embedded volume size found in the wrapper master directory block (%d/%d).",
                      fault == WrapperFault::EmbedCountZero ? 0 : static_cast<int>(m.drEmbedExtent.blockCount.get()),
                      blocks);
            break;
        case WrapperFault::EmbedSignature: {
            const char chars[3] = {static_cast<char>(m.drEmbedSigWord.bytes[0]),
                                   static_cast<char>(m.drEmbedSigWord.bytes[1]), 0};
            mOut.Line("FATALDISKERROR: Invalid embedded volume signature found in the wrapper master directory block "
                      "(%.4x,%.2s).", static_cast<unsigned>(m.drEmbedSigWord.get()), chars);
            break;
        }
        }
    }

    if (read.headerUnreadable)
        mOut.Line("FATALDISKERROR: Read error whilst trying to read the HFS+ Volume Header block");
    const hfsplus::HFSPlusVolumeHeader& h = read.headerRead;
    for (HeaderFault fault : read.headerFaults) {
        switch (fault) {
        case HeaderFault::Signature: {
            const char chars[3] = {static_cast<char>(h.signature.bytes[0]), static_cast<char>(h.signature.bytes[1]), 0};
            mOut.Line("FATALDISKERROR: Invalid HFS+ signature found in the volume header (%.4X - %.2s).",
                      static_cast<unsigned>(h.signature.get()), chars);
            break;
        }
        case HeaderFault::Version:
            mOut.Line("FATALDISKERROR: Invalid HFS+ version number in the volume header (%d).",
                      static_cast<int>(h.version.get()));
            break;
        case HeaderFault::BlockSize:
            mOut.Line("FATALDISKERROR: Invalid HFS+ allocation block size found in the volume header (%d).",
                      Signed(h.blockSize));
            break;
        case HeaderFault::TotalBlocks:
            mOut.Line("FATALDISKERROR: Invalid HFS+ total block count found in the volume header (%d).", 0);
            break;
        case HeaderFault::FreeBlocks:
            mOut.Line("FATALDISKERROR: Invalid HFS+ free block count found in the volume header (%d/%d).",
                      Signed(h.freeBlocks), Signed(h.totalBlocks));
            break;
        case HeaderFault::NextAllocation:
            mOut.Line("FATALDISKERROR: Invalid HFS+ next allocation block pointer found found in the volume header "
                      "(%d/%d).", Signed(h.nextAllocation), Signed(h.totalBlocks));
            break;
        case HeaderFault::ResourceClump:
            mOut.Line("FATALDISKERROR: Invalid HFS+ resource fork clump size found in the volume header (%d).", 0);
            break;
        case HeaderFault::DataClump:
            mOut.Line("FATALDISKERROR: Invalid HFS+ data fork clump size found in the volume header (%d).", 0);
            break;
        }
    }
    if (!read.accepted) {
        mOut.Line("FATALDISKERROR: Unable to get the HFS+ volume header.");
        return -1;
    }
    mTotalBlocks = TotalBlocks();
    mSectorsPerBlock = BlockSize() / kBlockBytes;
    GetBitMap();
    return 0;
}

int HFSPlus::WriteVolumeHeaders()
{
    if (!mHeaders.header)
        return -1;
    return TellHeaderWrite(mHeaders.WritePair());
}

int HFSPlus::TellHeaderWrite(VolumeHeaders::WriteFault fault)
{
    switch (fault) {
    case VolumeHeaders::WriteFault::None:
        return 0;
    case VolumeHeaders::WriteFault::Primary:
        mOut.Line("FATALDISKERROR: WriteVolumeHeaders First Write Failed");
        break;
    case VolumeHeaders::WriteFault::Alternate:
        mOut.Line("FATALDISKERROR: WriteVolumeHeaders Second Write Failed");
        break;
    case VolumeHeaders::WriteFault::Flush:
        mOut.Line("FATALDISKERROR: WriteVolumeHeaders Flush Failed");
        break;
    }
    return -1;
}

int HFSPlus::CheckAlternateHeader()
{
    return CheckHeaderPlace(false);
}

int HFSPlus::CheckDeviceLength()
{
    return CheckHeaderPlace(true);
}

int HFSPlus::CheckHeaderPlace(bool lengthOnly)
{
    if (!mHeaders.header)
        return -1;
    using Fault = VolumeHeaders::AlternateReport::Fault;
    const VolumeHeaders::AlternateReport report = mHeaders.CheckAlternate();
    if (lengthOnly && report.fault != Fault::PastDevice)
        return 0;
    switch (report.fault) {
    case Fault::None:
        return 0;
    case Fault::PastDevice:
        mOut.Line("FATALDISKERROR: The volume header's total blocks (%d) reach past the end of the device (%lld "
                  "sectors from the volume's start).", Signed(TotalBlocks()),
                  static_cast<long long>(report.deviceSectors));
        break;
    case Fault::Unreadable:
        mOut.Line("FATALDISKERROR: The alternate volume header (sector %lld) cannot be read.",
                  static_cast<long long>(report.sector));
        break;
    case Fault::Differs:
        mOut.Line("FATALDISKERROR: The alternate volume header (sector %lld) does not match the volume header "
                  "(byte %d differs); the volume was left part way through a change.",
                  static_cast<long long>(report.sector), Signed(report.byte));
        break;
    }
    return -1;
}

} // namespace korvane::extentor
