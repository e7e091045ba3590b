// Offsets here are written out from TN1150 on purpose, apart from the
// engine's own layout, so that a wrong offset in either shows up.
#include "TinyVolume.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace korvane::extentor::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

void be16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void be32(std::uint8_t* p, std::uint32_t v)
{
    be16(p, v >> 16);
    be16(p + 2, v & 0xFFFF);
}

void be64(std::uint8_t* p, std::uint64_t v)
{
    be32(p, static_cast<std::uint32_t>(v >> 32));
    be32(p + 4, static_cast<std::uint32_t>(v));
}

std::uint32_t Blocks(const std::vector<Run>& runs)
{
    std::uint32_t n = 0;
    for (const Run& r : runs)
        n += r.second;
    return n;
}

void PutExtents(std::uint8_t* p, const std::vector<Run>& runs)
{
    for (std::size_t k = 0; k < runs.size() && k < 8; ++k) {
        be32(p + 8 * k, runs[k].first);
        be32(p + 8 * k + 4, runs[k].second);
    }
}

// HFSPlusForkData at p.
void PutFork(std::uint8_t* p, const std::vector<Run>& runs, std::uint32_t blockSize)
{
    std::uint32_t blocks = Blocks(runs);
    be64(p, std::uint64_t(blocks) * blockSize);
    be32(p + 8, blockSize);
    be32(p + 12, blocks);
    PutExtents(p + 16, runs);
}

// A tree file: node 0 the header, then leaf nodes holding the records in
// order, chained both ways. Leaves without an index node above them: the
// first leaf is the root.
Bytes MakeTree(const std::vector<Bytes>& records, std::uint16_t nodeSize, unsigned perLeaf, std::uint32_t fileBytes,
               std::uint32_t attributes)
{
    std::uint32_t totalNodes = fileBytes / nodeSize;
    Bytes file(fileBytes, 0);
    std::vector<std::vector<const Bytes*>> leaves;
    std::size_t used = 0;
    for (const Bytes& record : records) {
        std::size_t need = record.size() + 2;
        bool full = leaves.empty() || (perLeaf != 0 && leaves.back().size() >= perLeaf) ||
                    14 + used + need + 2 * (leaves.back().size() + 1) > nodeSize;
        if (full) {
            leaves.emplace_back();
            used = 0;
        }
        leaves.back().push_back(&record);
        used += record.size();
    }
    if (leaves.size() + 1 > totalNodes)
        throw std::runtime_error("tree file too small for its records");

    std::uint8_t* header = file.data();
    header[8] = 1; // header node
    be16(header + 10, 3);
    std::uint32_t firstLeaf = leaves.empty() ? 0 : 1;
    std::uint32_t lastLeaf = static_cast<std::uint32_t>(leaves.size());
    be16(header + 14, leaves.empty() ? 0 : 1); // treeDepth
    be32(header + 16, firstLeaf);               // rootNode
    be32(header + 20, static_cast<std::uint32_t>(records.size()));
    be32(header + 24, firstLeaf);
    be32(header + 28, lastLeaf);
    be16(header + 32, nodeSize);
    be16(header + 34, 516);
    be32(header + 36, totalNodes);
    be32(header + 40, totalNodes - 1 - lastLeaf);
    be32(header + 46, nodeSize);
    be32(header + 52, attributes);
    be16(header + nodeSize - 2, 14);
    be16(header + nodeSize - 4, 120);
    be16(header + nodeSize - 6, 248);
    be16(header + nodeSize - 8, nodeSize - 8);

    for (std::size_t i = 0; i < leaves.size(); ++i) {
        std::uint32_t number = static_cast<std::uint32_t>(i + 1);
        std::uint8_t* node = file.data() + std::size_t(number) * nodeSize;
        be32(node, i + 1 < leaves.size() ? number + 1 : 0);
        be32(node + 4, i == 0 ? 0 : number - 1);
        node[8] = 0xFF; // leaf
        node[9] = 1;
        be16(node + 10, static_cast<std::uint32_t>(leaves[i].size()));
        std::uint32_t offset = 14;
        for (std::size_t j = 0; j < leaves[i].size(); ++j) {
            be16(node + nodeSize - 2 * (j + 1), offset);
            std::memcpy(node + offset, leaves[i][j]->data(), leaves[i][j]->size());
            offset += static_cast<std::uint32_t>(leaves[i][j]->size());
        }
        be16(node + nodeSize - 2 * (leaves[i].size() + 1), offset);
    }
    return file;
}

Bytes CatalogFileRecord(const TinyFile& f, std::uint32_t blockSize)
{
    std::string name = "f" + std::to_string(f.id);
    std::uint16_t keyLength = static_cast<std::uint16_t>(6 + 2 * name.size());
    Bytes r(2 + keyLength + 248, 0);
    be16(r.data(), keyLength);
    be32(r.data() + 2, 2); // parent: the root folder
    be16(r.data() + 6, static_cast<std::uint32_t>(name.size()));
    for (std::size_t i = 0; i < name.size(); ++i)
        be16(r.data() + 8 + 2 * i, static_cast<unsigned char>(name[i]));
    std::uint8_t* data = r.data() + 2 + keyLength;
    be16(data, 2); // file record
    be32(data + 8, f.id);
    PutFork(data + 88, f.data, blockSize);
    PutFork(data + 168, f.resource, blockSize);
    return r;
}

// A folder record, which the extent walk passes over.
Bytes RootFolderRecord()
{
    Bytes r(2 + 6 + 88, 0);
    be16(r.data(), 6);
    be32(r.data() + 2, 1);
    std::uint8_t* data = r.data() + 8;
    be16(data, 1);
    be32(data + 8, 2);
    return r;
}

Bytes OverflowRecord(const TinyOverflow& o)
{
    Bytes r(12 + 64, 0);
    be16(r.data(), 10);
    r[2] = o.forkType;
    be32(r.data() + 4, o.fileID);
    be32(r.data() + 8, o.keyStart);
    PutExtents(r.data() + 12, o.extents);
    return r;
}

Bytes AttributeForkRecord(const TinyAttribute& a, std::uint32_t blockSize)
{
    const char name[] = "big";
    std::uint16_t keyLength = static_cast<std::uint16_t>(12 + 2 * (sizeof name - 1));
    Bytes r(2 + keyLength + 88, 0);
    be16(r.data(), keyLength);
    be32(r.data() + 4, a.fileID);
    be16(r.data() + 12, sizeof name - 1);
    for (std::size_t i = 0; i + 1 < sizeof name; ++i)
        be16(r.data() + 14 + 2 * i, static_cast<unsigned char>(name[i]));
    std::uint8_t* data = r.data() + 2 + keyLength;
    be32(data, 0x20);
    PutFork(data + 8, a.extents, blockSize);
    return r;
}

void WriteFile(device::MemoryDevice& d, const TinyVolume& v, const std::vector<Run>& runs, const Bytes& file)
{
    std::size_t done = 0;
    for (const Run& r : runs) {
        std::size_t bytes = std::min<std::size_t>(std::size_t(r.second) * v.blockSize, file.size() - done);
        std::memcpy(reinterpret_cast<std::uint8_t*>(d.bytes().data()) + v.BlockOffset(r.first), file.data() + done,
                    bytes);
        done += bytes;
    }
}

} // namespace

std::uint64_t TinyVolume::VolumeOffset() const
{
    if (!wrapped)
        return 0;
    return (std::uint64_t(embedStartBlock) * (wrapperBlockSize / 512) + wrapperFirstSector) * 512;
}

std::uint64_t TinyVolume::NodeOffset(const std::vector<Run>& runs, std::uint32_t node) const
{
    std::uint64_t byte = std::uint64_t(node) * nodeSize;
    for (const Run& r : runs) {
        std::uint64_t size = std::uint64_t(r.second) * blockSize;
        if (byte < size)
            return BlockOffset(r.first) + byte;
        byte -= size;
    }
    throw std::runtime_error("node outside its file");
}

std::uint32_t TinyVolume::CatalogNodes() const
{
    return Blocks(catalogFile) * blockSize / nodeSize;
}

std::unique_ptr<device::MemoryDevice> TinyVolume::Build() const
{
    std::uint64_t volumeBytes = std::uint64_t(totalBlocks) * blockSize;
    std::uint64_t deviceBytes = VolumeOffset() + volumeBytes + (wrapped ? 4096 : 0);
    auto d = std::make_unique<device::MemoryDevice>(deviceBytes);
    auto* bytes = reinterpret_cast<std::uint8_t*>(d->bytes().data());

    // Trees.
    std::vector<Bytes> catalogRecords;
    catalogRecords.push_back(RootFolderRecord());
    for (const TinyFile& f : files)
        catalogRecords.push_back(CatalogFileRecord(f, blockSize));
    const std::uint32_t bigKeys = 2 | 4;
    WriteFile(*d, *this, catalogFile,
              MakeTree(catalogRecords, nodeSize, recordsPerLeaf, Blocks(catalogFile) * blockSize, bigKeys));
    std::vector<Bytes> overflowRecords;
    for (const TinyOverflow& o : overflow)
        overflowRecords.push_back(OverflowRecord(o));
    WriteFile(*d, *this, extentsFile, MakeTree(overflowRecords, nodeSize, 0, Blocks(extentsFile) * blockSize, bigKeys));
    if (!attributesFile.empty()) {
        std::vector<Bytes> attributeRecords;
        for (const TinyAttribute& a : attributes)
            attributeRecords.push_back(AttributeForkRecord(a, blockSize));
        WriteFile(*d, *this, attributesFile,
                  MakeTree(attributeRecords, nodeSize, 0, Blocks(attributesFile) * blockSize, bigKeys));
    }

    // Allocation bitmap: the boot blocks and header, the alternate header,
    // and every extent.
    Bytes bitmap(std::size_t(Blocks(allocationFile)) * blockSize, 0);
    auto mark = [&](std::uint32_t start, std::uint32_t count) {
        for (std::uint32_t b = start; b < start + count && b / 8 < bitmap.size(); ++b)
            bitmap[b / 8] |= static_cast<std::uint8_t>(0x80 >> (b % 8));
    };
    std::uint32_t head = (1536 + blockSize - 1) / blockSize;
    std::uint32_t tail = (1024 + blockSize - 1) / blockSize;
    mark(0, head);
    mark(totalBlocks - tail, tail);
    for (const auto* runs : {&allocationFile, &extentsFile, &catalogFile, &attributesFile})
        for (const Run& r : *runs)
            mark(r.first, r.second);
    for (const TinyFile& f : files) {
        for (const Run& r : f.data)
            mark(r.first, r.second);
        for (const Run& r : f.resource)
            mark(r.first, r.second);
    }
    for (const TinyOverflow& o : overflow)
        for (const Run& r : o.extents)
            mark(r.first, r.second);
    for (const TinyAttribute& a : attributes)
        for (const Run& r : a.extents)
            mark(r.first, r.second);
    std::uint32_t usedBlocks = 0;
    for (std::uint32_t b = 0; b < totalBlocks; ++b)
        usedBlocks += (bitmap[b / 8] >> (7 - b % 8)) & 1;
    WriteFile(*d, *this, allocationFile, bitmap);

    // Volume header, primary and alternate.
    std::uint8_t h[512] = {};
    be16(h, 0x482B);
    be16(h + 2, 4);
    be32(h + 4, 1u << 8); // cleanly unmounted
    std::memcpy(h + 8, "10.0", 4);
    be32(h + 16, 3000000000u);
    be32(h + 20, 3000000001u);
    be32(h + 32, static_cast<std::uint32_t>(files.size()));
    be32(h + 36, 0);
    be32(h + 40, blockSize);
    be32(h + 44, totalBlocks);
    be32(h + 48, totalBlocks - usedBlocks);
    be32(h + 52, 0);
    be32(h + 56, blockSize);
    be32(h + 60, blockSize);
    be32(h + 64, 100);
    be32(h + 68, 1);
    be64(h + 72, 1);
    h[80] = 7;
    PutFork(h + 112, allocationFile, blockSize);
    PutFork(h + 192, extentsFile, blockSize);
    PutFork(h + 272, catalogFile, blockSize);
    PutFork(h + 352, attributesFile, blockSize);
    std::memcpy(bytes + VolumeOffset() + 1024, h, 512);
    std::memcpy(bytes + VolumeOffset() + volumeBytes - 1024, h, 512);

    if (wrapped) {
        std::uint8_t* m = bytes + 1024;
        std::uint32_t wrapperBlocks = static_cast<std::uint32_t>(deviceBytes / wrapperBlockSize);
        std::uint32_t embedBlocks = static_cast<std::uint32_t>(volumeBytes / wrapperBlockSize);
        be16(m, 0x4244);
        be32(m + 2, 1000);
        be32(m + 6, 2000);
        be16(m + 18, std::min<std::uint32_t>(wrapperBlocks, 0xFFFF));
        be32(m + 20, wrapperBlockSize);
        be32(m + 24, wrapperBlockSize);
        be16(m + 28, wrapperFirstSector);
        be32(m + 30, 16);
        be16(m + 34, 0);
        m[36] = 7;
        std::memcpy(m + 37, "Wrapper", 7);
        be32(m + 74, wrapperBlockSize);
        be32(m + 78, wrapperBlockSize);
        be16(m + 124, 0x482B);
        be16(m + 126, embedStartBlock);
        be16(m + 128, std::min<std::uint32_t>(embedBlocks, 0xFFFF));
    }
    return d;
}

TinyVolume TwoFiles()
{
    TinyVolume v;
    v.files = {{16, {{10, 2}, {20, 1}}, {{30, 3}}}, {17, {{5, 1}}, {}}};
    return v;
}

TinyVolume SmallBlocks(std::uint32_t totalBlocks, std::uint32_t catalogBlocks, std::vector<TinyFile> files)
{
    TinyVolume v;
    v.blockSize = 512;
    v.nodeSize = 512;
    v.totalBlocks = totalBlocks;
    v.allocationFile = {{3, 1}};
    v.extentsFile = {{4, 1}};
    v.catalogFile = {{5, catalogBlocks}};
    v.files = std::move(files);
    return v;
}

TinyVolume ThreeGroups()
{
    return SmallBlocks(2500, 4, {{16, {{10, 2}, {1100, 3}}, {}}, {17, {{2400, 1}}, {}}});
}

void Patch(device::MemoryDevice& d, std::uint64_t offset, unsigned width, std::uint32_t value)
{
    if (width == 2)
        Put16(d, offset, static_cast<std::uint16_t>(value));
    else
        Put32(d, offset, value);
}

std::uint16_t Get16(const device::MemoryDevice& d, std::uint64_t offset)
{
    auto* p = reinterpret_cast<const std::uint8_t*>(d.bytes().data()) + offset;
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t Get32(const device::MemoryDevice& d, std::uint64_t offset)
{
    return (std::uint32_t(Get16(d, offset)) << 16) | Get16(d, offset + 2);
}

void Put16(device::MemoryDevice& d, std::uint64_t offset, std::uint16_t value)
{
    be16(reinterpret_cast<std::uint8_t*>(d.bytes().data()) + offset, value);
}

void Put32(device::MemoryDevice& d, std::uint64_t offset, std::uint32_t value)
{
    be32(reinterpret_cast<std::uint8_t*>(d.bytes().data()) + offset, value);
}

void Put64(device::MemoryDevice& d, std::uint64_t offset, std::uint64_t value)
{
    be64(reinterpret_cast<std::uint8_t*>(d.bytes().data()) + offset, value);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : Lines(text))
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    return out;
}

} // namespace korvane::extentor::test
