// A copy of one record of a B-tree node: the catalog file record, extent
// record and extents key it may hold, each kept big-endian as stored.
#pragma once

#include <cstdint>

namespace korvane::extentor {

class HFSPlusBTreeNodeRec {
public:
    HFSPlusBTreeNodeRec(std::uint8_t* record, unsigned long length, char bigKeys);
    virtual ~HFSPlusBTreeNodeRec() = default;

    // The Get operations copy from the node into this object and the Set
    // operations back into the node buffer; each returns 0, or -1 when the
    // record is too short to hold what is asked for (nothing is copied then).
    int GetHFSPlusCatalogFileRecord();
    int SetHFSPlusCatalogFileRecord();
    int GetHFSPlusExtentFileRecord();
    int SetHFSPlusExtentFileRecord();
    int GetHFSPlusExtentKey();

    // True when the record holds `bytes` of data after its key.
    bool HasData(unsigned long bytes) const;
    std::uint8_t* Data() const { return mRecord + mKeyLength + 2; }

    std::uint8_t mCatalogFile[248] = {};
    std::uint8_t mExtentRecord[64] = {};
    std::uint8_t mExtentKey[12] = {};
    std::uint8_t* mRecord;
    unsigned long mLength;
    std::uint16_t mRecordType = 0; // 0 when the record has no room for one
    std::uint16_t mKeyLength = 0;
    char mBigKeys;
};

} // namespace korvane::extentor
