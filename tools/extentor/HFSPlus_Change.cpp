// What every run that changes the volume needs around its steps: the mark
// that the volume is not cleanly unmounted while it changes, the refusal of a
// journal that still holds transactions, and writing only the part of the
// bitmap that a step changed.
#include "HFSPlus.h"

#include "VolumeLayout.h"
#include "hfsplus/JournalFormat.h"
#include "hfsplus/VolumeJournal.h"
#include "hfsplus/VolumeReader.h"
#include "hfsplus/VolumeFormat.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvane::extentor {

using namespace layout;

namespace {

int TellPendingJournal(LineWriter& out)
{
    out.Line("FATALDISKERROR: The volume's journal holds changes that were never written to the volume; replay "
             "them first (mode 25, or a repair of the volume), then try again.");
    return -1;
}

} // namespace

int HFSPlus::CheckJournal()
{
    if (!mHeaders.header)
        return -1;
    const hfsplus::HFSPlusVolumeHeader& h = *mHeaders.header;
    mJournalChecked = true;
    mJournalInfoBlock = 0;
    mJournalBlock = 0;
    if ((h.attributes.get() & hfsplus::kHFSVolumeJournaledMask) == 0)
        return 0;
    std::uint32_t infoBlock = h.journalInfoBlock;
    std::uint32_t blockSize = h.blockSize;
    hfsplus::JournalInfoBlock info {};
    std::uint8_t sector[kBlockBytes];
    if (infoBlock == 0 || infoBlock >= TotalBlocks() ||
        ReadAt(BlockOffset(infoBlock), sector, kBlockBytes) != static_cast<long long>(kBlockBytes)) {
        mOut.Line("FATALDISKERROR: The volume's journal information block cannot be read (block %d); "
                  "repair the volume before changing it.", static_cast<int>(infoBlock));
        return -1;
    }
    std::memcpy(&info, sector, sizeof(info));
    std::uint32_t flags = info.flags;
    if ((flags & hfsplus::kJIJournalOnOtherDeviceMask) != 0 || (flags & hfsplus::kJIJournalInFSMask) == 0) {
        mOut.Line("FATALDISKERROR: The volume's journal lies on another device; turn journaling off before "
                  "changing the volume.");
        return -1;
    }
    std::uint64_t offset = info.offset;
    mJournalInfoBlock = infoBlock;
    if (offset % blockSize != 0 || offset / blockSize >= TotalBlocks()) {
        mOut.Line("FATALDISKERROR: The volume's journal information block points outside the volume (%lld); "
                  "repair the volume before changing it.", static_cast<long long>(offset));
        return -1;
    }
    mJournalBlock = static_cast<std::uint32_t>(offset / blockSize);
    if ((flags & hfsplus::kJIJournalNeedInitMask) != 0)
        return 0; // a journal still to be set up holds nothing
    std::byte header[kBlockBytes];
    if (ReadAt(BlockOffset(mJournalBlock), header, kBlockBytes) != static_cast<long long>(kBlockBytes)) {
        mOut.Line("FATALDISKERROR: The volume's journal cannot be read; repair the volume before changing it.");
        return -1;
    }
    // The header is in its writer's byte order, which its endian field tells.
    using Layout = hfsplus::JournalHeaderLayout;
    auto field = [&](std::size_t at, int bytes, bool little) { return hfsplus::loadJournalField(header, at, bytes, little); };
    bool little = field(Layout::endian, 4, true) == hfsplus::kJournalHeaderEndian;
    if (field(Layout::magic, 4, little) != hfsplus::kJournalHeaderMagic) {
        mOut.Line("FATALDISKERROR: The volume's journal header is damaged; repair the volume before changing it.");
        return -1;
    }
    if (field(Layout::start, 8, little) != field(Layout::end, 8, little))
        return TellPendingJournal(mOut);
    return 0;
}

int HFSPlus::RefusePendingJournal()
{
    hfsplus::VolumeReader volume;
    if (!mDevice || !hfsplus::VolumeReader::open(*mDevice, &volume) ||
        (volume.header().attributes.get() & hfsplus::kHFSVolumeJournaledMask) == 0)
        return 0;
    hfsplus::JournalState journal;
    if (!hfsplus::readJournal(*mDevice, volume, &journal) || journal.empty())
        return 0;
    return TellPendingJournal(mOut);
}

int HFSPlus::BeginChange()
{
    if (!mHeaders.header)
        return -1;
    if (mChanging)
        return 0;
    mAttributesBeforeChange = mHeaders.header->attributes;
    mChanging = true;
    if ((mAttributesBeforeChange & hfsplus::kHFSVolumeUnmountedMask) == 0)
        return 0; // already marked
    if (TellHeaderWrite(mHeaders.MarkDirty()) != 0) {
        mHeaders.header->attributes = mAttributesBeforeChange;
        mChanging = false;
        return -1;
    }
    return 0;
}

int HFSPlus::EndChange()
{
    if (!mChanging || !mHeaders.header)
        return 0;
    mChanging = false;
    if ((mAttributesBeforeChange & hfsplus::kHFSVolumeUnmountedMask) == 0)
        return 0;
    return TellHeaderWrite(mHeaders.Commit());
}

// The bitmap's bytes for the blocks, widened to whole sectors (raw devices
// want aligned writes), written where the allocation file's fork holds them.
int HFSPlus::WriteBitmapBlocks(std::uint32_t first, std::uint32_t count)
{
    if (!mBitmap || !mHeaders.header)
        return 0;
    hfsplus::AllocationBitmap::ByteRange bytes = mBitmap->bytesOf(first, count, kBlockBytes);
    return TransferBitmapBytes(true, bytes.offset, bytes.offset + bytes.length);
}

} // namespace korvane::extentor
