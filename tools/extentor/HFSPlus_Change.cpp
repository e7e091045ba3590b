// What every run that changes the volume needs around its steps: the mark
// that the volume is not cleanly unmounted while it changes, the refusal of a
// journal that still holds transactions, and writing only the part of the
// bitmap that a step changed.
#include "HFSPlus.h"

#include "BigEndian.h"
#include "VolumeLayout.h"
#include "hfsplus/JournalFormat.h"
#include "hfsplus/VolumeFormat.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvane::extentor {

using namespace layout;

namespace {

constexpr unsigned kJournalInfoBlockField = offsetof(hfsplus::HFSPlusVolumeHeader, journalInfoBlock);
constexpr unsigned kInfoFlags = offsetof(hfsplus::JournalInfoBlock, flags);
constexpr unsigned kInfoOffset = offsetof(hfsplus::JournalInfoBlock, offset);

std::uint64_t Native64(const std::uint8_t* p, bool little)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= std::uint64_t(p[i]) << (little ? 8 * i : 8 * (7 - i));
    return v;
}

std::uint32_t Native32(const std::uint8_t* p, bool little)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(p[i]) << (little ? 8 * i : 8 * (3 - i));
    return v;
}

} // namespace

int HFSPlus::CheckJournal()
{
    if (!mVolumeHeader)
        return -1;
    mJournalChecked = true;
    mJournalInfoBlock = 0;
    mJournalBlock = 0;
    if ((Header32(vh::attributes) & hfsplus::kHFSVolumeJournaledMask) == 0)
        return 0;
    std::uint32_t infoBlock = Header32(kJournalInfoBlockField);
    std::uint32_t blockSize = BlockSize();
    std::vector<std::uint8_t> info(kBlockBytes);
    if (infoBlock == 0 || infoBlock >= TotalBlocks() || ReadAt(BlockOffset(infoBlock), info.data(), kBlockBytes) !=
                                                            static_cast<long long>(kBlockBytes)) {
        mOut.Line("FATALDISKERROR: The volume's journal information block cannot be read (block %d); "
                  "repair the volume before changing it.", static_cast<int>(infoBlock));
        return -1;
    }
    std::uint32_t flags = GetU32(info.data() + kInfoFlags);
    if ((flags & hfsplus::kJIJournalOnOtherDeviceMask) != 0 || (flags & hfsplus::kJIJournalInFSMask) == 0) {
        mOut.Line("FATALDISKERROR: The volume's journal lies on another device; turn journaling off before "
                  "changing the volume.");
        return -1;
    }
    std::uint64_t offset = GetU64(info.data() + kInfoOffset);
    mJournalInfoBlock = infoBlock;
    if (offset % blockSize != 0 || offset / blockSize >= TotalBlocks()) {
        mOut.Line("FATALDISKERROR: The volume's journal information block points outside the volume (%lld); "
                  "repair the volume before changing it.", static_cast<long long>(offset));
        return -1;
    }
    mJournalBlock = static_cast<std::uint32_t>(offset / blockSize);
    if ((flags & hfsplus::kJIJournalNeedInitMask) != 0)
        return 0; // a journal still to be set up holds nothing
    std::vector<std::uint8_t> header(kBlockBytes);
    if (ReadAt(BlockOffset(mJournalBlock), header.data(), kBlockBytes) != static_cast<long long>(kBlockBytes)) {
        mOut.Line("FATALDISKERROR: The volume's journal cannot be read; repair the volume before changing it.");
        return -1;
    }
    bool little = Native32(header.data() + hfsplus::JournalHeaderLayout::endian, true) == hfsplus::kJournalHeaderEndian;
    if (Native32(header.data() + hfsplus::JournalHeaderLayout::magic, little) != hfsplus::kJournalHeaderMagic) {
        mOut.Line("FATALDISKERROR: The volume's journal header is damaged; repair the volume before changing it.");
        return -1;
    }
    std::uint64_t start = Native64(header.data() + hfsplus::JournalHeaderLayout::start, little);
    std::uint64_t end = Native64(header.data() + hfsplus::JournalHeaderLayout::end, little);
    if (start != end) {
        mOut.Line("FATALDISKERROR: The volume's journal holds changes that were never written to the volume; "
                  "mount the volume on Mac OS X once so that they are replayed, then try again.");
        return -1;
    }
    return 0;
}

int HFSPlus::BeginChange()
{
    if (!mVolumeHeader)
        return -1;
    if (mChanging)
        return 0;
    mAttributesBeforeChange = Header32(vh::attributes);
    mChanging = true;
    if ((mAttributesBeforeChange & hfsplus::kHFSVolumeUnmountedMask) == 0)
        return 0; // already marked
    PutU32(mVolumeHeader.get() + vh::attributes, mAttributesBeforeChange & ~hfsplus::kHFSVolumeUnmountedMask);
    if (WriteVolumeHeaders() != 0) {
        PutU32(mVolumeHeader.get() + vh::attributes, mAttributesBeforeChange);
        mChanging = false;
        return -1;
    }
    return 0;
}

int HFSPlus::EndChange()
{
    if (!mChanging || !mVolumeHeader)
        return 0;
    mChanging = false;
    if ((mAttributesBeforeChange & hfsplus::kHFSVolumeUnmountedMask) == 0)
        return 0;
    PutU32(mVolumeHeader.get() + vh::attributes, Header32(vh::attributes) | hfsplus::kHFSVolumeUnmountedMask);
    return WriteVolumeHeaders();
}

// The bitmap's bytes for the blocks, widened to whole sectors (raw devices
// want aligned writes), written where the allocation file's fork holds them.
int HFSPlus::WriteBitmapBlocks(std::uint32_t first, std::uint32_t count)
{
    if (!mBitmap || !mVolumeHeader || count == 0 || mBitmapLength == 0)
        return 0;
    std::uint64_t from = std::uint64_t(first) / 8 / kBlockBytes * kBlockBytes;
    std::uint64_t to = ((std::uint64_t(first) + count - 1) / 8 / kBlockBytes + 1) * kBlockBytes;
    return TransferBitmapBytes(true, from, to);
}

} // namespace korvane::extentor
