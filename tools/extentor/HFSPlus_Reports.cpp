// The report lines: the zoomed bitmap, the extent table, the free runs, the
// volume's boundaries and one catalog record.
#include "HFSPlus.h"

#include "VolumeLayout.h"
#include "hfsplus/CatalogFormat.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace korvane::extentor {

using namespace layout;

namespace {

// The cast keeps the bit pattern, so a value above 0x7FFFFFFF prints as negative: 0xFFFFFFFF comes
// out as -1.
int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

void PrintItem(LineWriter& out, const HFSPlusArrayItem& item, long index)
{
    out.Line("Extent,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", Signed(item.fileID), Signed(item.startBlock),
             Signed(item.blockCount), Signed(item.fork), Signed(item.extentIndex), Signed(item.node),
             Signed(item.record), Signed(item.where), Signed(item.fileOffset), static_cast<int>(index));
}

} // namespace

void HFSPlus::PrintBitmap()
{
    const hfsplus::AllocationBitmap* zoomed = Zoomed();
    if (zoomed == nullptr) {
        mOut.Line("ERROR,PrintBitmap");
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    const std::vector<std::byte>& bytes = zoomed->bytes();
    mOut.Line("Bitmap,Length,%llu", static_cast<unsigned long long>(bytes.size()));
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A new line starts every 2048 bytes, which is 4096 hex digits. At i = 0 the write passes
        // an empty string; later it sends the finished line, whose end is the newline that opens
        // the next one.
        if (i % 2048 == 0) {
            mOut.Write(line);
            line.assign("\nBitmap,Content,");
        }
        unsigned value = std::to_integer<unsigned>(bytes[i]);
        // The high four bits go first, so 0xa5 prints as "a5" and the digits read left to right in
        // block order.
        line.push_back(kHex[value >> 4]);
        line.push_back(kHex[value & 15]);
    }
    // Ends the last line, which the loop leaves unwritten; with an empty bitmap this newline is
    // all that follows the length.
    line.push_back('\n');
    mOut.Write(line);
}

void HFSPlus::PrintExtents()
{
    // Runs to the very last entry, so the sentinel at the volume's end is printed too, unlike the
    // loops in Resize that stop one short.
    for (long i = 0; i < mExtents.GetSize(); ++i)
        PrintItem(mOut, mExtents[i], i);
}

void HFSPlus::PrintBlankSpace()
{
    std::string line;
    char field[48];
    // The precision pads with zeros to 20 digits, so the numbers can follow each other without
    // separators. Two of them with signs and the terminator take 43 bytes of field.
    std::snprintf(field, sizeof field, "VDB,Blankspace%.20d", static_cast<int>(mBlankSpaces.GetSize()));
    line.append(field);
    for (const HFSPlusArrayItem& run : mBlankSpaces) {
        std::snprintf(field, sizeof field, "%.20d%.20d", Signed(run.startBlock), Signed(run.blockCount));
        line.append(field);
    }
    line.push_back('\n');
    mOut.Write(line);
}

// In 512-byte sectors: the embedding offset, the end of the used area, the
// used size and the total size. The products are 64-bit so that volumes of
// a terabyte and more report their true sizes.
int HFSPlus::PrintBoundaries()
{
    if (!mHeaders.header) {
        mOut.Line("ERROR,PrintBoundaries");
        return -1;
    }
    // With 4096-byte blocks this is 8, so 1000 blocks of which 250 are free give 6000 sectors used
    // and 8000 in total.
    unsigned long long sectors = BlockSize() / kBlockBytes;
    unsigned long long total = TotalBlocks();
    unsigned long long used = total - mHeaders.header->freeBlocks.get();
    char line[160];
    int length = std::snprintf(line, sizeof line, "PrintBoundaries,%lld,%llu,%llu,%llu",
                               static_cast<long long>(mHeaders.embeddedStart), sectors * mLastUsed, sectors * used,
                               sectors * total);
    mOut.Line("%s", line);
    // One more than the text's length, so success is always positive and distinct from -1.
    return length + 1;
}

int HFSPlus::Test(unsigned long node, unsigned long record)
{
    if (!mCatalogTree)
        return 0;
    SyncTreeFork(*mCatalogTree);
    hfsplus::BTreeNode view;
    // The range test comes before the cast, which would otherwise turn node 0x100000001 into node
    // 1.
    if (node > UINT32_MAX || !mCatalogTree->nodes.inspect(static_cast<std::uint32_t>(node), &view))
        return 0;
    // Records count from 1 here and from 0 in the node. Record 0 or an unsound one gives an empty
    // span, which the size check below reports.
    std::span<const std::byte> data =
        record >= 1 && view.sound(record - 1) ? RecordData(view.record(record - 1)) : std::span<const std::byte>();
    if (data.size() < sizeof(hfsplus::HFSPlusCatalogFile)) {
        mOut.Line("FATALDISKERROR: Record %lu of catalog btree node %lu cannot be read as a file record.", record,
                  node);
        return 0;
    }
    auto file = hfsplus::loadStruct<hfsplus::HFSPlusCatalogFile>(data);
    // Only the data fork's first extent is shown, hence the extent index of 0.
    const hfsplus::HFSPlusExtentDescriptor& first = file.dataFork.extents.extents[0];
    HFSPlusArrayItem item;
    SetExtent(item, file.fileID, first.startBlock, first.blockCount, kDataFork, 0, static_cast<std::uint32_t>(node),
              static_cast<std::uint32_t>(record), kWhereCatalog, 0);
    PrintItem(mOut, item, 0);
    return 0;
}

} // namespace korvane::extentor
