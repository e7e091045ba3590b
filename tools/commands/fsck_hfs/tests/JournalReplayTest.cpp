// Journal replay: a journaled volume left with transactions in its journal
// (written by the test journal writer: a file given new contents in blocks
// that were free, its record and the bitmap changed with it) is replayed by
// -y before the check; -n reports the journal and writes nothing; a journal
// with a damaged transaction is refused with nothing written; a replay
// killed at any write is finished by the next run.
#include "DamageSupport.h"
#include "JournalWriter.h"
#include "Oracle.h"
#include "Sha256.h"
#include "TestSupport.h"

#include "device/FaultDevice.h"
#include "hfsplus/BigEndian.h"
#include "hfsplus/CatalogFormat.h"
#include "hfsplus/JournalReplay.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace fsck_test;
using korvane::testing::JournalBlocks;
using korvane::testing::JournalWriterOptions;
using korvane::testing::TempFolder;
using korvane::testing::sha256OfFile;

namespace {

const char* const kFile = "/Docs/readme.txt";
const char* const kFileInListing = "Docs/readme.txt";

Bytes newContents()
{
    Bytes b(6000);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = std::byte((i * 7 + 3) & 0xff);
    return b;
}

std::string sha256Of(const Bytes& b)
{
    korvane::testing::Sha256 h;
    h.update(b);
    return h.hex();
}

// What a system did to the volume before it crashed, made on a copy of the
// image: readme.txt's new contents in two blocks that were free, its record
// pointing at them, the bitmap and the header's free count changed to
// match. Returns the copy's path.
std::string changedCopy(const Volume& v, const std::string& folder)
{
    const std::string copy = folder + "/changed.img";
    std::filesystem::copy_file(v.image, copy);
    const Bytes data = newContents();
    std::uint32_t oldStart = 0, oldCount = 0;
    for (const BuiltItem& item : v.items)
        if (item.path == kFile) {
            oldStart = item.dataExtents.at(0).start;
            oldCount = item.dataExtents.at(0).count;
        }
    EXPECT_GT(oldCount, 0u);
    std::uint32_t fresh = 0;
    {
        Open o = openImage(copy);
        const HFSPlusVolumeHeader& h = o.volume.header();
        ForkMap bitmap;
        EXPECT_TRUE(o.volume.fork(h.allocationFile, kHFSAllocationFileID, 0, &bitmap));
        Bytes bits(h.totalBlocks.get() / 8);
        EXPECT_TRUE(bitmap.read(*o.device, 0, bits));
        auto used = [&](std::uint32_t b) { return (std::to_integer<int>(bits[b / 8]) & (0x80 >> (b % 8))) != 0; };
        for (std::uint32_t b = h.totalBlocks.get() / 2; b + 2 < h.totalBlocks.get() && !fresh; ++b)
            if (!used(b) && !used(b + 1))
                fresh = b;
        EXPECT_NE(fresh, 0u);
        Bytes blocks(2 * h.blockSize.get(), std::byte(0));
        std::copy(data.begin(), data.end(), blocks.begin());
        EXPECT_TRUE(o.device->write(v.offset + std::uint64_t(fresh) * h.blockSize.get(), blocks));
    }
    setBitmapBit(copy, fresh, true);
    setBitmapBit(copy, fresh + 1, true);
    for (std::uint32_t b = oldStart; b < oldStart + oldCount; ++b)
        setBitmapBit(copy, b, false);
    editTree(copy, false, [&](BTreeFile& t) {
        Bytes key;
        Bytes r = catalogRecord(t, cnidOf(v, kFile), &key);
        const std::size_t fork = key.size() + offsetof(HFSPlusCatalogFile, dataFork);
        store64(r, fork, data.size());
        store32(r, fork + 12, 2);
        store32(r, fork + 16, fresh);
        store32(r, fork + 20, 2);
        for (std::size_t e = 1; e < 8; ++e) {
            store32(r, fork + 16 + e * 8, 0);
            store32(r, fork + 20 + e * 8, 0);
        }
        ASSERT_TRUE(t.replace(r));
    });
    patchHeader(copy, [&](HFSPlusVolumeHeader& h) { h.freeBlocks = h.freeBlocks.get() + oldCount - 2; });
    return copy;
}

// The journal's bytes as the device holds them.
struct JournalPlace {
    std::uint64_t at = 0;
    std::uint64_t size = 0;
};
JournalPlace journalOf(const std::string& image)
{
    Open o = openImage(image);
    JournalState j;
    EXPECT_TRUE(readJournal(*o.device, o.volume, &j));
    return {o.volume.volumeOffset() + j.info.offset.get(), j.info.size.get()};
}

void flipByte(const std::string& image, std::uint64_t offset)
{
    Open o = openImage(image);
    std::byte b {};
    ASSERT_TRUE(o.device->read(offset, &b, 1));
    b ^= std::byte(0x5a);
    ASSERT_TRUE(o.device->write(offset, &b, 1));
}

struct Case {
    const char* name;
    JournalWriterOptions options;
    int transactions = 1; // the change split into this many transactions
    bool wraps = false;   // the journal's end comes before its start
    // Damage made after the journal is written: journal place, offsets of
    // the transactions' first block list headers (journal bytes).
    std::function<void(const std::string& image, const JournalPlace&, const std::vector<std::uint64_t>&)> damage;
    const char* repair = "-y"; // the writing run that replays it
};

JournalWriterOptions wrapping()
{
    JournalWriterOptions o;
    o.start = (512 << 10) - 3 * 4096; // the transaction runs past the buffer's end
    return o;
}
JournalWriterOptions bigEndian()
{
    JournalWriterOptions o;
    o.bigEndian = true;
    return o;
}
JournalWriterOptions chained()
{
    JournalWriterOptions o;
    o.blocksPerList = 2;
    return o;
}

const std::vector<Case> cases = {
    {"one transaction", {}},
    {"big-endian journal, preened", bigEndian(), 1, false, nullptr, "-p"},
    {"transaction wrapping the buffer's end", wrapping(), 1, true},
    {"two transactions of chained block lists, rebuilt", chained(), 2, false, nullptr, "-r"},
    {"block list header checksum", {}, 1, false,
     [](const std::string& image, const JournalPlace& j, const std::vector<std::uint64_t>& t) {
         flipByte(image, j.at + t[0] + 16); // the first block info, which the header's checksum covers
     }},
    {"block checksum", {}, 1, false,
     [](const std::string& image, const JournalPlace& j, const std::vector<std::uint64_t>& t) {
         flipByte(image, j.at + t[0] + 4096 + 100); // a byte of the first block
     }},
    {"second transaction damaged", {}, 2, false,
     [](const std::string& image, const JournalPlace& j, const std::vector<std::uint64_t>& t) {
         flipByte(image, j.at + t[1] + 4);
     }},
    {"journal header checksum", {}, 1, false,
     [](const std::string& image, const JournalPlace& j, const std::vector<std::uint64_t>&) { flipByte(image, j.at + 37); }},
};

class JournalReplay : public ::testing::TestWithParam<Case> {
protected:
    // The builder volume with the change waiting in its journal.
    void pending(const Case& c)
    {
        Kind k {"journal"};
        k.journaled = true;
        k.manyFiles = 20;
        build(k, tmp.path() + "/v.img", &v);
        ASSERT_FALSE(HasFatalFailure());
        before = sleuthkitReads(v);
        const std::string changed = changedCopy(v, tmp.path());
        ASSERT_FALSE(HasFatalFailure());
        const JournalBlocks blocks = korvane::testing::changedBlocks(v.image, changed, 4096);
        ASSERT_GE(blocks.size(), 3u); // the header, the bitmap, the catalog node, the data
        std::vector<JournalBlocks> transactions(std::size_t(c.transactions));
        for (std::size_t i = 0; i < blocks.size(); ++i)
            transactions[i * transactions.size() / blocks.size()].push_back(blocks[i]);
        Open o = openImage(v.image);
        ASSERT_TRUE(korvane::testing::writeJournalTransactions(*o.device, o.volume, transactions, c.options));
        offsets = korvane::testing::lastJournalTransactionOffsets();
    }

    TempFolder tmp;
    Volume v;
    std::map<std::string, std::string> before;
    std::vector<std::uint64_t> offsets;
};

} // namespace

TEST_P(JournalReplay, ReplayedByRepairOrRefusedWithNothingWritten)
{
    const Case& c = GetParam();
    pending(c);
    if (HasFatalFailure())
        return;
    {
        Open o = openImage(v.image);
        JournalState j;
        ASSERT_TRUE(readJournal(*o.device, o.volume, &j));
        EXPECT_EQ(j.end < j.start, c.wraps) << j.start << " to " << j.end;
    }
    if (c.damage)
        c.damage(v.image, journalOf(v.image), offsets);
    const std::string image = sha256OfFile(v.image);

    auto r = fsck({"-n", "-f", "-g"}, v.image);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("(S \"The journal holds transactions"), std::string::npos) << r.output;
    EXPECT_EQ(sha256OfFile(v.image), image) << "-n must write nothing";

    // (-p without -f: a volume marked cleanly unmounted is replayed too)
    r = std::string(c.repair) == "-p" ? fsck({"-p", "-g"}, v.image) : fsck({c.repair, "-f", "-g"}, v.image);
    if (c.damage) {
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("(S \"The volume %@ could not be repaired.\""), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("the journal cannot be replayed"), std::string::npos) << r.output;
        EXPECT_EQ(sha256OfFile(v.image), image) << "a journal that cannot be replayed writes nothing";
        return;
    }
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("(S \"The journal was replayed.\")"), std::string::npos) << r.output;
    r = fsck({"-n", "-f", "-g"}, v.image);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(lastLine(r.output), "(S \"The volume %@ appears to be OK.\" \"Check journal\")") << r.output;
    const auto after = sleuthkitReads(v);
    if (before.empty())
        GTEST_SKIP() << "sleuthkit is not installed";
    ASSERT_TRUE(after.count(kFileInListing)) << "the file is lost";
    EXPECT_EQ(after.at(kFileInListing), sha256Of(newContents())) << "the replayed contents";
    for (const auto& [path, hash] : before) {
        if (path != kFileInListing) {
            EXPECT_EQ(after.count(path) ? after.at(path) : "lost", hash) << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Journals, JournalReplay, ::testing::ValuesIn(cases),
                         [](const auto& info) { return testName(info.param.name); });

// A replay killed after any of its writes leaves a volume that the next
// -y replays in full: the journal is only emptied once every block is down.
TEST_F(JournalReplay, KilledReplayIsFinishedByTheNextRun)
{
    pending(Case {"killed", {}});
    if (HasFatalFailure())
        return;
    const std::string pendingImage = tmp.path() + "/pending.img";
    std::filesystem::copy_file(v.image, pendingImage);
    for (std::uint64_t writes = 0;; ++writes) {
        std::filesystem::copy_file(pendingImage, v.image, std::filesystem::copy_options::overwrite_existing);
        bool finished = false;
        {
            korvane::Status s;
            std::shared_ptr<korvane::device::Device> file =
                korvane::device::FileDevice::open(v.image, korvane::device::Access::ReadWrite, &s);
            ASSERT_TRUE(file) << s.message();
            korvane::device::FaultDevice fault(file);
            fault.stopAfterWrites(writes);
            JournalReplayResult replayed;
            ASSERT_TRUE(replayPendingJournal(fault, &replayed));
            ASSERT_TRUE(replayed.replayed);
            finished = fault.dropped() == 0;
        }
        auto r = fsck({"-y", "-f", "-g"}, v.image);
        EXPECT_EQ(r.status, 0) << "killed after " << writes << " writes: " << r.output;
        EXPECT_EQ(r.output.find("The journal was replayed.") != std::string::npos, !finished) << writes;
        r = fsck({"-n", "-f", "-g"}, v.image);
        EXPECT_EQ(r.status, 0) << "killed after " << writes << " writes: " << r.output;
        const auto after = sleuthkitReads(v);
        if (after.count(kFileInListing)) {
            EXPECT_EQ(after.at(kFileInListing), sha256Of(newContents())) << writes;
        }
        if (finished || writes > 40) {
            EXPECT_TRUE(finished);
            EXPECT_GE(writes, 4u) << "a replay of the header, the bitmap, the catalog and the data";
            break;
        }
    }
}
