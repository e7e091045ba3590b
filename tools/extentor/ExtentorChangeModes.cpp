#include "ExtentorChangeModes.h"

#include "RunInterruption.h"
#include "hfsplus/JournalReplay.h"
#include "hfsplus/VolumeFormat.h"

#include <algorithm>

namespace korvane::extentor {

namespace {

int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

// The last entry of a built table is the sentinel at the volume's end; it
// is no extent and has no owner to rewrite.
bool IsExtent(const HFSPlus& volume, long long index)
{
    if (index < 0 || index >= volume.mExtents.GetSize())
        return false;
    const HFSPlusArrayItem& item = volume.mExtents[static_cast<long>(index)];
    return !(item.fileID == 0 && item.blockCount == 0 && item.startBlock >= volume.TotalBlocks());
}

bool CheckIndex(ExtentorRun& run, long long index)
{
    if (IsExtent(run.volume, index))
        return true;
    run.out.Line("FATALDISKERROR: There is no extent %lld on the volume (the table holds %ld).", index,
                 run.volume.mExtents.GetSize() > 0 ? run.volume.mExtents.GetSize() - 1 : 0L);
    return false;
}

// A move keeps the extent's length: a shorter count would leave the rest of
// the file's blocks marked free, a longer one would hand it blocks it never
// had.
bool CheckCount(ExtentorRun& run, long index, long long count)
{
    const HFSPlusArrayItem& item = run.volume.mExtents[index];
    if (count == static_cast<long long>(item.blockCount))
        return true;
    run.out.Line("FATALDISKERROR: The block count (%lld) is not the extent's own (%d blocks); a move keeps an "
                 "extent's length, nothing was moved.", count, Signed(item.blockCount));
    return false;
}

// A typed destination must lie inside the volume and on blocks that no
// other extent and no bitmap bit claims; the extent's own blocks may be
// reused (an overlapping move).
bool CheckDestination(ExtentorRun& run, long index, long long destination, long long count)
{
    HFSPlus& volume = run.volume;
    const HFSPlusArrayItem& item = volume.mExtents[index];
    std::uint64_t blocks = std::max<std::uint64_t>(item.blockCount, count < 0 ? 0 : static_cast<std::uint64_t>(count));
    std::uint64_t end = static_cast<std::uint64_t>(destination) + blocks;
    std::uint64_t usableEnd = volume.TotalBlocks() - volume.ReservedTailBlocks();
    if (destination < volume.ReservedHeadBlocks() || count < 0 || end > usableEnd) {
        run.out.Line("FATALDISKERROR: The new place (block %lld, %lld blocks) lies outside the volume's usable "
                     "blocks (%d to %d).", destination, count, Signed(volume.ReservedHeadBlocks()),
                     Signed(static_cast<std::uint32_t>(usableEnd)));
        return false;
    }
    std::uint64_t ownEnd = std::uint64_t(item.startBlock) + item.blockCount;
    for (long i = 0; i + 1 < volume.mExtents.GetSize(); ++i) {
        const HFSPlusArrayItem& other = volume.mExtents[i];
        std::uint64_t otherEnd = std::uint64_t(other.startBlock) + other.blockCount;
        if (i != index && other.blockCount > 0 && other.startBlock < end &&
            otherEnd > static_cast<std::uint64_t>(destination)) {
            run.out.Line("FATALDISKERROR: The new place (block %lld, %lld blocks) holds extent %ld of file %d.",
                         destination, count, i, Signed(other.fileID));
            return false;
        }
    }
    for (std::uint64_t b = static_cast<std::uint64_t>(destination); b < end; ++b) {
        bool own = b >= item.startBlock && b < ownEnd;
        if (!own && volume.GetBitmapState(static_cast<unsigned long>(b)) == 0) {
            run.out.Line("FATALDISKERROR: The new place (block %lld, %lld blocks) holds block %d, which the volume "
                         "bitmap shows to be used.", destination, count, Signed(static_cast<std::uint32_t>(b)));
            return false;
        }
    }
    return true;
}

// A place for the extent's blocks in free space (free in the extent table
// and in the bitmap) that overlaps neither its own blocks nor [avoid,
// avoidEnd): the start of the first such run, or 0 when none holds it.
std::uint32_t FindParking(HFSPlus& volume, const HFSPlusArrayItem& item, std::uint64_t avoid, std::uint64_t avoidEnd)
{
    volume.GetBlankSpaces();
    std::uint64_t usableEnd = volume.TotalBlocks() - volume.ReservedTailBlocks();
    std::uint64_t ownEnd = std::uint64_t(item.startBlock) + item.blockCount;
    auto fits = [&](std::uint64_t from, std::uint64_t to) -> std::uint64_t {
        // The first start in [from, to) of item.blockCount free blocks that
        // avoid both ranges, or `to`.
        std::uint64_t at = from;
        while (at + item.blockCount <= to) {
            std::uint64_t end = at + item.blockCount;
            std::uint64_t clash = end;
            for (std::uint64_t b = at; b < end && clash == end; ++b) {
                bool taken = (b >= avoid && b < avoidEnd) || (b >= item.startBlock && b < ownEnd) ||
                             volume.GetBitmapState(static_cast<unsigned long>(b)) == 0;
                if (taken)
                    clash = b;
            }
            if (clash == end)
                return at;
            at = clash + 1;
        }
        return to;
    };
    for (const HFSPlusArrayItem& run : volume.mBlankSpaces) {
        std::uint64_t to = std::min<std::uint64_t>(std::uint64_t(run.startBlock) + run.blockCount, usableEnd);
        std::uint64_t at = run.startBlock >= volume.ReservedHeadBlocks() ? fits(run.startBlock, to) : to;
        if (at < to)
            return static_cast<std::uint32_t>(at);
    }
    return 0;
}

void Prepare(ExtentorRun& run)
{
    run.volume.mAnswers = run.input;
    run.volume.mStopRequested = RunInterruption::Flag();
}

} // namespace

void ResizeVolume(ExtentorRun& run)
{
    RunInterruption interruption;
    Prepare(run);
    long long typed = run.Number(0);
    std::uint64_t size = typed < 0 ? 0 : static_cast<std::uint64_t>(typed);
    if (run.volume.GetExtents() != 0)
        return;
    int result = -1;
    if (typed < 0) {
        run.out.Line("FATALDISKERROR: The new size (%lld sectors) is not a size.", typed);
    } else if (run.volume.CheckJournal() == 0) {
        result = run.volume.Resize(&size);
        run.volume.EndChange();
    } else {
        size -= size % std::max<std::uint64_t>(run.volume.mSectorsPerBlock, 1);
    }
    run.out.Line("Resize,%d,%llu", result, static_cast<unsigned long long>(size));
}

void MoveOneExtent(ExtentorRun& run)
{
    RunInterruption interruption;
    Prepare(run);
    long long index = run.Number(0), destination = run.Number(1), count = run.Number(2);
    HFSPlus& volume = run.volume;
    if (volume.GetExtents() != 0 || !CheckIndex(run, index) || !CheckCount(run, static_cast<long>(index), count) ||
        !CheckDestination(run, static_cast<long>(index), destination, count) || volume.CheckDeviceLength() != 0 ||
        volume.CheckJournal() != 0 || volume.BeginChange() != 0)
        return;
    auto i = static_cast<std::uint32_t>(index);
    const HFSPlusArrayItem item = volume.mExtents[static_cast<long>(index)];
    auto dest = static_cast<std::uint64_t>(destination);
    // A copy over the extent's own blocks, cut short, would leave its record
    // pointing at blocks already written over: the extent goes first to a
    // free run that holds it whole, its record follows it there, and only
    // then is it copied to the new place.
    bool overlaps = dest != item.startBlock && dest < std::uint64_t(item.startBlock) + item.blockCount &&
                    dest + std::max<std::uint64_t>(item.blockCount, static_cast<std::uint64_t>(count)) > item.startBlock;
    if (overlaps) {
        std::uint64_t destEnd = dest + std::max<std::uint64_t>(item.blockCount, static_cast<std::uint64_t>(count));
        std::uint32_t via = FindParking(volume, item, dest, destEnd);
        if (via == 0) {
            run.out.Line("FATALDISKERROR: The new place (block %lld, %lld blocks) overlaps the extent's own blocks, and "
                         "the volume has no free run of %d blocks to move it through; nothing was moved.",
                         destination, count, Signed(item.blockCount));
            volume.EndChange();
            return;
        }
        if (volume.MoveExtentData(i, via) != 0 || volume.UpdateExtent(i, via, item.blockCount) != 0) {
            volume.WriteVolBitmap();
            volume.EndChange();
            return;
        }
        long moved = volume.FindExtentEntry(item, via);
        if (moved < 0) {
            volume.WriteVolBitmap();
            volume.EndChange();
            return;
        }
        i = static_cast<std::uint32_t>(moved);
    }
    if (volume.MoveExtentData(i, static_cast<std::uint32_t>(destination)) == 0) {
        volume.UpdateExtent(i, static_cast<std::uint32_t>(destination), static_cast<std::uint32_t>(count));
        volume.WriteVolBitmap();
    }
    volume.EndChange();
}

void DefragmentVolume(ExtentorRun& run)
{
    RunInterruption interruption;
    Prepare(run);
    HFSPlus& volume = run.volume;
    if (volume.GetExtents() != 0 || volume.AnalyseBitmap() != 0 || volume.CheckDeviceLength() != 0 ||
        volume.CheckJournal() != 0 || volume.BeginChange() != 0)
        return;
    int moved = volume.DefragToStart();
    int written = volume.WriteVolBitmap();
    // The one positive line of a defragment: every move made and the bitmap
    // and the headers written. A stop, a failed move or write prints none.
    if (volume.EndChange() == 0 && moved == 0 && written == 0)
        run.out.Line("DATA,DefragToStart,Completed");
}

void RepointOneExtent(ExtentorRun& run)
{
    RunInterruption interruption;
    Prepare(run);
    long long index = run.Number(0), start = run.Number(1), count = run.Number(2);
    HFSPlus& volume = run.volume;
    volume.GetExtents();
    if (CheckIndex(run, index) && volume.CheckJournal() == 0 && volume.BeginChange() == 0) {
        volume.UpdateExtent(static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(start),
                            static_cast<std::uint32_t>(count));
        volume.WriteVolBitmap();
        volume.EndChange();
    }
    run.out.Line("%d,%d,%d", static_cast<int>(index), static_cast<int>(start), static_cast<int>(count));
}

// The one positive line, "DATA,ReplayJournal,Completed,<transactions>,
// <blocks>", comes only when the volume read afresh has no journal or an
// empty one (0,0: nothing waited). A journal with a damaged transaction is
// refused before any block is written; a replay cut short leaves the journal
// as it was, and the next run writes the same blocks again.
void ReplayJournal(ExtentorRun& run)
{
    RunInterruption interruption;
    device::Device& device = *run.volume.mDevice;
    hfsplus::JournalReplayResult replayed;
    if (Status s = hfsplus::replayPendingJournal(device, &replayed); !s) {
        run.out.Line("FATALDISKERROR: The volume's journal was not replayed (%s); the volume cannot be changed "
                     "until it is.", s.message().c_str());
        return;
    }
    hfsplus::VolumeReader volume;
    if (Status s = hfsplus::VolumeReader::open(device, &volume); !s) {
        run.out.Line("FATALDISKERROR: The volume header cannot be read after the journal's replay (%s).",
                     s.message().c_str());
        return;
    }
    if ((volume.header().attributes.get() & hfsplus::kHFSVolumeJournaledMask) != 0) {
        hfsplus::JournalState journal;
        if (Status s = hfsplus::readJournal(device, volume, &journal); !s) {
            run.out.Line("FATALDISKERROR: The volume's journal cannot be read (%s); repair the volume before "
                         "changing it.", s.message().c_str());
            return;
        }
        if (!journal.empty()) {
            run.out.Line("FATALDISKERROR: The volume's journal still holds transactions after its replay.");
            return;
        }
    }
    run.out.Line("DATA,ReplayJournal,Completed,%zu,%zu", replayed.transactions, replayed.blocks);
}

} // namespace korvane::extentor
