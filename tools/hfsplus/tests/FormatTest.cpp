// The structures must put each field at the byte TN1150 gives it and in big-
// endian order: write fields through the structures and look at the bytes.
#include "hfsplus/AttributesFormat.h"
#include "hfsplus/BTreeFormat.h"
#include "hfsplus/CatalogFormat.h"
#include "hfsplus/ExtentsFormat.h"
#include "hfsplus/JournalFormat.h"
#include "hfsplus/VolumeFormat.h"
#include "hfsplus/WrapperFormat.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace korvane::hfsplus;

namespace {

template <typename T>
std::array<unsigned char, sizeof(T)> bytesOf(const T& value)
{
    std::array<unsigned char, sizeof(T)> out {};
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

} // namespace

TEST(Format, BigEndianFieldsRoundTripAndStoreMostSignificantByteFirst)
{
    be32 v {};
    v = 0x11223344u;
    EXPECT_EQ(v.bytes[0], 0x11);
    EXPECT_EQ(v.bytes[3], 0x44);
    EXPECT_EQ(v.get(), 0x11223344u);
    be64 w {};
    w = 0x0102030405060708ull;
    EXPECT_EQ(w.bytes[0], 0x01);
    EXPECT_EQ(w.bytes[7], 0x08);
    EXPECT_EQ(w.get(), 0x0102030405060708ull);
}

TEST(Format, VolumeHeaderFieldsLandAtTheirOffsets)
{
    HFSPlusVolumeHeader h {};
    h.signature = kHFSPlusSigWord;
    h.blockSize = 4096;
    h.totalBlocks = 0xA0B0C0D0u;
    h.catalogFile.extents.extents[7].blockCount = 0x01020304u;
    h.startupFile.logicalSize = 0xFFull;
    auto b = bytesOf(h);
    EXPECT_EQ(b[0], 'H');
    EXPECT_EQ(b[1], '+');
    EXPECT_EQ(b[40 + 2], 0x10); // 4096 = 0x00001000
    EXPECT_EQ(b[44], 0xA0);
    EXPECT_EQ(b[47], 0xD0);
    EXPECT_EQ(b[272 + 16 + 7 * 8 + 4], 0x01);
    EXPECT_EQ(b[432 + 7], 0xFF);
}

TEST(Format, CatalogFileForksAndThreadNameOffsets)
{
    HFSPlusCatalogFile f {};
    f.fileID = 0x12345678u;
    f.dataFork.extents.extents[0].startBlock = 0xCAFEu;
    f.resourceFork.extents.extents[1].blockCount = 0xBEEFu;
    auto b = bytesOf(f);
    EXPECT_EQ(b[8], 0x12);
    EXPECT_EQ(b[104 + 3], 0xFE);
    EXPECT_EQ(b[184 + 8 + 4 + 3], 0xEF);

    HFSPlusCatalogThread t {};
    t.nodeName.length = 3;
    t.nodeName.unicode[0] = 'a';
    auto tb = bytesOf(t);
    EXPECT_EQ(tb[9], 3);
    EXPECT_EQ(tb[11], 'a');
    EXPECT_EQ(catalogThreadSize(3), 16u);
}

TEST(Format, WrapperMasterDirectoryBlockOffsets)
{
    HFSMasterDirectoryBlock m {};
    m.drSigWord = kHFSSigWord;
    m.drAlBlSt = 0x0102;
    m.drEmbedSigWord = kHFSPlusSigWord;
    m.drEmbedExtent.startBlock = 0x0304;
    m.drCTExtRec.extents[2].blockCount = 0x0506;
    auto b = bytesOf(m);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[28], 0x01);
    EXPECT_EQ(b[124], 'H');
    EXPECT_EQ(b[127], 0x04);
    EXPECT_EQ(b[150 + 8 + 3], 0x06);
}

TEST(Format, JournalChecksumMatchesTheDefinition)
{
    // Computed by hand from the definition: sum = (sum << 8) ^ (sum + byte).
    std::array<std::byte, 3> data {std::byte(1), std::byte(2), std::byte(3)};
    // 0: (0<<8)^(0+1) = 1; 1: (1<<8)^(1+2) = 0x100^3 = 0x103; 2: (0x103<<8)^(0x103+3) = 0x10300^0x106 = 0x10206
    EXPECT_EQ(journalChecksum(data), ~std::uint32_t(0x10206));
    std::array<std::byte, 0> none {};
    EXPECT_EQ(journalChecksum(none), 0xFFFFFFFFu);
}
