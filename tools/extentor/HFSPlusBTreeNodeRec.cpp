#include "HFSPlusBTreeNodeRec.h"

#include "BigEndian.h"

#include <cstring>

namespace korvane::extentor {

// Keys carry a two-byte length on HFS+ (the big-keys attribute); trees
// without it do not occur there, and are read the same way.
HFSPlusBTreeNodeRec::HFSPlusBTreeNodeRec(std::uint8_t* record, unsigned long length, char bigKeys)
    : mRecord(record), mLength(length), mBigKeys(bigKeys)
{
    if (mLength >= 2)
        mKeyLength = GetU16(mRecord);
    if (HasData(2))
        mRecordType = GetU16(Data());
}

bool HFSPlusBTreeNodeRec::HasData(unsigned long bytes) const
{
    return mLength >= 2 && static_cast<unsigned long>(mKeyLength) + 2 + bytes <= mLength;
}

int HFSPlusBTreeNodeRec::GetHFSPlusCatalogFileRecord()
{
    if (!HasData(sizeof mCatalogFile))
        return -1;
    std::memcpy(mCatalogFile, Data(), sizeof mCatalogFile);
    return 0;
}

int HFSPlusBTreeNodeRec::SetHFSPlusCatalogFileRecord()
{
    if (!HasData(sizeof mCatalogFile))
        return -1;
    std::memcpy(Data(), mCatalogFile, sizeof mCatalogFile);
    return 0;
}

int HFSPlusBTreeNodeRec::GetHFSPlusExtentFileRecord()
{
    if (!HasData(sizeof mExtentRecord))
        return -1;
    std::memcpy(mExtentRecord, Data(), sizeof mExtentRecord);
    return 0;
}

int HFSPlusBTreeNodeRec::SetHFSPlusExtentFileRecord()
{
    if (!HasData(sizeof mExtentRecord))
        return -1;
    std::memcpy(Data(), mExtentRecord, sizeof mExtentRecord);
    return 0;
}

int HFSPlusBTreeNodeRec::GetHFSPlusExtentKey()
{
    if (mLength < sizeof mExtentKey)
        return -1;
    std::memcpy(mExtentKey, mRecord, sizeof mExtentKey);
    return 0;
}

} // namespace korvane::extentor
