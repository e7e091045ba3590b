#include "VolumeHeaders.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

namespace korvane::extentor {

namespace {

using hfsplus::HFSMasterDirectoryBlock;
using hfsplus::HFSPlusVolumeHeader;

constexpr std::uint32_t kSector = hfsplus::kSectorSize;
constexpr std::uint64_t kHeaderOffset = hfsplus::kVolumeHeaderOffset;

bool IsHeaderSignature(std::uint16_t signature)
{
    return signature == hfsplus::kHFSPlusSigWord || signature == hfsplus::kHFSXSigWord;
}

} // namespace

long long ReadUpTo(device::Device& device, std::uint64_t offset, void* buffer, std::uint64_t length)
{
    std::uint64_t size = device.size();
    if (offset >= size || length == 0)
        return 0;
    std::uint64_t available = std::min(length, size - offset);
    if (!device.read(offset, buffer, available))
        return -1;
    return static_cast<long long>(available);
}

std::vector<VolumeHeaders::WrapperFault> VolumeHeaders::CheckWrapper(const HFSMasterDirectoryBlock& m)
{
    std::vector<WrapperFault> faults;
    const std::uint16_t blocks = m.drNmAlBlks;
    const std::uint16_t embedStart = m.drEmbedExtent.startBlock;
    const std::uint16_t embedCount = m.drEmbedExtent.blockCount;
    if (m.drAlBlkSiz.get() == 0)
        faults.push_back(WrapperFault::BlockSize);
    if (blocks == 0)
        faults.push_back(WrapperFault::TotalBlocks);
    if (blocks < m.drFreeBks.get())
        faults.push_back(WrapperFault::FreeBlocks);
    if (m.drXTClpSiz.get() == 0)
        faults.push_back(WrapperFault::ExtentsClump);
    if (m.drCTClpSiz.get() == 0)
        faults.push_back(WrapperFault::CatalogClump);
    if (embedStart == 0)
        faults.push_back(WrapperFault::EmbedStartZero);
    if (blocks < embedStart)
        faults.push_back(WrapperFault::EmbedStartPast);
    if (embedCount == 0)
        faults.push_back(WrapperFault::EmbedCountZero);
    if (blocks < embedCount)
        faults.push_back(WrapperFault::EmbedCountPast);
    if (m.drEmbedSigWord.get() != hfsplus::kHFSPlusSigWord)
        faults.push_back(WrapperFault::EmbedSignature);
    return faults;
}

std::vector<VolumeHeaders::HeaderFault> VolumeHeaders::CheckHeader(const HFSPlusVolumeHeader& h)
{
    std::vector<HeaderFault> faults;
    if (!IsHeaderSignature(h.signature))
        faults.push_back(HeaderFault::Signature);
    const std::uint16_t version = h.version;
    if (version < 4 || version > 8)
        faults.push_back(HeaderFault::Version);
    const std::uint32_t blockSize = h.blockSize;
    if (blockSize == 0 || blockSize % kSector != 0)
        faults.push_back(HeaderFault::BlockSize);
    const std::uint32_t totalBlocks = h.totalBlocks;
    if (totalBlocks == 0)
        faults.push_back(HeaderFault::TotalBlocks);
    if (totalBlocks < h.freeBlocks.get())
        faults.push_back(HeaderFault::FreeBlocks);
    if (totalBlocks < h.nextAllocation.get())
        faults.push_back(HeaderFault::NextAllocation);
    if (h.rsrcClumpSize.get() == 0)
        faults.push_back(HeaderFault::ResourceClump);
    if (h.dataClumpSize.get() == 0)
        faults.push_back(HeaderFault::DataClump);
    return faults;
}

VolumeHeaders::ReadReport VolumeHeaders::Read()
{
    ReadReport report;
    header.reset();
    wrapper.reset();
    embeddedStart = 0;

    WrapperSector sector {};
    if (ReadAt(kHeaderOffset, &sector, sizeof(sector)) < 0) {
        report.wrapperUnreadable = true;
    } else if (sector.mdb.drSigWord.get() == hfsplus::kHFSSigWord) {
        report.wrapperRead = sector.mdb;
        report.wrapperFaults = CheckWrapper(sector.mdb);
        if (report.wrapperFaults.empty()) {
            wrapper = sector;
            // In sectors, as the wrapper counts where its blocks start.
            const std::uint32_t sectors =
                static_cast<std::uint32_t>(sector.mdb.drEmbedExtent.startBlock.get()) *
                    (sector.mdb.drAlBlkSiz.get() / kSector) +
                sector.mdb.drAlBlSt.get();
            embeddedStart = sectors;
        }
    }

    HFSPlusVolumeHeader read {};
    if (ReadAt(embeddedStart * kSector + kHeaderOffset, &read, sizeof(read)) < 0) {
        report.headerUnreadable = true;
        return report;
    }
    report.headerRead = read;
    report.headerFaults = CheckHeader(read);
    report.accepted = report.headerFaults.empty();
    if (report.accepted)
        header = read;
    return report;
}

hfsplus::VolumeSite VolumeHeaders::Site() const
{
    return {embeddedStart * kSector, hfsplus::volumeDiskEnd(wrapper ? &wrapper->mdb : nullptr, mDevice->size())};
}

hfsplus::AlternateHeaderPlaces VolumeHeaders::Places(std::uint32_t totalBlocks) const
{
    return hfsplus::alternateHeaderPlaces(Site(), totalBlocks, header ? header->blockSize.get() : 0);
}

VolumeHeaders::WriteFault VolumeHeaders::WritePair()
{
    if (WriteFault fault = WritePrimary(); fault != WriteFault::None)
        return fault;
    return WriteAlternate() ? WriteFault::None : WriteFault::Alternate;
}

VolumeHeaders::WriteFault VolumeHeaders::WritePrimary()
{
    if (!header)
        return WriteFault::Primary;
    Stamp();
    WriteFault fault = WriteFault::None;
    const Status written = hfsplus::writeVolumeHeaderCopy(*mDevice, Site(), *header, hfsplus::HeaderCopy::Primary, &fault);
    return written ? WriteFault::None : fault;
}

VolumeHeaders::WriteFault VolumeHeaders::MarkDirty()
{
    if (!header)
        return WriteFault::Primary;
    Stamp();
    header->attributes = header->attributes.get() & ~hfsplus::kHFSVolumeUnmountedMask;
    WriteFault fault = WriteFault::None;
    const Status written = hfsplus::markVolumeDirty(*mDevice, Site().offset, *header, &fault);
    return written ? WriteFault::None : fault;
}

VolumeHeaders::WriteFault VolumeHeaders::Commit()
{
    if (!header)
        return WriteFault::Primary;
    Stamp();
    header->attributes = header->attributes.get() | hfsplus::kHFSVolumeUnmountedMask;
    WriteFault fault = WriteFault::None;
    const Status written = hfsplus::commitVolumeHeader(*mDevice, Site(), *header, &fault);
    return written ? WriteFault::None : fault;
}

void VolumeHeaders::Stamp()
{
    // Last written by this engine.
    header->lastMountedVersion = hfsplus::fourCC("qTvK");
}

bool VolumeHeaders::WriteAlternate()
{
    if (!header)
        return false;
    Stamp();
    return static_cast<bool>(hfsplus::writeVolumeHeaderCopy(*mDevice, Site(), *header, hfsplus::HeaderCopy::Alternate));
}

bool VolumeHeaders::HoldsHeader(std::uint64_t offset) const
{
    HFSPlusVolumeHeader copy {};
    if (ReadAt(offset, &copy, sizeof(copy)) != static_cast<long long>(sizeof(copy)))
        return false;
    return IsHeaderSignature(copy.signature);
}

bool VolumeHeaders::EraseCopy(std::uint64_t offset)
{
    std::uint8_t zero[kSector] = {};
    return static_cast<bool>(mDevice->write(offset, zero, kSector));
}

VolumeHeaders::AlternateReport VolumeHeaders::CheckAlternate() const
{
    AlternateReport report;
    if (!header) {
        report.fault = AlternateReport::Fault::Unreadable;
        return report;
    }
    const std::uint32_t totalBlocks = header->totalBlocks;
    const hfsplus::VolumeSite site = Site();
    const std::uint64_t volumeEnd = site.offset + std::uint64_t(totalBlocks) * header->blockSize.get();
    if (volumeEnd > site.diskEnd) {
        report.fault = AlternateReport::Fault::PastDevice;
        report.deviceSectors = site.diskEnd / kSector - embeddedStart;
        return report;
    }
    // The format's place, and on a disk that ends part way into a block the
    // end of the last whole block, where other writers keep it: every copy
    // found must agree, and one must be there.
    const hfsplus::AlternateHeaderPlaces places = Places(totalBlocks);
    struct Span {
        std::size_t from, to;
    };
    using V = HFSPlusVolumeHeader;
    constexpr Span kSame[] = {{offsetof(V, signature), offsetof(V, attributes)},
                              {offsetof(V, createDate), offsetof(V, modifyDate)},
                              {offsetof(V, blockSize), offsetof(V, freeBlocks)},
                              {offsetof(V, journalInfoBlock), offsetof(V, journalInfoBlock) + 4},
                              {offsetof(V, allocationFile), sizeof(V)}};
    const auto* h = reinterpret_cast<const std::uint8_t*>(&*header);
    bool found = false;
    for (int copy = 0; copy < (places.two() ? 2 : 1); ++copy) {
        const std::uint64_t place = copy == 0 ? places.diskEnd : places.blockEnd;
        std::uint8_t alternate[sizeof(V)];
        const auto bytes = std::as_bytes(std::span(alternate));
        if (ReadAt(place, alternate, sizeof(alternate)) != static_cast<long long>(sizeof(alternate))) {
            report.fault = AlternateReport::Fault::Unreadable;
            report.sector = place / kSector;
            return report;
        }
        if (places.two() && !IsHeaderSignature(hfsplus::load16(bytes, offsetof(V, signature))))
            continue; // no copy at one of the two places
        found = true;
        for (const Span& span : kSame) {
            if (std::memcmp(h + span.from, alternate + span.from, span.to - span.from) == 0)
                continue;
            std::size_t at = span.from;
            while (at < span.to && h[at] == alternate[at])
                ++at;
            report.fault = AlternateReport::Fault::Differs;
            report.sector = place / kSector;
            report.byte = static_cast<std::uint32_t>(at);
            return report;
        }
    }
    if (!found) {
        report.fault = AlternateReport::Fault::Differs;
        report.sector = places.diskEnd / kSector;
        report.byte = 0;
    }
    return report;
}

} // namespace korvane::extentor
