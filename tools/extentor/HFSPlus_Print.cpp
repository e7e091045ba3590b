// Printing the wrapper's master directory block and the volume header.
#include "HFSPlus.h"

#include "hfsplus/VolumeFormat.h"
#include "hfsplus/WrapperFormat.h"

#include <algorithm>
#include <string>

namespace korvane::extentor {

namespace {

// Prints the wrapper's master directory block and the volume header, as already held in mHeaders,
// as one comma-separated text line per field. PrintMDB and PrintVDB are independent of each other:
// each checks its own pointer in mHeaders, and prints a single ERROR line when it is null.
// PrintVDB passes the five special files' forks to PrintFork. Nothing here reads the device or
// changes a field. Unsigned values are cast to the signed types their formats expect, so a 32-bit
// value from 2^31 up prints as negative: 0xFFFFFFFF comes out as -1.
int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

// Matches %lld. A value with bit 63 set, which a bitmap such as encodingsBitmap can hold, prints
// as negative.
long long Signed64(std::uint64_t value)
{
    return static_cast<long long>(value);
}

} // namespace

void HFSPlus::PrintMDB()
{
    if (!mHeaders.wrapper) {
        mOut.Line("ERROR,PrintMDB");
        return;
    }
    const hfsplus::HFSMasterDirectoryBlock& m = mHeaders.wrapper->mdb;
    // A 16-bit value fits in an int, so these fields keep their unsigned value: 0xFFFF prints as
    // 65535, where u32 can turn negative.
    auto u16 = [](const hfsplus::be16& field) { return static_cast<int>(field.get()); };
    auto u32 = [](const hfsplus::be32& field) { return Signed(field.get()); };
    mOut.Line("MDB,drSigWord,%x", u16(m.drSigWord));
    // HFS dates count seconds from 1904, so those after early 1972 exceed 2^31 and print as
    // negative: 3000000000 comes out as -1294967296. A reader must take the number back to
    // unsigned.
    mOut.Line("MDB,drCrDate,%d", u32(m.drCrDate));
    mOut.Line("MDB,drLsMod,%d", u32(m.drLsMod));
    mOut.Line("MDB,drAtrb,%d", u16(m.drAtrb));
    mOut.Line("MDB,drNmFls,%d", u16(m.drNmFls));
    mOut.Line("MDB,drVBMStA,%d", u16(m.drVBMSt));
    mOut.Line("MDB,drAllocPtr,%d", u16(m.drAllocPtr));
    mOut.Line("MDB,drNmAlBlks,%d", u16(m.drNmAlBlks));
    mOut.Line("MDB,drAlBlkSiz,%d", u32(m.drAlBlkSiz));
    mOut.Line("MDB,drClpSiz,%d", u32(m.drClpSiz));
    mOut.Line("MDB,drAlBlSt,%d", u16(m.drAlBlSt));
    mOut.Line("MDB,drNxtCNID,%d", u32(m.drNxtCNID));
    mOut.Line("MDB,drFreeBks,%d", u16(m.drFreeBks));
    // The first byte of drVN is the name's length. It is capped at the longest legal name, so that
    // a damaged length does not carry the read past the field.
    unsigned nameLength = std::min<unsigned>(m.drVN[0], hfsplus::kHFSMaxVolumeNameChars);
    // The stored name has no terminator of its own, so it is copied into a string before %s prints
    // it.
    std::string name(reinterpret_cast<const char*>(m.drVN + 1), nameLength);
    mOut.Line("MDB,drVN = %s", name.c_str());
    mOut.Line("MDB,drVolBkUp,%d", u32(m.drVolBkUp));
    mOut.Line("MDB,drVSeqNum,%d", u16(m.drVSeqNum));
    mOut.Line("MDB,drWrCnt,%d", u32(m.drWrCnt));
    mOut.Line("MDB,drXTClpSiz,%d", u32(m.drXTClpSiz));
    mOut.Line("MDB,drCTClpSiz,%d", u32(m.drCTClpSiz));
    mOut.Line("MDB,drNmRtDirs,%d", u16(m.drNmRtDirs));
    mOut.Line("MDB,drFilCnt,%d", u32(m.drFilCnt));
    mOut.Line("MDB,drDirCnt,%d", u32(m.drDirCnt));
    mOut.Line("MDB,drEmbedSigWord,%x", u16(m.drEmbedSigWord));
    mOut.Line("MDB,drEmbedExtent.startBlock,%d", u16(m.drEmbedExtent.startBlock));
    mOut.Line("MDB,drEmbedExtent.blockCount,%d", u16(m.drEmbedExtent.blockCount));
    // Both three-extent records carry the catfile labels.
    auto extents = [&](const hfsplus::HFSExtentRecord& record) {
        for (int i = 0; i < 3; ++i) {
            mOut.Line("MDB,catfilestartBlock,%d,%d", i, u16(record.extents[i].startBlock));
            mOut.Line("MDB,catfileblockCount,%d,%d", i, u16(record.extents[i].blockCount));
        }
    };
    // The two extent records print identical labels, so only the size line before each group tells
    // them apart: drXTFlSize for the extents file, drCTFlSize for the catalog.
    mOut.Line("MDB,drXTFlSize,%d", u32(m.drXTFlSize));
    extents(m.drXTExtRec);
    mOut.Line("MDB,drCTFlSize,%d", u32(m.drCTFlSize));
    extents(m.drCTExtRec);
    mOut.Line("SUCCESS,PrintMDB");
}

// The name is joined to the field label without a separator: "catalogFile" gives
// "VDB,catalogFilelogicalSize". Empty descriptors are printed too, so the number of lines is the
// same for every fork.
void HFSPlus::PrintFork(const char* name, const hfsplus::HFSPlusForkData& fork)
{
    mOut.Line("VDB,%slogicalSize,%lld", name, Signed64(fork.logicalSize));
    mOut.Line("VDB,%sclumpSize,%d", name, Signed(fork.clumpSize));
    mOut.Line("VDB,%stotalBlocks,%d", name, Signed(fork.totalBlocks));
    for (int i = 0; i < hfsplus::kHFSPlusExtentDensity; ++i) {
        mOut.Line("VDB,%sextentsstartBlock[%d],%d", name, i, Signed(fork.extents.extents[i].startBlock));
        mOut.Line("VDB,%sextentsblockCount[%d],%d", name, i, Signed(fork.extents.extents[i].blockCount));
    }
}

void HFSPlus::PrintVDB()
{
    if (!mHeaders.header) {
        mOut.Line("ERROR,PrintVDB");
        return;
    }
    const hfsplus::HFSPlusVolumeHeader& h = *mHeaders.header;
    auto u32 = [](const hfsplus::be32& field) { return Signed(field.get()); };
    // This value comes from mHeaders, not from a field of the volume header.
    mOut.Line("VDB,embedded_start,%lld", Signed64(mHeaders.embeddedStart));
    mOut.Line("VDB,signature,%x", static_cast<unsigned>(h.signature.get()));
    mOut.Line("VDB,version,%d", static_cast<int>(h.version.get()));
    mOut.Line("VDB,attributes,%d", u32(h.attributes));
    mOut.Line("VDB,lastMountedVersion,%d", u32(h.lastMountedVersion));
    mOut.Line("VDB,createDate,%d", u32(h.createDate));
    mOut.Line("VDB,modifyDate,%d", u32(h.modifyDate));
    mOut.Line("VDB,backupDate,%d", u32(h.backupDate));
    mOut.Line("VDB,checkedDate,%d", u32(h.checkedDate));
    mOut.Line("VDB,fileCount,%d", u32(h.fileCount));
    mOut.Line("VDB,folderCount,%d", u32(h.folderCount));
    mOut.Line("VDB,blockSize,%d", u32(h.blockSize));
    mOut.Line("VDB,totalBlocks,%d", u32(h.totalBlocks));
    mOut.Line("VDB,freeBlocks,%d", u32(h.freeBlocks));
    mOut.Line("VDB,nextAllocation,%d", u32(h.nextAllocation));
    mOut.Line("VDB,rsrcClumpSize,%d", u32(h.rsrcClumpSize));
    mOut.Line("VDB,dataClumpSize,%d", u32(h.dataClumpSize));
    mOut.Line("VDB,nextCatalogID,%d", u32(h.nextCatalogID));
    mOut.Line("VDB,writeCount,%d", u32(h.writeCount));
    mOut.Line("VDB,encodingsBitmap,%lld", Signed64(h.encodingsBitmap));
    // The Finder's eight words, a byte at a time.
    for (int i = 0; i < 32; ++i)
        mOut.Line("VDB,finderInfo,%d,%d", i, static_cast<int>(h.finderInfo[i / 4].bytes[i % 4]));
    PrintFork("allocationFile", h.allocationFile);
    PrintFork("extentsFile", h.extentsFile);
    PrintFork("catalogFile", h.catalogFile);
    PrintFork("attributesFile", h.attributesFile);
    PrintFork("startupFile", h.startupFile);
}

} // namespace korvane::extentor
