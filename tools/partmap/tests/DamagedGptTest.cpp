// GUID partition tables that cannot be: neither copy sound (their header or
// array CRCs, their sizes), entries that overlap, end before they begin or
// lie outside the usable blocks. Each is read with a note that names the
// damage, listed as far as it can be read, and no edit writes it back; an
// initialise replaces it.
#include "ScriptRun.h"

#include "partmap/Crc32.h"
#include "partmap/GptHeader.h"
#include "partmap/GptTable.h"

#include "device/Device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <sstream>

using namespace korvane;
using namespace korvane::partmap;
using korvane::partmap::scripted::deviceBytes;
using korvane::partmap::scripted::runScript;

namespace {

constexpr std::uint64_t kBlocks = 32768; // 16 MB of 512-byte blocks

// Edits both copies of the table: edit changes the header's fields and the
// entry array; the array CRC is then computed again when fixArray is set,
// the header encoded (with its CRC), and last after() may spoil the header
// block.
void rewriteBoth(device::MemoryDevice& dev, const std::function<void(GptHeader&, std::vector<std::byte>&)>& edit,
                 bool fixArray, const std::function<void(std::span<std::byte>)>& after = {})
{
    for (std::uint64_t lba : {std::uint64_t(1), kBlocks - 1}) {
        std::span<std::byte> block(dev.bytes().data() + lba * 512, 512);
        GptHeader h = GptHeader::decode(block);
        const std::size_t bytes = std::size_t(h.entryCount) * h.entrySize;
        std::vector<std::byte> array(dev.bytes().begin() + h.entryLba * 512, dev.bytes().begin() + h.entryLba * 512 + bytes);
        edit(h, array);
        std::copy(array.begin(), array.end(), dev.bytes().begin() + h.entryLba * 512);
        if (fixArray)
            h.entryArrayCrc = crc32(std::span<const std::byte>(array).first(std::min(array.size(), bytes)));
        h.encode(block);
        if (after)
            after(block);
    }
}

void putLE32(std::span<std::byte> at, std::size_t offset, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[offset + i] = std::byte(v >> (8 * i));
}

void putLE64(std::vector<std::byte>& at, std::size_t offset, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        at[offset + i] = std::byte(v >> (8 * i));
}

// Entry slot's first and last block in the array.
void placeEntry(std::vector<std::byte>& array, std::uint32_t slot, std::uint64_t first, std::uint64_t last)
{
    putLE64(array, slot * 128 + GptEntry::kFirstLba, first);
    putLE64(array, slot * 128 + GptEntry::kLastLba, last);
}

struct GptDamage {
    const char* name;
    void (*damage)(device::MemoryDevice& dev); // partition 1 holds 2048+1000, partition 2 holds 5000+1000
    const char* note;                          // a part of the note
    const char* listed = "1,GPT_Part-48465300-0000-11AA-AA11-00306543ECAC,First,2048,1000|"
                         "2,GPT_Part-48465300-0000-11AA-AA11-00306543ECAC,Second,5000,1000";
};

class DamagedGptTable : public ::testing::TestWithParam<GptDamage> {};

const char* kNoEdit = "";

} // namespace

TEST_P(DamagedGptTable, IsNotedListedAndNeverWrittenBack)
{
    auto dev = std::make_shared<device::MemoryDevice>(deviceBytes(512), 512);
    ASSERT_EQ(runScript(dev, Scheme::Gpt, "C 2048 1000 First hfs\nC 5000 1000 Second hfs\nq 0 0 0 0\n").status, 0);
    EXPECT_FALSE(runScript(dev, Scheme::Gpt, "p 0 0 0 0\nq 0 0 0 0\n").anyStartsWith("Mapsmith,Note,"));
    GetParam().damage(*dev);
    const std::vector<std::byte> damaged = dev->bytes();

    auto read = runScript(dev, Scheme::Gpt, "p 0 0 0 0\nq 0 0 0 0\n");
    EXPECT_TRUE(read.hasLineWith("Mapsmith,Note,The GUID partition table is damaged: ", GetParam().note))
        << GetParam().name;
    EXPECT_FALSE(read.anyStartsWith("Mapsmith,Error,"));
    EXPECT_EQ(read.missingRow(GetParam().listed), "") << GetParam().name;
    // Free rows never overlap a listed partition or another free row (a
    // partition that ends before it begins is listed with no blocks).
    std::vector<std::array<std::uint64_t, 3>> rows; // start, end, free
    for (const auto& row : read.lastListing()) {
        std::vector<std::string> f;
        std::stringstream split(row);
        for (std::string x; std::getline(split, x, ',');)
            f.push_back(x);
        ASSERT_EQ(f.size(), 5u) << row;
        rows.push_back({std::stoull(f[3]), std::stoull(f[3]) + std::stoull(f[4]), f[1].empty()});
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < rows.size(); ++j)
            if (i != j && rows[i][2] && rows[j][1] > rows[j][0] && rows[j][0] < rows[i][1] && rows[i][0] < rows[j][1])
                ADD_FAILURE() << GetParam().name << ": free row " << i << " overlaps row " << j;

    for (const char* edit : {"d 1 0 0 0\n", "C 10000 100 Third hfs\n", "s 30000 0 0 0\n", "d 2 0 0 0\nC 5000 1000 Second\n",
                             kNoEdit}) {
        auto r = runScript(dev, Scheme::Gpt, std::string(edit) + "q 0 0 0 0\n");
        if (*edit) {
            EXPECT_TRUE(r.anyStartsWith("Mapsmith,Error,the GUID partition table on the disk is damaged")) << edit;
            EXPECT_EQ(r.status, 1) << edit;
        }
        EXPECT_EQ(r.kernelCalls, 0) << edit;
        EXPECT_TRUE(dev->bytes() == damaged) << GetParam().name << ": " << edit;
    }
    EXPECT_EQ(runScript(dev, Scheme::Gpt, "s 32768 0 0 0\ni 0 0 0 0\nq 0 0 0 0\n").status, 1);
    EXPECT_TRUE(dev->bytes() == damaged) << GetParam().name;

    auto fresh = runScript(dev, Scheme::Gpt, "i 0 0 0 0\ns 32768 0 0 0\nC 2048 1000 Partition hfs\nq 0 0 0 0\n");
    EXPECT_EQ(fresh.status, 0) << fresh.lines.back();
    auto after = runScript(dev, Scheme::Gpt, "p 0 0 0 0\nq 0 0 0 0\n");
    EXPECT_FALSE(after.anyStartsWith("Mapsmith,Note,")) << GetParam().name;
    EXPECT_EQ(after.missingRow("1,GPT_Part-48465300-0000-11AA-AA11-00306543ECAC,Partition,2048,1000"), "")
        << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedGptTable,
    ::testing::Values(
        GptDamage {"both_header_crcs",
                   [](device::MemoryDevice& d) {
                       rewriteBoth(d, [](GptHeader&, std::vector<std::byte>&) {}, true,
                                   [](std::span<std::byte> b) { b[GptHeader::kHeaderCrc] ^= std::byte {1}; });
                   },
                   "header's CRC is wrong"},
        GptDamage {"both_array_crcs",
                   [](device::MemoryDevice& d) {
                       rewriteBoth(d, [](GptHeader& h, std::vector<std::byte>&) { h.entryArrayCrc ^= 1; }, false);
                   },
                   "entry array's CRC is wrong"},
        GptDamage {"both_header_sizes",
                   [](device::MemoryDevice& d) {
                       rewriteBoth(d, [](GptHeader&, std::vector<std::byte>&) {}, true,
                                   [](std::span<std::byte> b) { putLE32(b, GptHeader::kHeaderSize, 1000); });
                   },
                   "gives its own size as 1000 bytes"},
        GptDamage {"both_entry_sizes",
                   [](device::MemoryDevice& d) {
                       rewriteBoth(d, [](GptHeader& h, std::vector<std::byte>&) { h.entrySize = 100; }, true);
                   },
                   "128 entries of 100 bytes"},
        GptDamage {"both_entry_counts",
                   [](device::MemoryDevice& d) {
                       rewriteBoth(d, [](GptHeader& h, std::vector<std::byte>&) { h.entryCount = 0; }, true);
                   },
                   "0 entries of 128 bytes"},
        GptDamage {"partitions_overlap",
                   [](device::MemoryDevice& d) {
                       rewriteBoth(d, [](GptHeader&, std::vector<std::byte>& a) { placeEntry(a, 1, 2500, 3499); }, true);
                   },
                   "overlap",
                   "1,GPT_Part-48465300-0000-11AA-AA11-00306543ECAC,First,2048,1000|"
                   "2,GPT_Part-48465300-0000-11AA-AA11-00306543ECAC,Second,2500,1000"},
        GptDamage {"partition_ends_before_it_begins",
                   [](device::MemoryDevice& d) {
                       rewriteBoth(d, [](GptHeader&, std::vector<std::byte>& a) { placeEntry(a, 1, 5000, 4000); }, true);
                   },
                   "ends (block 4000) before it begins (block 5000)",
                   "1,GPT_Part-48465300-0000-11AA-AA11-00306543ECAC,First,2048,1000|"
                   "2,GPT_Part-48465300-0000-11AA-AA11-00306543ECAC,Second,5000,0|0,,,3048,29687"},
        GptDamage {"partition_in_the_table_blocks",
                   [](device::MemoryDevice& d) {
                       rewriteBoth(d, [](GptHeader&, std::vector<std::byte>& a) { placeEntry(a, 1, 10, 1009); }, true);
                   },
                   "lies outside the usable blocks 34 to 32734",
                   "1,GPT_Part-48465300-0000-11AA-AA11-00306543ECAC,First,2048,1000|"
                   "2,GPT_Part-48465300-0000-11AA-AA11-00306543ECAC,Second,10,1000"}),
    [](const ::testing::TestParamInfo<GptDamage>& info) { return std::string(info.param.name); });
