#include "HFSExtentArray.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace korvane::extentor {

namespace {

std::uint32_t ByStart(const HFSPlusArrayItem& item)
{
    return item.startBlock;
}

std::uint32_t ByOffset(const HFSPlusArrayItem& item)
{
    return item.fileOffset;
}

using Key = std::uint32_t (*)(const HFSPlusArrayItem&);

// Stable: an entry moves down only past greater keys.
void InsertionSort(HFSPlusArrayItem* data, long count, Key key)
{
    for (long i = 1; i < count; ++i) {
        HFSPlusArrayItem moving = data[i];
        std::uint32_t k = key(moving);
        long j = i;
        while (j > 0 && key(data[j - 1]) > k) {
            data[j] = data[j - 1];
            --j;
        }
        data[j] = moving;
    }
}

// Ranges of 16 entries or fewer are left to the insertion sort that follows.
// The smaller side is sorted by recursion and the larger one by the loop, so
// the depth stays logarithmic whatever the input.
void PartialQuicksort(HFSPlusArrayItem* data, long lower, long upper, Key key)
{
    while (upper - lower > 15) {
        std::swap(data[lower], data[(lower + upper) / 2]);
        std::uint32_t pivot = key(data[lower]);
        long i = lower;
        long j = upper + 1;
        for (;;) {
            do
                ++i;
            while (i <= upper && key(data[i]) < pivot);
            do
                --j;
            while (pivot < key(data[j]));
            if (j < i)
                break;
            std::swap(data[i], data[j]);
        }
        std::swap(data[lower], data[j]);
        if (j - 1 - lower < upper - i) {
            PartialQuicksort(data, lower, j - 1, key);
            lower = i;
        } else {
            PartialQuicksort(data, i, upper, key);
            upper = j - 1;
        }
    }
}

} // namespace

HFSExtentArray::~HFSExtentArray()
{
    std::free(mData);
}

int HFSExtentArray::SetSize(long newSize, long growBy)
{
    if (growBy >= 0 && newSize != mSize)
        mGrowBy = growBy;
    if (newSize == mSize)
        return 0;
    if (newSize <= 0) {
        RemoveAll();
        return 0;
    }
    if (mData == nullptr) {
        auto* data = static_cast<HFSPlusArrayItem*>(std::calloc(static_cast<std::size_t>(newSize), sizeof(HFSPlusArrayItem)));
        if (data == nullptr)
            return -1;
        mData = data;
        mCapacity = newSize;
    } else if (newSize > mCapacity) {
        if (mGrowBy == 0)
            mGrowBy = mSize / 4;
        if (Reserve(newSize > mSize + mGrowBy ? newSize + mGrowBy : mSize + mGrowBy) != 0)
            return -1;
    }
    mSize = newSize;
    return 0;
}

int HFSExtentArray::Reserve(long capacity)
{
    if (capacity <= mCapacity)
        return 0;
    auto* data = static_cast<HFSPlusArrayItem*>(std::realloc(mData, static_cast<std::size_t>(capacity) * sizeof(HFSPlusArrayItem)));
    if (data == nullptr)
        return -1;
    std::memset(data + mCapacity, 0, static_cast<std::size_t>(capacity - mCapacity) * sizeof(HFSPlusArrayItem));
    mData = data;
    mCapacity = capacity;
    return 0;
}

int HFSExtentArray::Add(const HFSPlusArrayItem& item)
{
    if (SetSize(mSize + 1) != 0)
        return -1;
    mData[mSize - 1] = item;
    return 0;
}

int HFSExtentArray::InsertAt(long index, const HFSPlusArrayItem& item)
{
    if (index < 0)
        return -1;
    if (index < mSize) {
        long oldSize = mSize;
        if (SetSize(mSize + 1) != 0)
            return -1;
        std::memmove(mData + index + 1, mData + index, static_cast<std::size_t>(oldSize - index) * sizeof(HFSPlusArrayItem));
    } else if (SetSize(index + 1) != 0) {
        return -1;
    }
    mData[index] = item;
    return 0;
}

void HFSExtentArray::RemoveAt(long index, long count)
{
    if (index < 0 || count <= 0 || index >= mSize)
        return;
    if (count > mSize - index)
        count = mSize - index;
    long after = mSize - index - count;
    if (after > 0)
        std::memmove(mData + index, mData + index + count, static_cast<std::size_t>(after) * sizeof(HFSPlusArrayItem));
    mSize -= count;
}

void HFSExtentArray::RemoveAll()
{
    std::free(mData);
    mData = nullptr;
    mSize = 0;
    mCapacity = 0;
}

void HFSExtentArray::FreeExtra()
{
    if (mSize == mCapacity)
        return;
    if (mSize == 0) {
        RemoveAll();
        return;
    }
    auto* data = static_cast<HFSPlusArrayItem*>(std::realloc(mData, static_cast<std::size_t>(mSize) * sizeof(HFSPlusArrayItem)));
    if (data == nullptr)
        return; // the larger block stays; nothing is lost
    mData = data;
    mCapacity = mSize;
}

int HFSExtentArray::Copy(const HFSExtentArray& other)
{
    if (this == &other)
        return 0;
    if (other.mSize > mCapacity) {
        auto* data = static_cast<HFSPlusArrayItem*>(
            std::realloc(mData, static_cast<std::size_t>(other.mSize) * sizeof(HFSPlusArrayItem)));
        if (data == nullptr)
            return -1;
        mData = data;
        mCapacity = other.mSize;
    }
    if (other.mSize > 0)
        std::memcpy(mData, other.mData, static_cast<std::size_t>(other.mSize) * sizeof(HFSPlusArrayItem));
    mSize = other.mSize;
    return 0;
}

int HFSExtentArray::Append(const HFSExtentArray& other)
{
    long oldSize = mSize;
    long added = other.mSize;
    if (added == 0)
        return 0;
    if (SetSize(oldSize + added) != 0)
        return -1;
    std::memmove(mData + oldSize, other.mData, static_cast<std::size_t>(added) * sizeof(HFSPlusArrayItem));
    return 0;
}

void HFSExtentArray::SWAP(long a, long b)
{
    std::swap(mData[a], mData[b]);
}

void HFSExtentArray::insort(long count)
{
    InsertionSort(mData, count, ByStart);
}

void HFSExtentArray::insort2(long count)
{
    InsertionSort(mData, count, ByOffset);
}

void HFSExtentArray::partial_quickersort(long lower, long upper)
{
    PartialQuicksort(mData, lower, upper, ByStart);
}

void HFSExtentArray::partial_quickersort2(long lower, long upper)
{
    PartialQuicksort(mData, lower, upper, ByOffset);
}

void HFSExtentArray::sedgesort(long count)
{
    if (count > mSize)
        count = mSize;
    if (count < 2)
        return;
    partial_quickersort(0, count - 1);
    insort(count);
}

void HFSExtentArray::sedgesort2(long count)
{
    if (count > mSize)
        count = mSize;
    if (count < 2)
        return;
    partial_quickersort2(0, count - 1);
    insort2(count);
}

} // namespace korvane::extentor
