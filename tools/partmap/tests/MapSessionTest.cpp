// Scripted runs of both map tools on memory devices of 512- and 4096-byte
// blocks: every command, the refusals, and what reaches the device.
#include "ScriptRun.h"

#include "partmap/AppleMap.h"
#include "partmap/GptTable.h"
#include "partmap/PartitionMap.h"

#include "device/FaultDevice.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::partmap;
using korvane::partmap::scripted::deviceBytes;
using korvane::partmap::scripted::runScript;

namespace {

struct Layout {
    Scheme scheme;
    std::uint32_t blockSize;
    const char* hfs;      // type word for HFS
    const char* hide;     // type word for hidden
    const char* hfsType;  // listing type of HFS
    std::uint32_t number; // number of the first partition created at block 2048
    const char* name;
};

class MapToolRun : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override { dev = std::make_shared<device::MemoryDevice>(deviceBytes(GetParam().blockSize), GetParam().blockSize); }
    std::uint64_t blocks() const { return deviceBytes(GetParam().blockSize) / GetParam().blockSize; }
    std::string create(std::uint64_t start, std::uint64_t length, const std::string& name, const std::string& type) const
    {
        return "C " + std::to_string(start) + " " + std::to_string(length) + " " + name + " " + type + "\n";
    }
    scripted::ScriptResult run(const std::string& script) { return runScript(dev, GetParam().scheme, script); }
    std::shared_ptr<device::MemoryDevice> dev;
};

} // namespace

TEST_P(MapToolRun, AnEmptyDeviceListsAsOneEmptyMap)
{
    auto r = run("p 0 0 0 0\nq 0 0 0 0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines.front(), "Mapsmith,Command");
    const std::string n = std::to_string(blocks());
    if (GetParam().scheme == Scheme::Gpt) {
        const std::uint64_t first = GetParam().blockSize == 512 ? 34 : 6;
        EXPECT_EQ(r.lastListing(),
                  std::vector<std::string>({"0,,," + std::to_string(first) + "," + std::to_string(blocks() - 2 * first + 1)}));
    } else {
        EXPECT_EQ(r.lastListing(), std::vector<std::string>({"1,Apple_partition_map,Apple,1,63",
                                                             "2,Apple_Free,Extra,64," + std::to_string(blocks() - 64)}));
    }
    // Reading writes nothing, and no prompt follows "q".
    EXPECT_TRUE(std::all_of(dev->bytes().begin(), dev->bytes().end(), [](std::byte b) { return b == std::byte {0}; }));
    EXPECT_EQ(r.lines.back(), "Mapsmith,Command");
    EXPECT_EQ(r.kernelCalls, 0);
}

TEST_P(MapToolRun, CreatedEntriesAreOnTheDeviceAfterQuit)
{
    const Layout& l = GetParam();
    auto r = run(create(2048, 1000, "Partition", l.hfs) + create(4096, 500, "Hidden", l.hide) + "p 0 0 0 0\nq 0 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.lines.back();
    const std::string hfsRow = std::to_string(l.number) + "," + l.hfsType + ",Partition,2048,1000";
    auto listed = r.lastListing();
    EXPECT_NE(std::find(listed.begin(), listed.end(), hfsRow), listed.end());

    auto again = run("p 0 0 0 0\nq 0 0 0 0\n");
    EXPECT_EQ(again.lastListing(), listed);
    PartitionMapInfo info = readPartitionMap(*dev);
    EXPECT_EQ(info.content(), l.scheme == Scheme::Gpt ? "GUID_partition_scheme" : "Apple_partition_scheme");
    ASSERT_EQ(r.kernelCalls, 1);
    bool told = false;
    for (const auto& k : r.kernel)
        told = told || (k.number == l.number && k.start == 2048 && k.length == 1000);
    EXPECT_TRUE(told);
}

TEST_P(MapToolRun, EveryRefusedCommandLeavesTheDeviceUntouched)
{
    const Layout& l = GetParam();
    ASSERT_EQ(run(create(2048, 1000, "Partition", l.hfs) + "q 0 0 0 0\n").status, 0);
    const std::vector<std::byte> before = dev->bytes();
    const std::string n = std::to_string(blocks());
    const std::string num = std::to_string(l.number);
    std::vector<std::string> refused = {
        create(2500, 100, "Partition", l.hfs),                      // overlaps
        create(blocks() - 10, 100, "Partition", l.hfs),             // past the device
        create(l.scheme == Scheme::Gpt ? 1 : 10, 5, "Partition", l.hfs), // the map's own area
        create(5000, 0, "Partition", l.hfs),                        // no blocks
        create(5000, 10, "Partition", "zfs"),                       // unknown type
        create(5000, 10, "Partition", ""),                          // no type, nothing deleted
        create(5000, 10, "a-name-that-is-far-too-long-for-either-map-here", l.hfs),
        create(5000, 10, "bell\x07", l.hfs),                          // control characters in a name
        create(5000, 10, "esc\x1b[2J", l.hfs),
        create(5000, 10, "del\x7f", l.hfs),
        "C 5000 10\n",
        "d 77 0 0 0\n",
        "d abc 0 0 0\n",
        l.scheme == Scheme::Gpt ? "d 0 0 0 0\n" : "d 1 0 0 0\n",    // free space / the map itself
        "s 2500 0 0 0\n",                                           // ends before the partition
        "s " + std::to_string(blocks() + 1) + " 0 0 0\n",            // larger than the device
        "x 0 0 0 0\n",
        // A valid delete followed by a refused command writes nothing either.
        "d " + num + " 0 0 0\nx 0 0 0 0\n",
    };
    for (const std::string& cmd : refused) {
        auto r = run(cmd + "q 0 0 0 0\n");
        EXPECT_TRUE(r.anyStartsWith("Mapsmith,Error,")) << cmd;
        EXPECT_FALSE(r.has("Mapsmith,Error,Cannot Open")) << cmd;
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_EQ(r.kernelCalls, 0) << cmd;
        EXPECT_TRUE(dev->bytes() == before) << cmd;
    }
}

TEST_P(MapToolRun, EndOfInputWithoutQuitWritesNothing)
{
    const Layout& l = GetParam();
    auto r = run(create(2048, 1000, "Partition", l.hfs) + "p 0 0 0 0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.anyStartsWith("Mapsmith,Error,"));
    EXPECT_TRUE(std::all_of(dev->bytes().begin(), dev->bytes().end(), [](std::byte b) { return b == std::byte {0}; }));
}

TEST_P(MapToolRun, AReadOnlyDeviceCannotBeOpened)
{
    auto readOnly = std::make_shared<device::MemoryDevice>(deviceBytes(GetParam().blockSize), GetParam().blockSize, false);
    auto r = runScript(readOnly, GetParam().scheme, "p 0 0 0 0\nq 0 0 0 0\n");
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.front(), "Mapsmith,Error,Cannot Open");
    EXPECT_FALSE(r.has("Mapsmith,Command"));
    EXPECT_EQ(r.status, 1);
}

TEST_P(MapToolRun, DeleteThenCreateKeepsTheEntrysIdentityAndAnEmptyTypeKeepsItsType)
{
    const Layout& l = GetParam();
    ASSERT_EQ(run(create(2048, 1000, "Partition", l.hide) + "q 0 0 0 0\n").status, 0);
    const std::string num = std::to_string(l.number);
    // A resize of the same start with no type: the type stays.
    auto r = run("d " + num + " 0 0 0\n" + create(2048, 2000, "Partition", "") + "p 0 0 0 0\nq 0 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.lines.back();
    const std::string hiddenType = l.scheme == Scheme::Gpt ? "GPT_Part-48465300-0000-11AA-AA11-00306543EC1C" : "Hidden_HFS";
    auto listed = r.lastListing();
    EXPECT_NE(std::find(listed.begin(), listed.end(), num + "," + hiddenType + ",Partition,2048,2000"), listed.end());

    if (l.scheme == Scheme::Gpt) {
        Guid before = GptTable::read(*dev, nullptr)->entries().at(0).unique;
        // Reveal (same start) and a shift (a delete and a create of the same length elsewhere).
        ASSERT_EQ(run("d 1 0 0 0\n" + create(2048, 2000, "Partition", "hfs") + "q 0 0 0 0\n").status, 0);
        EXPECT_EQ(GptTable::read(*dev, nullptr)->entries().at(0).unique, before);
        ASSERT_EQ(run("d 1 0 0 0\n" + create(5000, 2000, "Partition", "hfs") + "q 0 0 0 0\n").status, 0);
        auto table = GptTable::read(*dev, nullptr);
        ASSERT_EQ(table->entries().size(), 1u);
        EXPECT_EQ(table->entries()[0].unique, before);
        EXPECT_EQ(table->entries()[0].slot, 0u);
        EXPECT_EQ(table->entries()[0].firstLba, 5000u);
        // A fresh create gets a GUID of its own.
        ASSERT_EQ(run(create(2048, 100, "Partition", "hfs") + "q 0 0 0 0\n").status, 0);
        table = GptTable::read(*dev, nullptr);
        ASSERT_EQ(table->entries().size(), 2u);
        EXPECT_NE(table->entries()[1].unique, before);
    } else {
        auto map = AppleMap::read(*dev, nullptr);
        const std::uint32_t status = map->entries().at(l.number - 1).status;
        ASSERT_EQ(run("d " + num + " 0 0 0\n" + create(2048, 2000, "Partition", "Apple_HFS") + "q 0 0 0 0\n").status, 0);
        map = AppleMap::read(*dev, nullptr);
        EXPECT_EQ(map->entries().at(l.number - 1).type, "Apple_HFS");
        EXPECT_EQ(map->entries().at(l.number - 1).status, status);
    }
}

TEST_P(MapToolRun, SizeMovesTheEndOfTheMap)
{
    const Layout& l = GetParam();
    const std::uint64_t half = blocks() / 2;
    ASSERT_EQ(run("s " + std::to_string(half) + " 0 0 0\n" + create(2048, 1000, "Partition", l.hfs) + "q 0 0 0 0\n").status, 0);
    auto r = run("p 0 0 0 0\nq 0 0 0 0\n");
    auto last = r.lastListing().back();
    EXPECT_EQ(last.substr(last.rfind(',') + 1),
              std::to_string(l.scheme == Scheme::Gpt ? half - (l.blockSize == 512 ? 33 : 5) - 3048
                                                     : half - 3048));
    // Growing to the whole device: the listing's free tail grows with it.
    r = run("s " + std::to_string(blocks()) + " 0 0 0\np 0 0 0 0\nq 0 0 0 0\n");
    ASSERT_EQ(r.status, 0);
    last = r.lastListing().back();
    EXPECT_EQ(last.substr(last.rfind(',') + 1),
              std::to_string(l.scheme == Scheme::Gpt ? blocks() - (l.blockSize == 512 ? 33 : 5) - 3048
                                                     : blocks() - 3048));
    if (l.scheme == Scheme::Gpt) {
        // The old backup header at the old end is gone.
        std::vector<std::byte> block(l.blockSize);
        ASSERT_TRUE(dev->read((half - 1) * l.blockSize, block));
        EXPECT_FALSE(GptHeader::valid(block));
        EXPECT_FALSE(GptTable::read(*dev, nullptr)->fromBackup());
    }
}

TEST_P(MapToolRun, InitialiseEmptiesTheMap)
{
    const Layout& l = GetParam();
    ASSERT_EQ(run(create(2048, 1000, "Partition", l.hfs) + "q 0 0 0 0\n").status, 0);
    auto r = run("i 0 0 0 0\np 0 0 0 0\nq 0 0 0 0\n");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.lastListing().size(), l.scheme == Scheme::Gpt ? 1u : 2u);
    EXPECT_EQ(readPartitionMap(*dev).entries.size(), l.scheme == Scheme::Gpt ? 0u : 2u);
}

TEST_P(MapToolRun, AFailedWriteIsReported)
{
    const Layout& l = GetParam();
    auto faulty = std::make_shared<device::FaultDevice>(dev);
    faulty->failAtOffset(device::FaultDevice::Op::Write, 0);
    auto r = runScript(faulty, l.scheme, create(2048, 1000, "Partition", l.hfs) + "q 0 0 0 0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.anyStartsWith("Mapsmith,Error,Writing the map failed"));
    EXPECT_FALSE(r.has("Mapsmith,Error,Cannot Open"));
    EXPECT_EQ(r.kernelCalls, 0);
}

TEST_P(MapToolRun, NamesFromTheDiskCannotShiftOrForgeLines)
{
    const Layout& l = GetParam();
    const std::string evil = "a,b\rMapsmith,Partition,9";
    if (l.scheme == Scheme::Gpt) {
        auto t = GptTable::empty(l.blockSize, blocks(), nullptr);
        ASSERT_TRUE(t->create(2048, 10, evil, "hfs"));
        ASSERT_TRUE(t->write(*dev));
    } else {
        auto m = AppleMap::empty(l.blockSize, blocks(), nullptr);
        ASSERT_TRUE(m->create(2048, 10, evil, "Apple_HFS"));
        ASSERT_TRUE(m->write(*dev));
    }
    auto r = run("p 0 0 0 0\nq 0 0 0 0\n");
    // The line break goes; the comma stays in the name, whose line a reader
    // takes apart from its end (the numbers are the last two fields).
    const std::string row = std::to_string(l.number) + "," + l.hfsType + ",a,b_Mapsmith,Partition,9,2048,10";
    auto listed = r.lastListing();
    EXPECT_NE(std::find(listed.begin(), listed.end(), row), listed.end());
    for (const auto& line : r.lines)
        EXPECT_EQ(line.find('\r'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, MapToolRun,
    ::testing::Values(
        Layout {Scheme::Gpt, 512, "hfs", "hide", "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 1, "Gpt512"},
        Layout {Scheme::Gpt, 4096, "hfs", "hide", "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", 1, "Gpt4096"},
        Layout {Scheme::Apple, 512, "Apple_HFS", "Hidden_HFS", "Apple_HFS", 3, "Apple512"},
        Layout {Scheme::Apple, 4096, "Apple_HFS", "Hidden_HFS", "Apple_HFS", 3, "Apple4096"}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(AppleMapEdits, CreateSplitsFreeSpaceAndDeleteMergesIt)
{
    auto dev = std::make_shared<device::MemoryDevice>(deviceBytes(512), 512);
    auto r = runScript(dev, Scheme::Apple,
                       "C 2048 1000 Partition Apple_HFS\nC 5000 1000 Partition Apple_UFS\np 0 0 0 0\n"
                       "d 3 0 0 0\np 0 0 0 0\nd 3 0 0 0\np 0 0 0 0\nq 0 0 0 0\n");
    ASSERT_EQ(r.status, 0);
    // The three listings, in order.
    std::vector<std::vector<std::string>> listings;
    for (const auto& l : r.lines) {
        if (l == "Mapsmith,Partition,Start")
            listings.emplace_back();
        else if (l != "Mapsmith,Partition,Finished" && l.rfind("Mapsmith,Partition,", 0) == 0)
            listings.back().push_back(l.substr(19));
    }
    ASSERT_EQ(listings.size(), 3u);
    EXPECT_EQ(listings[0], std::vector<std::string>({"1,Apple_partition_map,Apple,1,63", "2,Apple_Free,Extra,64,1984",
                                                     "3,Apple_HFS,Partition,2048,1000", "4,Apple_Free,Extra,3048,1952",
                                                     "5,Apple_UFS,Partition,5000,1000",
                                                     "6,Apple_Free,Extra,6000,26768"}));
    EXPECT_EQ(listings[1], std::vector<std::string>({"1,Apple_partition_map,Apple,1,63", "2,Apple_Free,Extra,64,4936",
                                                     "3,Apple_UFS,Partition,5000,1000",
                                                     "4,Apple_Free,Extra,6000,26768"}));
    EXPECT_EQ(listings[2], std::vector<std::string>({"1,Apple_partition_map,Apple,1,63", "2,Apple_Free,Extra,64,32704"}));
}

TEST(AppleMapEdits, AFullMapRefusesAnotherEntry)
{
    auto dev = std::make_shared<device::MemoryDevice>(deviceBytes(512), 512);
    // 63 entries fit: the map, and partitions separated by free runs.
    std::string script;
    for (int i = 0; i < 31; ++i)
        script += "C " + std::to_string(64 + 20 * i) + " 10 Partition Apple_HFS\n";
    auto r = runScript(dev, Scheme::Apple, script + "q 0 0 0 0\n");
    ASSERT_EQ(r.status, 0) << r.lines.back();
    EXPECT_EQ(AppleMap::read(*dev, nullptr)->entries().size(), 63u);
    auto full = runScript(dev, Scheme::Apple, "C 2000 10 Partition Apple_HFS\nq 0 0 0 0\n");
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(full.anyStartsWith("Mapsmith,Error,the map has room for 63 entries"));
}

// Apple maps that cannot be: each is read with a note that names the damage,
// listed as it is, and no edit writes it back; an initialise replaces it.
namespace {

void putBE32(device::MemoryDevice& dev, std::uint64_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        dev.bytes()[at + i] = std::byte(v >> (24 - 8 * i));
}

void putBE16(device::MemoryDevice& dev, std::uint64_t at, std::uint16_t v)
{
    dev.bytes()[at] = std::byte(v >> 8);
    dev.bytes()[at + 1] = std::byte(v & 0xFF);
}

// The map's six entries all give this count.
void countAll(device::MemoryDevice& dev, std::uint32_t count)
{
    for (int e = 1; e <= 6; ++e)
        putBE32(dev, e * 512 + 4, count);
}

struct AppleDamage {
    const char* name;
    void (*damage)(device::MemoryDevice& dev); // entry 3 holds 2048+1000, entry 5 holds 5000+1000
    const char* note;                          // a part of the note
    // The rows that are still listed; by default both partitions as made.
    const char* listed = "3,Apple_HFS,First,2048,1000|5,Apple_HFS,Second,5000,1000";
};

class DamagedAppleMap : public ::testing::TestWithParam<AppleDamage> {};

} // namespace

TEST_P(DamagedAppleMap, IsNotedAndNeverWrittenBack)
{
    auto dev = std::make_shared<device::MemoryDevice>(deviceBytes(512), 512);
    ASSERT_EQ(runScript(dev, Scheme::Apple, "C 2048 1000 First Apple_HFS\nC 5000 1000 Second Apple_HFS\nq 0 0 0 0\n").status, 0);
    auto sound = runScript(dev, Scheme::Apple, "p 0 0 0 0\nq 0 0 0 0\n");
    EXPECT_FALSE(sound.anyStartsWith("Mapsmith,Note,")) << "a sound map has no note";
    GetParam().damage(*dev);
    const std::vector<std::byte> damaged = dev->bytes();

    auto read = runScript(dev, Scheme::Apple, "p 0 0 0 0\nq 0 0 0 0\n");
    EXPECT_TRUE(read.hasLineWith("Mapsmith,Note,The Apple partition map is damaged: ", GetParam().note))
        << GetParam().name;
    EXPECT_FALSE(read.anyStartsWith("Mapsmith,Error,"));
    // Every entry that can be read is listed, under its own number.
    EXPECT_EQ(read.missingRow(GetParam().listed), "") << GetParam().name;

    for (const char* edit : {"d 3 0 0 0\n", "C 10000 100 Third Apple_HFS\n", "s 30000 0 0 0\n",
                             "d 5 0 0 0\nC 5000 1000 Second\n"}) {
        auto r = runScript(dev, Scheme::Apple, std::string(edit) + "q 0 0 0 0\n");
        EXPECT_TRUE(r.anyStartsWith("Mapsmith,Error,the Apple partition map on the disk is damaged")) << edit;
        EXPECT_EQ(r.status, 1) << edit;
        EXPECT_EQ(r.kernelCalls, 0) << edit;
        EXPECT_TRUE(dev->bytes() == damaged) << GetParam().name << ": " << edit;
    }
    // The size before the initialise is refused, so nothing of the run is written.
    auto early = runScript(dev, Scheme::Apple, "s 32768 0 0 0\ni 0 0 0 0\nq 0 0 0 0\n");
    EXPECT_EQ(early.status, 1);
    EXPECT_TRUE(dev->bytes() == damaged) << GetParam().name;
    // An initialise and what follows it in the same run: a new map that
    // keeps the entries created again.
    auto fresh = runScript(dev, Scheme::Apple,
                           "i 0 0 0 0\ns 32768 0 0 0\nC 2048 1000 Partition Apple_HFS\np 0 0 0 0\nq 0 0 0 0\n");
    EXPECT_EQ(fresh.status, 0) << fresh.lines.back();
    auto after = runScript(dev, Scheme::Apple, "p 0 0 0 0\nq 0 0 0 0\n");
    EXPECT_FALSE(after.anyStartsWith("Mapsmith,Note,")) << GetParam().name;
    EXPECT_EQ(after.missingRow("3,Apple_HFS,Partition,2048,1000"), "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedAppleMap,
    ::testing::Values(
        AppleDamage {"entry_past_the_end", [](device::MemoryDevice& d) { putBE32(d, 5 * 512 + 12, 40000); },
                     "reaches past the end of the disk", "3,Apple_HFS,First,2048,1000|5,Apple_HFS,Second,5000,40000"},
        AppleDamage {"entries_overlap", [](device::MemoryDevice& d) { putBE32(d, 5 * 512 + 8, 2500); }, "overlap",
                     "3,Apple_HFS,First,2048,1000|5,Apple_HFS,Second,2500,1000"},
        AppleDamage {"over_the_map_itself", [](device::MemoryDevice& d) { putBE32(d, 3 * 512 + 8, 10); },
                     "the map itself (entry 1)", "3,Apple_HFS,First,10,1000|5,Apple_HFS,Second,5000,1000"},
        AppleDamage {"data_area_outside_its_entry", [](device::MemoryDevice& d) { putBE32(d, 3 * 512 + 84, 1001); },
                     "does not lie inside its 1000 blocks"},
        AppleDamage {"map_larger_than_the_disk", [](device::MemoryDevice& d) { putBE32(d, 4, 70000); },
                     "the map describes 70000 blocks but the disk has 32768"},
        AppleDamage {"entry_at_block_0", [](device::MemoryDevice& d) { putBE32(d, 5 * 512 + 8, 0); },
                     "begins at block 0", "3,Apple_HFS,First,2048,1000|5,Apple_HFS,Second,0,1000"},
        AppleDamage {"count_one_more", [](device::MemoryDevice& d) { countAll(d, 7); }, "a count of 7"},
        AppleDamage {"count_one_less", [](device::MemoryDevice& d) { countAll(d, 5); }, "a count of 5"},
        AppleDamage {"count_0", [](device::MemoryDevice& d) { countAll(d, 0); }, "a count of 0"},
        AppleDamage {"count_1", [](device::MemoryDevice& d) { countAll(d, 1); }, "a count of 1"},
        AppleDamage {"count_2", [](device::MemoryDevice& d) { countAll(d, 2); }, "a count of 2"},
        AppleDamage {"count_3", [](device::MemoryDevice& d) { countAll(d, 3); }, "a count of 3"},
        AppleDamage {"count_2049", [](device::MemoryDevice& d) { countAll(d, 2049); }, "a count of 2049"},
        AppleDamage {"one_entry_counts_otherwise", [](device::MemoryDevice& d) { putBE32(d, 4 * 512 + 4, 4); },
                     "a count of 4"},
        AppleDamage {"entry_without_signature", [](device::MemoryDevice& d) { putBE16(d, 5 * 512, 0); },
                     "entry 5 has no entry signature", "3,Apple_HFS,First,2048,1000|6,Apple_Free,Extra,6000,26768"},
        AppleDamage {"no_map_entry",
                     [](device::MemoryDevice& d) {
                         const std::string type = "Apple_Foo";
                         for (std::size_t i = 0; i < 32; ++i)
                             d.bytes()[512 + 48 + i] = std::byte(i < type.size() ? type[i] : 0);
                     },
                     "no entry of its own"},
        AppleDamage {"no_driver_descriptor", [](device::MemoryDevice& d) { putBE16(d, 0, 0); },
                     "no driver descriptor"},
        AppleDamage {"descriptor_blocks_0", [](device::MemoryDevice& d) { putBE16(d, 2, 0); }, "blocks of 0 bytes"},
        AppleDamage {"descriptor_blocks_256", [](device::MemoryDevice& d) { putBE16(d, 2, 256); }, "blocks of 256 bytes"},
        AppleDamage {"descriptor_blocks_513", [](device::MemoryDevice& d) { putBE16(d, 2, 513); }, "blocks of 513 bytes"},
        AppleDamage {"descriptor_blocks_65535", [](device::MemoryDevice& d) { putBE16(d, 2, 65535); },
                     "blocks of 65535 bytes"}),
    [](const ::testing::TestParamInfo<AppleDamage>& info) { return std::string(info.param.name); });
