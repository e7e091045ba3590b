// A growable array of extents, kept in one block of memory, with the two
// sorts the engine needs (by start block, by offset in the file).
#pragma once

#include "HFSPlusArrayItem.h"

#include <cstdint>

namespace korvane::extentor {

class HFSExtentArray {
public:
    HFSExtentArray() = default;
    ~HFSExtentArray();
    HFSExtentArray(const HFSExtentArray&) = delete;
    HFSExtentArray& operator=(const HFSExtentArray&) = delete;

    // Results are 0, or -1 when memory runs out (the array is then unchanged).
    int SetSize(long newSize, long growBy = -1);
    int Add(const HFSPlusArrayItem& item);
    // Room for at least capacity entries (zeroed, as growth leaves them),
    // with the size and the growth step unchanged: a table filled one entry
    // at a time is allocated once, not once an entry.
    [[nodiscard]] int Reserve(long capacity);
    int InsertAt(long index, const HFSPlusArrayItem& item);
    void RemoveAt(long index, long count = 1);
    void RemoveAll();
    void FreeExtra();
    int Copy(const HFSExtentArray& other);
    int Append(const HFSExtentArray& other);

    long GetSize() const { return mSize; }
    HFSPlusArrayItem& operator[](long index) { return mData[index]; }
    const HFSPlusArrayItem& operator[](long index) const { return mData[index]; }
    HFSPlusArrayItem* begin() { return mData; }
    HFSPlusArrayItem* end() { return mData + mSize; }
    const HFSPlusArrayItem* begin() const { return mData; }
    const HFSPlusArrayItem* end() const { return mData + mSize; }

    // Sort the first count entries by startBlock (sedgesort) or by fileOffset
    // (sedgesort2): a partial quicksort that leaves ranges of up to 16 entries,
    // then one insertion sort over everything.
    void sedgesort(long count);
    void sedgesort2(long count);

    long Capacity() const { return mCapacity; }
    long GrowBy() const { return mGrowBy; }

private:
    void SWAP(long a, long b);
    void SWAP2(long a, long b) { SWAP(a, b); }
    void insort(long count);
    void insort2(long count);
    void partial_quickersort(long lower, long upper);
    void partial_quickersort2(long lower, long upper);

    HFSPlusArrayItem* mData = nullptr;
    long mSize = 0;
    long mCapacity = 0;
    long mGrowBy = 0;
};

} // namespace korvane::extentor
