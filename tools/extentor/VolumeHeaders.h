// The volume's headers as the engine keeps them: the HFS wrapper's master
// directory block (when the volume is wrapped) and the HFS+ volume header, in
// the HFS+ library's structures. The part reads and checks them, knows where
// their copies lie, and writes the pair through the library's one writer. It
// prints nothing: it answers with what it found, and the volume object turns
// that into its lines.
#pragma once

#include "device/Device.h"
#include "hfsplus/VolumeCommit.h"
#include "hfsplus/VolumeFormat.h"
#include "hfsplus/WrapperFormat.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane::extentor {

// A read as pread does it: the bytes read, fewer at the device's end, or -1.
long long ReadUpTo(device::Device& device, std::uint64_t offset, void* buffer, std::uint64_t length);

// The first sector of an HFS wrapper: its master directory block and the
// rest of the sector, written back as it was read.
struct WrapperSector {
    hfsplus::HFSMasterDirectoryBlock mdb;
    std::uint8_t rest[hfsplus::kSectorSize - sizeof(hfsplus::HFSMasterDirectoryBlock)];
};
static_assert(sizeof(WrapperSector) == hfsplus::kSectorSize);

class VolumeHeaders {
public:
    explicit VolumeHeaders(device::Device* device) : mDevice(device) {}
    // Reads and writes go to device from now on.
    void UseDevice(device::Device* device) { mDevice = device; }

    // What the engine refuses in a wrapper's master directory block and in a
    // volume header, each in the order its lines are told.
    enum class WrapperFault {
        BlockSize,
        TotalBlocks,
        FreeBlocks,
        ExtentsClump,
        CatalogClump,
        EmbedStartZero,
        EmbedStartPast,
        EmbedCountZero,
        EmbedCountPast,
        EmbedSignature,
    };
    enum class HeaderFault {
        Signature,
        Version,
        BlockSize,
        TotalBlocks,
        FreeBlocks,
        NextAllocation,
        ResourceClump,
        DataClump,
    };
    static std::vector<WrapperFault> CheckWrapper(const hfsplus::HFSMasterDirectoryBlock& mdb);
    static std::vector<HeaderFault> CheckHeader(const hfsplus::HFSPlusVolumeHeader& header);

    // Reads the wrapper (kept only when it is one and passes its checks) and
    // the volume header inside it or at the device's start (kept only when it
    // passes its checks).
    struct ReadReport {
        bool wrapperUnreadable = false;
        hfsplus::HFSMasterDirectoryBlock wrapperRead {};
        std::vector<WrapperFault> wrapperFaults;
        bool headerUnreadable = false;
        hfsplus::HFSPlusVolumeHeader headerRead {};
        std::vector<HeaderFault> headerFaults;
        bool accepted = false;
    };
    ReadReport Read();

    // The volume on its device and the places of its alternate header for a
    // volume of the given blocks.
    hfsplus::VolumeSite Site() const;
    hfsplus::AlternateHeaderPlaces Places(std::uint32_t totalBlocks) const;

    // Writes the header, marked as last written by this engine, through the
    // HFS+ library's writer: the primary, then every place of the alternate,
    // each flushed. The step that failed, or None.
    using WriteFault = hfsplus::HeaderWriteStep;
    [[nodiscard]] WriteFault WritePair();
    // One of the two, flushed.
    [[nodiscard]] WriteFault WritePrimary();
    [[nodiscard]] bool WriteAlternate();
    // The two ends of a change, as every tool here makes them: the primary
    // marked "not cleanly unmounted" (the header's own mark cleared too);
    // at the end the commit, the primary still marked, the alternate, and
    // the primary marked clean (as the header is then), each flushed.
    [[nodiscard]] WriteFault MarkDirty();
    [[nodiscard]] WriteFault Commit();
    // A copy of a volume header at offset, and wiping one.
    bool HoldsHeader(std::uint64_t offset) const;
    [[nodiscard]] bool EraseCopy(std::uint64_t offset);

    // Compares the alternate header with the header and its place with the
    // device: what places and sizes the volume's structures must agree;
    // counts, dates and the mounted state may lag behind in the copy.
    struct AlternateReport {
        enum class Fault { None, PastDevice, Unreadable, Differs };
        Fault fault = Fault::None;
        std::uint64_t sector = 0;        // of the copy that is told
        std::uint32_t byte = 0;          // the first that differs
        std::uint64_t deviceSectors = 0; // from the volume's start, for PastDevice
    };
    AlternateReport CheckAlternate() const;

    std::optional<hfsplus::HFSPlusVolumeHeader> header;
    std::optional<WrapperSector> wrapper;
    std::uint64_t embeddedStart = 0; // sectors before the volume: the wrapper's, else 0

private:
    void Stamp();
    long long ReadAt(std::uint64_t offset, void* buffer, std::uint64_t length) const
    {
        return ReadUpTo(*mDevice, offset, buffer, length);
    }

    device::Device* mDevice;
};

} // namespace korvane::extentor
