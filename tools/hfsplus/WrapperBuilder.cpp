#include "WrapperBuilder.h"

#include "BTreeWriter.h"
#include "VolumeFormat.h"
#include "WrapperFormat.h"

#include <algorithm>
#include <vector>

namespace korvane::hfsplus {

namespace {

constexpr std::uint64_t kMaxWrapperBlocks = 65535;
constexpr std::uint16_t kBitmapStartSector = 3;

// The volume name in the wrapper's one-byte character set: ASCII as it is,
// anything else as '?'; at most 27 characters.
std::vector<std::uint8_t> wrapperName(const std::string& name)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < name.size() && out.size() < kHFSMaxVolumeNameChars; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            out.push_back(c == ':' ? '-' : c);
        } else {
            out.push_back('?');
            while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80)
                ++i;
        }
    }
    return out;
}

std::vector<std::byte> catalogKey(std::uint32_t parent, const std::vector<std::uint8_t>& name)
{
    std::vector<std::byte> key(7 + name.size());
    key[0] = std::byte(static_cast<std::uint8_t>(6 + name.size()));
    store32(key, 2, parent);
    key[6] = std::byte(static_cast<std::uint8_t>(name.size()));
    for (std::size_t i = 0; i < name.size(); ++i)
        key[7 + i] = std::byte(name[i]);
    if (key.size() & 1)
        key.push_back(std::byte(0));
    return key;
}

template <typename T>
void append(std::vector<std::byte>& out, const T& value)
{
    const std::size_t at = out.size();
    out.resize(at + sizeof(T));
    storeStruct(std::span<std::byte>(out), at, value);
}

Status writeTree(device::Device& device, const WrapperGeometry& g, std::uint16_t start, std::uint16_t blocks,
                 std::uint16_t maxKeyLength, const std::vector<std::vector<std::byte>>& records)
{
    BTreeSpec spec;
    spec.nodeSize = kHFSWrapperNodeSize;
    spec.maxKeyLength = maxKeyLength;
    spec.bigKeys = false;
    spec.variableIndexKeys = false;
    spec.clumpSize = std::uint32_t(blocks) * g.blockSize;
    const std::uint32_t nodes = static_cast<std::uint32_t>(std::uint64_t(blocks) * g.blockSize / kHFSWrapperNodeSize);
    std::vector<std::byte> file(std::size_t(nodes) * kHFSWrapperNodeSize);
    if (Status s = BTreeWriter(spec).write(records, nodes, file, nullptr); !s)
        return s;
    return device.write(std::uint64_t(g.firstBlockSector) * 512 + std::uint64_t(start) * g.blockSize, file);
}

} // namespace

Status WrapperBuilder::plan(std::uint64_t deviceBytes, std::uint32_t embeddedBlockSize, WrapperGeometry* out)
{
    const std::uint64_t sectors = deviceBytes / 512;
    const std::uint64_t sectorsPerEmbedded = embeddedBlockSize / 512;
    if (sectors < 64 + 2 * sectorsPerEmbedded)
        return Status::failure("a wrapped volume needs more room than " + std::to_string(deviceBytes) + " bytes");
    // The smallest block size (a multiple of the embedded one) that keeps the
    // block count within 16 bits.
    for (std::uint64_t multiple = 1;; ++multiple) {
        const std::uint64_t blockSize = multiple * embeddedBlockSize;
        if (blockSize > 0xFFFFFFFFull)
            return Status::failure("the device is too large for an HFS wrapper");
        const std::uint64_t firstGuess = (sectors - 2 - kBitmapStartSector) * 512 / blockSize;
        if (firstGuess > kMaxWrapperBlocks)
            continue;
        WrapperGeometry g;
        g.deviceBytes = deviceBytes;
        g.blockSize = static_cast<std::uint32_t>(blockSize);
        g.bitmapSectors = static_cast<std::uint16_t>((firstGuess + 4095) / 4096);
        // Allocation blocks start on a multiple of the embedded block size,
        // so the embedded volume's blocks are aligned on the device.
        std::uint64_t first = kBitmapStartSector + g.bitmapSectors;
        first = (first + sectorsPerEmbedded - 1) / sectorsPerEmbedded * sectorsPerEmbedded;
        if (first > 0xFFFF)
            return Status::failure("the wrapper's allocation blocks would start too far into the device");
        g.firstBlockSector = static_cast<std::uint16_t>(first);
        const std::uint64_t total = (sectors - 2 - first) * 512 / blockSize;
        g.totalBlocks = static_cast<std::uint16_t>(total);
        // Each B-tree needs a header node and one leaf node.
        const std::uint16_t treeBlocks = static_cast<std::uint16_t>((2 * kHFSWrapperNodeSize + blockSize - 1) / blockSize);
        g.extentsStart = 0;
        g.extentsBlocks = treeBlocks;
        g.catalogStart = treeBlocks;
        g.catalogBlocks = treeBlocks;
        g.embedStart = static_cast<std::uint16_t>(2 * treeBlocks);
        if (total <= g.embedStart + 1u)
            return Status::failure("a wrapped volume needs more room than " + std::to_string(deviceBytes) + " bytes");
        g.embedBlocks = static_cast<std::uint16_t>(total - g.embedStart);
        *out = g;
        return Status::success();
    }
}

Status WrapperBuilder::write(device::Device& device, const WrapperGeometry& g, const std::string& name,
                             std::uint32_t date)
{
    const std::vector<std::uint8_t> vn = wrapperName(name);

    // Boot blocks.
    std::vector<std::byte> zero(1024, std::byte(0));
    if (Status s = device.write(0, zero); !s)
        return s;

    // Volume bitmap: every allocation block is in use.
    std::vector<std::byte> bitmap(std::size_t(g.bitmapSectors) * 512, std::byte(0));
    for (std::uint32_t b = 0; b < g.totalBlocks; ++b)
        bitmap[b / 8] |= std::byte(0x80 >> (b % 8));
    if (Status s = device.write(std::uint64_t(kBitmapStartSector) * 512, bitmap); !s)
        return s;

    // Catalog: the root folder and its thread.
    std::vector<std::vector<std::byte>> catalog;
    {
        std::vector<std::byte> rec = catalogKey(kHFSRootParentID, vn);
        HFSCatalogFolder folder {};
        folder.recordType = kHFSFolderRecord;
        folder.folderID = kHFSRootFolderID;
        folder.createDate = date;
        folder.modifyDate = date;
        append(rec, folder);
        catalog.push_back(std::move(rec));

        std::vector<std::byte> thread = catalogKey(kHFSRootFolderID, {});
        HFSCatalogThread t {};
        t.recordType = kHFSFolderThreadRecord;
        t.parentID = kHFSRootParentID;
        t.nodeName[0] = static_cast<std::uint8_t>(vn.size());
        std::copy(vn.begin(), vn.end(), t.nodeName + 1);
        append(thread, t);
        catalog.push_back(std::move(thread));
    }
    if (Status s = writeTree(device, g, g.catalogStart, g.catalogBlocks, kHFSCatalogKeyMaximumLength, catalog); !s)
        return s;

    // Extents overflow: the embedded volume, as blocks of the bad block file.
    std::vector<std::vector<std::byte>> extents;
    {
        std::vector<std::byte> rec;
        HFSExtentKey key {};
        key.keyLength = kHFSExtentKeyMaximumLength;
        key.forkType = 0;
        key.fileID = kHFSBadBlockFileID;
        key.startBlock = 0;
        append(rec, key);
        HFSExtentRecord r {};
        r.extents[0].startBlock = g.embedStart;
        r.extents[0].blockCount = g.embedBlocks;
        append(rec, r);
        extents.push_back(std::move(rec));
    }
    if (Status s = writeTree(device, g, g.extentsStart, g.extentsBlocks, kHFSExtentKeyMaximumLength, extents); !s)
        return s;

    HFSMasterDirectoryBlock m {};
    m.drSigWord = kHFSSigWord;
    m.drCrDate = date;
    m.drLsMod = date;
    m.drAtrb = static_cast<std::uint16_t>(kHFSVolumeUnmountedMask | kHFSVolumeSparedBlocksMask);
    m.drNmFls = 0;
    m.drVBMSt = kBitmapStartSector;
    m.drAllocPtr = 0;
    m.drNmAlBlks = g.totalBlocks;
    m.drAlBlkSiz = g.blockSize;
    m.drClpSiz = g.blockSize * 4;
    m.drAlBlSt = g.firstBlockSector;
    m.drNxtCNID = kHFSFirstUserCatalogNodeID;
    m.drFreeBks = 0;
    m.drVN[0] = static_cast<std::uint8_t>(vn.size());
    std::copy(vn.begin(), vn.end(), m.drVN + 1);
    m.drWrCnt = 1;
    m.drXTClpSiz = std::uint32_t(g.extentsBlocks) * g.blockSize;
    m.drCTClpSiz = std::uint32_t(g.catalogBlocks) * g.blockSize;
    m.drNmRtDirs = 0;
    m.drFilCnt = 0;
    m.drDirCnt = 0;
    m.drEmbedSigWord = kHFSPlusSigWord;
    m.drEmbedExtent.startBlock = g.embedStart;
    m.drEmbedExtent.blockCount = g.embedBlocks;
    m.drXTFlSize = std::uint32_t(g.extentsBlocks) * g.blockSize;
    m.drXTExtRec.extents[0].startBlock = g.extentsStart;
    m.drXTExtRec.extents[0].blockCount = g.extentsBlocks;
    m.drCTFlSize = std::uint32_t(g.catalogBlocks) * g.blockSize;
    m.drCTExtRec.extents[0].startBlock = g.catalogStart;
    m.drCTExtRec.extents[0].blockCount = g.catalogBlocks;

    std::vector<std::byte> sector(512, std::byte(0));
    storeStruct(std::span<std::byte>(sector), 0, m);
    if (Status s = device.write(1024, sector); !s)
        return s;
    // The alternate master directory block, then the last sector.
    const std::uint64_t end = g.deviceBytes / 512 * 512;
    if (Status s = device.write(end - 1024, sector); !s)
        return s;
    std::fill(sector.begin(), sector.end(), std::byte(0));
    return device.write(end - 512, sector);
}

} // namespace korvane::hfsplus
