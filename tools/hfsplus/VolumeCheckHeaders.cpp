// VolumeCheck's look at the volume headers (and the journal they name):
// which copy is sound, what is wrong with it, where the alternate lies.
// The rest of the check is VolumeCheck.cpp.
#include "VolumeCheck.h"

#include "VolumeJournal.h"

#include <array>
#include <bit>
#include <cstring>

namespace korvane::hfsplus {

namespace {

bool sameForks(const HFSPlusVolumeHeader& a, const HFSPlusVolumeHeader& b)
{
    const HFSPlusForkData* fa[] = {&a.allocationFile, &a.extentsFile, &a.catalogFile, &a.attributesFile, &a.startupFile};
    const HFSPlusForkData* fb[] = {&b.allocationFile, &b.extentsFile, &b.catalogFile, &b.attributesFile, &b.startupFile};
    for (int i = 0; i < 5; ++i)
        if (std::memcmp(fa[i], fb[i], sizeof(HFSPlusForkData)) != 0)
            return false;
    return true;
}

// The five special files' forks, by name.
struct SpecialFork {
    const char* name;
    const HFSPlusForkData* fork;
};
std::array<SpecialFork, 5> specialForks(const HFSPlusVolumeHeader& h)
{
    return {{{"allocation file", &h.allocationFile},
             {"extents overflow file", &h.extentsFile},
             {"catalog file", &h.catalogFile},
             {"attributes file", &h.attributesFile},
             {"startup file", &h.startupFile}}};
}

// What is wrong with a volume header on its own beyond what opening it
// checks, and that only another copy of the header can mend: a special
// file whose extents go on after an empty one, lie over the boot blocks and
// the header, or hold fewer blocks than its fork says (the extents overflow
// file has no overflow records; the others keep theirs there only when all
// eight extents are in use) or more.
std::vector<std::pair<Finding, std::string>> headerFaults(const HFSPlusVolumeHeader& h)
{
    std::vector<std::pair<Finding, std::string>> out;
    const std::uint64_t firstFree = (kVolumeHeaderOffset + kSectorSize + h.blockSize.get() - 1) / h.blockSize.get();
    for (const SpecialFork& f : specialForks(h)) {
        std::uint64_t blocks = 0;
        bool ended = false, full = true;
        for (const auto& e : f.fork->extents.extents) {
            if (e.blockCount.get() == 0) {
                ended = true;
                full = false;
                continue;
            }
            if (ended) {
                out.emplace_back(Finding::InvalidSpecialFileExtents,
                                 std::string("the ") + f.name + " has an extent after an empty one");
                break;
            }
            if (e.startBlock.get() < firstFree)
                out.emplace_back(Finding::InvalidSpecialFileExtents,
                                 std::string("the ") + f.name + " lies over the volume header");
            blocks += e.blockCount.get();
        }
        const std::uint64_t total = f.fork->totalBlocks.get();
        if (blocks > total || (blocks < total && (!full || f.fork == &h.extentsFile)))
            out.emplace_back(Finding::InvalidSpecialFileExtents,
                             std::string("the ") + f.name + " has " + std::to_string(blocks) +
                                 " blocks in its extents, " + std::to_string(total) + " in its fork");
        if (f.fork->logicalSize.get() > total * h.blockSize.get())
            out.emplace_back(Finding::InvalidSpecialFileExtents,
                             std::string("the ") + f.name + " is larger than its blocks");
    }
    return out;
}

// What is wrong with a header that the repair's new header mends: an empty
// extent that names a start block, a next allocation past the end.
std::vector<std::pair<Finding, std::string>> fixableHeaderFaults(const HFSPlusVolumeHeader& h)
{
    std::vector<std::pair<Finding, std::string>> out;
    for (const SpecialFork& f : specialForks(h))
        for (const auto& e : f.fork->extents.extents)
            if (e.blockCount.get() == 0 && e.startBlock.get() != 0) {
                out.emplace_back(Finding::EmptyExtentWithStart,
                                 std::string("an empty extent of the ") + f.name + " starts at block " +
                                     std::to_string(e.startBlock.get()));
                break;
            }
    if (h.nextAllocation.get() >= h.totalBlocks.get())
        out.emplace_back(Finding::InvalidNextAllocation, "next allocation " + std::to_string(h.nextAllocation.get()) +
                                                             " of " + std::to_string(h.totalBlocks.get()) + " blocks");
    return out;
}

} // namespace

Status VolumeCheck::checkHeaders()
{
    // A primary that cannot be opened, or fails its own checks, is mended
    // from the alternate when that one is sound and of the same volume; the
    // alternate is mended from the primary only when the primary is sound.
    Status opened = VolumeReader::open(device_, &volume_);
    std::vector<std::pair<Finding, std::string>> faults;
    if (opened)
        faults = headerFaults(volume_.header());
    if (!opened || !faults.empty()) {
        VolumeReader alternate;
        const bool sound = VolumeReader::openAlternate(device_, &alternate) && headerFaults(alternate.header()).empty();
        const HFSPlusVolumeHeader& a = alternate.header();
        if (sound && (!opened || (a.blockSize.get() == volume_.header().blockSize.get() &&
                                  a.totalBlocks.get() == volume_.header().totalBlocks.get()))) {
            report(Finding::InvalidVolumeHeader, 0, {}, {}, CheckTree::None,
                   "the primary volume header: " + (opened ? faults.front().second : opened.message()));
            volume_ = alternate;
            return checkJournalIfAny();
        }
        if (!opened)
            return opened;
        for (const auto& [code, where] : faults)
            report(code, 0, {}, {}, CheckTree::None, where);
        return checkJournalIfAny();
    }
    const HFSPlusVolumeHeader& h = volume_.header();
    for (const auto& [code, where] : fixableHeaderFaults(h))
        report(code, 0, {}, {}, CheckTree::None, where);
    // The alternate header, 1024 bytes before the end of the volume's disk,
    // must say what the primary says of the volume's shape and its special
    // files. Where the disk ends part way into a block there are two places,
    // the end of the disk and of the last whole block: every copy there must,
    // and one must be there.
    const AlternateHeaderPlaces places = alternateHeaderPlaces(volume_.site(), h.totalBlocks, h.blockSize);
    bool found = false, same = true;
    for (std::uint64_t at : {places.diskEnd, places.blockEnd}) {
        HFSPlusVolumeHeader alt {};
        if (Status s = device_.read(at, &alt, sizeof(alt)); !s)
            return Status::failure("cannot read the alternate volume header: " + s.message());
        const std::uint16_t sig = alt.signature;
        if (places.two() && sig != kHFSPlusSigWord && sig != kHFSXSigWord)
            continue; // no copy at one of the two places
        found = true;
        if (sig != h.signature.get() || alt.version.get() != h.version.get() ||
            alt.blockSize.get() != h.blockSize.get() || alt.totalBlocks.get() != h.totalBlocks.get() || !sameForks(alt, h))
            same = false;
        if (!places.two())
            break;
    }
    if (!found || !same)
        report(Finding::AlternateHeaderNeedsRepair, 0, {}, {}, CheckTree::None, "the alternate volume header");
    // A disk that goes on a block or more after the volume (a shrink whose
    // partition was not cut yet, a partition grown before its volume) keeps
    // a copy at its end too, where the platform's checker looks.
    const std::uint64_t volumeEnd = volume_.site().offset + std::uint64_t(h.totalBlocks.get()) * h.blockSize.get();
    if (found && same && !places.two() && volume_.site().diskEnd >= volumeEnd + h.blockSize.get()) {
        HFSPlusVolumeHeader alt {};
        if (Status s = device_.read(volume_.site().diskEnd - kAlternateHeaderFromEnd, &alt, sizeof(alt)); !s)
            return Status::failure("cannot read the alternate volume header: " + s.message());
        if (alt.signature.get() != h.signature.get() || alt.version.get() != h.version.get() ||
            alt.blockSize.get() != h.blockSize.get() || alt.totalBlocks.get() != h.totalBlocks.get() ||
            !sameForks(alt, h)) {
            plan_.alternateAtDiskEnd = true;
            report(Finding::AlternateHeaderNeedsRepair, 0, {}, {}, CheckTree::None,
                   "no alternate volume header of this volume at the end of its disk");
        }
    }
    return checkJournalIfAny();
}

// An HFS wrapper: its bitmap marks the blocks of its two B-trees and of the
// embedded volume used, and nothing past its last block; where it holds no
// file, nothing else either (else the rest is its files', which are not
// read). Its free block count is what the bitmap leaves free, and its copy
// at the device's end says what it says of the embedded volume.
Status VolumeCheck::checkWrapper()
{
    if (!volume_.wrapper())
        return Status::success();
    const HFSMasterDirectoryBlock& m = *volume_.wrapper();
    const std::uint32_t blocks = m.drNmAlBlks.get();
    // The bitmap's whole sectors, where they lie before the first allocation block.
    const std::uint64_t bitmapAt = std::uint64_t(m.drVBMSt.get()) * kSectorSize;
    const std::uint64_t room = m.drAlBlSt.get() > m.drVBMSt.get()
                                   ? std::uint64_t(m.drAlBlSt.get() - m.drVBMSt.get()) * kSectorSize : 0;
    const std::size_t held = (std::size_t(blocks) + 7) / 8;
    const std::size_t sectors = (std::size_t(blocks) + 8 * kSectorSize - 1) / (8 * kSectorSize) * kSectorSize;
    std::vector<std::byte> bits(std::max<std::size_t>(held, std::min<std::uint64_t>(sectors, room)));
    if (Status s = device_.read(bitmapAt, bits); !s)
        return Status::failure("cannot read the HFS wrapper's bitmap: " + s.message());
    auto bit = [&](std::uint32_t b) { return (std::to_integer<unsigned>(bits[b / 8]) >> (7 - b % 8)) & 1; };
    std::vector<bool> owned(blocks, false);
    auto own = [&](std::uint32_t start, std::uint32_t count) {
        for (std::uint32_t b = start; b < std::uint64_t(start) + count && b < blocks; ++b)
            owned[b] = true;
    };
    for (const auto& e : m.drXTExtRec.extents)
        own(e.startBlock.get(), e.blockCount.get());
    for (const auto& e : m.drCTExtRec.extents)
        own(e.startBlock.get(), e.blockCount.get());
    own(m.drEmbedExtent.startBlock.get(), m.drEmbedExtent.blockCount.get());
    const bool noFiles = m.drFilCnt.get() == 0 && m.drNmFls.get() == 0;
    std::vector<std::byte> mended(bits.size(), std::byte(0));
    std::uint32_t used = 0;
    for (std::uint32_t b = 0; b < blocks; ++b)
        if (owned[b] || (bit(b) && !noFiles)) {
            mended[b / 8] |= std::byte(static_cast<unsigned char>(0x80u >> (b % 8)));
            ++used;
        }
    if (mended != bits) {
        plan_.wrapper = true;
        plan_.wrapperBitmap = mended;
        std::uint32_t wrong = 0;
        for (std::size_t i = 0; i < bits.size(); ++i)
            wrong += static_cast<std::uint32_t>(std::popcount(std::to_integer<unsigned>(bits[i] ^ mended[i])));
        report(Finding::WrapperBitmapNeedsRepair, 0, {}, {}, CheckTree::None,
               "the HFS wrapper's bitmap has " + std::to_string(wrong) + " bits wrong");
    }
    plan_.wrapperFreeBlocks = static_cast<std::uint16_t>(blocks - used);
    if (m.drFreeBks.get() != blocks - used) {
        plan_.wrapper = true;
        report(Finding::WrapperNeedsRepair, 0, {}, {}, CheckTree::None,
               "the HFS wrapper counts " + std::to_string(m.drFreeBks.get()) + " free blocks, its bitmap " +
                   std::to_string(blocks - used));
    }
    HFSMasterDirectoryBlock alt {};
    if (Status s = device_.read(alternateWrapperOffset(device_.size()), &alt, sizeof(alt)); !s)
        return Status::failure("cannot read the HFS wrapper's copy: " + s.message());
    if (alt.drSigWord.get() != m.drSigWord.get() || alt.drAlBlkSiz.get() != m.drAlBlkSiz.get() ||
        alt.drNmAlBlks.get() != m.drNmAlBlks.get() || alt.drAlBlSt.get() != m.drAlBlSt.get() ||
        alt.drEmbedSigWord.get() != m.drEmbedSigWord.get() ||
        alt.drEmbedExtent.startBlock.get() != m.drEmbedExtent.startBlock.get() ||
        alt.drEmbedExtent.blockCount.get() != m.drEmbedExtent.blockCount.get()) {
        plan_.wrapper = true;
        report(Finding::InvalidAlternateWrapper, 0, {}, {}, CheckTree::None, "the HFS wrapper's copy at the device's end");
    }
    return Status::success();
}

Status VolumeCheck::checkJournalIfAny()
{
    if (Status s = checkWrapper(); !s)
        return s;
    if (volume_.header().attributes.get() & kHFSVolumeJournaledMask)
        checkJournal();
    return Status::success();
}

void VolumeCheck::checkJournal()
{
    JournalState journal;
    if (Status s = readJournal(device_, volume_, &journal); !s) {
        report(Finding::InvalidJournal, 0, {}, {}, CheckTree::None, s.message());
        return;
    }
    if (!journal.empty()) {
        journalPending_ = true;
        report(Finding::JournalNeedsReplay, 0, {}, {}, CheckTree::None,
               "journal start " + std::to_string(journal.start) + ", end " + std::to_string(journal.end));
    }
}

} // namespace korvane::hfsplus
