// Printing the wrapper's master directory block and the volume header.
#include "HFSPlus.h"

#include "BigEndian.h"
#include "VolumeLayout.h"

#include <string>

namespace korvane::extentor {

using namespace layout;

namespace {

int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

long long Signed64(std::uint64_t value)
{
    return static_cast<long long>(value);
}

} // namespace

void HFSPlus::PrintMDB()
{
    if (!mMDB) {
        mOut.Line("ERROR,PrintMDB");
        return;
    }
    const std::uint8_t* m = mMDB.get();
    auto u16 = [&](unsigned offset) { return static_cast<int>(GetU16(m + offset)); };
    auto u32 = [&](unsigned offset) { return Signed(GetU32(m + offset)); };
    mOut.Line("MDB,drSigWord,%x", u16(mdb::drSigWord));
    mOut.Line("MDB,drCrDate,%d", u32(mdb::drCrDate));
    mOut.Line("MDB,drLsMod,%d", u32(mdb::drLsMod));
    mOut.Line("MDB,drAtrb,%d", u16(mdb::drAtrb));
    mOut.Line("MDB,drNmFls,%d", u16(mdb::drNmFls));
    mOut.Line("MDB,drVBMStA,%d", u16(mdb::drVBMSt));
    mOut.Line("MDB,drAllocPtr,%d", u16(mdb::drAllocPtr));
    mOut.Line("MDB,drNmAlBlks,%d", u16(mdb::drNmAlBlks));
    mOut.Line("MDB,drAlBlkSiz,%d", u32(mdb::drAlBlkSiz));
    mOut.Line("MDB,drClpSiz,%d", u32(mdb::drClpSiz));
    mOut.Line("MDB,drAlBlSt,%d", u16(mdb::drAlBlSt));
    mOut.Line("MDB,drNxtCNID,%d", u32(mdb::drNxtCNID));
    mOut.Line("MDB,drFreeBks,%d", u16(mdb::drFreeBks));
    unsigned nameLength = m[mdb::drVN];
    if (nameLength > 27)
        nameLength = 27;
    std::string name(reinterpret_cast<const char*>(m + mdb::drVN + 1), nameLength);
    mOut.Line("MDB,drVN = %s", name.c_str());
    mOut.Line("MDB,drVolBkUp,%d", u32(mdb::drVolBkUp));
    mOut.Line("MDB,drVSeqNum,%d", u16(mdb::drVSeqNum));
    mOut.Line("MDB,drWrCnt,%d", u32(mdb::drWrCnt));
    mOut.Line("MDB,drXTClpSiz,%d", u32(mdb::drXTClpSiz));
    mOut.Line("MDB,drCTClpSiz,%d", u32(mdb::drCTClpSiz));
    mOut.Line("MDB,drNmRtDirs,%d", u16(mdb::drNmRtDirs));
    mOut.Line("MDB,drFilCnt,%d", u32(mdb::drFilCnt));
    mOut.Line("MDB,drDirCnt,%d", u32(mdb::drDirCnt));
    mOut.Line("MDB,drEmbedSigWord,%x", u16(mdb::drEmbedSigWord));
    mOut.Line("MDB,drEmbedExtent.startBlock,%d", u16(mdb::drEmbedStartBlock));
    mOut.Line("MDB,drEmbedExtent.blockCount,%d", u16(mdb::drEmbedBlockCount));
    // Both three-extent records carry the catfile labels.
    auto extents = [&](unsigned record) {
        for (int i = 0; i < 3; ++i) {
            mOut.Line("MDB,catfilestartBlock,%d,%d", i, u16(record + 4 * i));
            mOut.Line("MDB,catfileblockCount,%d,%d", i, u16(record + 4 * i + 2));
        }
    };
    mOut.Line("MDB,drXTFlSize,%d", u32(mdb::drXTFlSize));
    extents(mdb::drXTExtRec);
    mOut.Line("MDB,drCTFlSize,%d", u32(mdb::drCTFlSize));
    extents(mdb::drCTExtRec);
    mOut.Line("SUCCESS,PrintMDB");
}

void HFSPlus::PrintFork(const char* name, unsigned offset)
{
    mOut.Line("VDB,%slogicalSize,%lld", name, Signed64(Header64(offset + fork::logicalSize)));
    mOut.Line("VDB,%sclumpSize,%d", name, Signed(Header32(offset + fork::clumpSize)));
    mOut.Line("VDB,%stotalBlocks,%d", name, Signed(Header32(offset + fork::totalBlocks)));
    for (unsigned i = 0; i < fork::kExtentCount; ++i) {
        mOut.Line("VDB,%sextentsstartBlock[%d],%d", name, static_cast<int>(i),
                  Signed(Header32(offset + fork::StartBlock(i))));
        mOut.Line("VDB,%sextentsblockCount[%d],%d", name, static_cast<int>(i),
                  Signed(Header32(offset + fork::BlockCount(i))));
    }
}

void HFSPlus::PrintVDB()
{
    if (!mVolumeHeader) {
        mOut.Line("ERROR,PrintVDB");
        return;
    }
    auto u32 = [&](unsigned offset) { return Signed(Header32(offset)); };
    mOut.Line("VDB,embedded_start,%lld", Signed64(mEmbeddedStart));
    mOut.Line("VDB,signature,%x", static_cast<unsigned>(Header16(vh::signature)));
    mOut.Line("VDB,version,%d", static_cast<int>(Header16(vh::version)));
    mOut.Line("VDB,attributes,%d", u32(vh::attributes));
    mOut.Line("VDB,lastMountedVersion,%d", u32(vh::lastMountedVersion));
    mOut.Line("VDB,createDate,%d", u32(vh::createDate));
    mOut.Line("VDB,modifyDate,%d", u32(vh::modifyDate));
    mOut.Line("VDB,backupDate,%d", u32(vh::backupDate));
    mOut.Line("VDB,checkedDate,%d", u32(vh::checkedDate));
    mOut.Line("VDB,fileCount,%d", u32(vh::fileCount));
    mOut.Line("VDB,folderCount,%d", u32(vh::folderCount));
    mOut.Line("VDB,blockSize,%d", u32(vh::blockSize));
    mOut.Line("VDB,totalBlocks,%d", u32(vh::totalBlocks));
    mOut.Line("VDB,freeBlocks,%d", u32(vh::freeBlocks));
    mOut.Line("VDB,nextAllocation,%d", u32(vh::nextAllocation));
    mOut.Line("VDB,rsrcClumpSize,%d", u32(vh::rsrcClumpSize));
    mOut.Line("VDB,dataClumpSize,%d", u32(vh::dataClumpSize));
    mOut.Line("VDB,nextCatalogID,%d", u32(vh::nextCatalogID));
    mOut.Line("VDB,writeCount,%d", u32(vh::writeCount));
    mOut.Line("VDB,encodingsBitmap,%lld", Signed64(Header64(vh::encodingsBitmap)));
    for (unsigned i = 0; i < 32; ++i)
        mOut.Line("VDB,finderInfo,%d,%d", static_cast<int>(i), static_cast<int>(mVolumeHeader[vh::finderInfo + i]));
    PrintFork("allocationFile", vh::allocationFile);
    PrintFork("extentsFile", vh::extentsFile);
    PrintFork("catalogFile", vh::catalogFile);
    PrintFork("attributesFile", vh::attributesFile);
    PrintFork("startupFile", vh::startupFile);
}

} // namespace korvane::extentor
