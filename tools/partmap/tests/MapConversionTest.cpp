// Rebuilding a map under the other scheme, as the repartition window does it
// ("s", "i", "s", one create per kept entry, "q"), and reading damaged or
// stale maps.
#include "ScriptRun.h"

#include "partmap/AppleMap.h"
#include "partmap/GptTable.h"
#include "partmap/PartitionMap.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvane;
using namespace korvane::partmap;
using korvane::partmap::scripted::deviceBytes;
using korvane::partmap::scripted::runScript;

namespace {

void fill(device::MemoryDevice& dev, std::uint64_t startBlock, std::uint64_t blocks, std::uint8_t seed)
{
    const std::uint64_t bs = dev.blockSize();
    for (std::uint64_t i = 0; i < blocks * bs; ++i)
        dev.bytes()[startBlock * bs + i] = static_cast<std::byte>((i * 31 + seed) & 0xFF);
}

std::vector<std::byte> slice(const device::MemoryDevice& dev, std::uint64_t startBlock, std::uint64_t blocks)
{
    const std::uint64_t bs = dev.blockSize();
    auto first = dev.bytes().begin() + static_cast<std::ptrdiff_t>(startBlock * bs);
    return std::vector<std::byte>(first, first + static_cast<std::ptrdiff_t>(blocks * bs));
}

bool blockStartsWith(const device::MemoryDevice& dev, std::uint64_t block, const char* text)
{
    return std::memcmp(dev.bytes().data() + block * dev.blockSize(), text, std::strlen(text)) == 0;
}

std::string rebuild(std::uint64_t blocks, const std::vector<std::string>& creates)
{
    std::string s = "s " + std::to_string(blocks) + " 0 0 0\ni 0 0 0 0\ns " + std::to_string(blocks) + " 0 0 0\n";
    for (const auto& c : creates)
        s += c + "\n";
    return s + "q 0 0 0 0\n";
}

class Conversion : public ::testing::TestWithParam<std::uint32_t> {
protected:
    void SetUp() override { dev = std::make_shared<device::MemoryDevice>(deviceBytes(GetParam()), GetParam()); }
    std::uint64_t blocks() const { return deviceBytes(GetParam()) / GetParam(); }
    std::shared_ptr<device::MemoryDevice> dev;
};

} // namespace

TEST_P(Conversion, GptToAppleKeepsTheDataAndLeavesNoTable)
{
    ASSERT_EQ(runScript(dev, Scheme::Gpt, "C 2048 1000 Partition hfs\nC 4096 600 Hidden hide\nq 0 0 0 0\n").status, 0);
    fill(*dev, 2048, 1000, 1);
    fill(*dev, 4096, 600, 2);
    const auto first = slice(*dev, 2048, 1000);
    const auto second = slice(*dev, 4096, 600);

    auto r = runScript(dev, Scheme::Apple,
                       rebuild(blocks(), {"C 2048 1000 Partition Apple_HFS", "C 4096 600 Partition Hidden_HFS"}));
    ASSERT_EQ(r.status, 0) << r.lines.back();

    EXPECT_EQ(slice(*dev, 2048, 1000), first);
    EXPECT_EQ(slice(*dev, 4096, 600), second);
    EXPECT_FALSE(GptTable::read(*dev, nullptr));
    for (std::uint64_t b = blocks() - 40; b < blocks(); ++b)
        EXPECT_FALSE(blockStartsWith(*dev, b, "EFI PART")) << b;
    PartitionMapInfo info = readPartitionMap(*dev);
    ASSERT_EQ(info.scheme, Scheme::Apple);
    std::vector<std::string> kinds;
    for (const auto& e : info.entries)
        kinds.push_back(e.type + "@" + std::to_string(e.startBlock) + "+" + std::to_string(e.blockCount));
    EXPECT_EQ(kinds, std::vector<std::string>({"Apple_partition_map@1+63", "Apple_Free@64+1984", "Apple_HFS@2048+1000",
                                               "Apple_Free@3048+1048", "Hidden_HFS@4096+600",
                                               "Apple_Free@4696+" + std::to_string(blocks() - 4696)}));
}

TEST_P(Conversion, AppleToGptKeepsTheDataAndLeavesNoMap)
{
    ASSERT_EQ(runScript(dev, Scheme::Apple, "C 2048 1000 Partition Apple_HFS\nC 4096 600 Partition Apple_UFS\nq 0 0 0 0\n").status, 0);
    fill(*dev, 2048, 1000, 3);
    fill(*dev, 4096, 600, 4);
    const auto first = slice(*dev, 2048, 1000);
    const auto second = slice(*dev, 4096, 600);

    auto r = runScript(dev, Scheme::Gpt, rebuild(blocks(), {"C 2048 1000 Partition hfs", "C 4096 600 Partition ufs"}));
    ASSERT_EQ(r.status, 0) << r.lines.back();

    EXPECT_EQ(slice(*dev, 2048, 1000), first);
    EXPECT_EQ(slice(*dev, 4096, 600), second);
    EXPECT_FALSE(AppleMap::read(*dev, nullptr));
    for (std::uint64_t b = 0; b < 64; ++b)
        EXPECT_FALSE(blockStartsWith(*dev, b, "PM")) << b;
    PartitionMapInfo info = readPartitionMap(*dev);
    ASSERT_EQ(info.scheme, Scheme::Gpt);
    ASSERT_EQ(info.entries.size(), 2u);
    EXPECT_EQ(info.entries[0].type, GptTable::kTypeHfs);
    EXPECT_EQ(info.entries[1].type, GptTable::kTypeUfs);
    EXPECT_EQ(info.entries[1].startBlock, 4096u);
}

TEST_P(Conversion, RebuildingAGuidTableKeepsItsPartitionsIdentities)
{
    ASSERT_EQ(runScript(dev, Scheme::Gpt, "s 6000 0 0 0\nC 2048 1000 Partition hfs\nC 4000 500 Hidden hide\nq 0 0 0 0\n").status, 0);
    auto before = GptTable::read(*dev, nullptr);
    ASSERT_EQ(before->entries().size(), 2u);
    // Grown to the whole device (a disk copied to a larger one), both entries carried.
    ASSERT_EQ(runScript(dev, Scheme::Gpt, rebuild(blocks(), {"C 2048 1000 Partition hfs", "C 4000 500 Partition hide"})).status, 0);
    auto after = GptTable::read(*dev, nullptr);
    ASSERT_EQ(after->entries().size(), 2u);
    EXPECT_EQ(after->sizeBlocks(), blocks());
    EXPECT_EQ(after->diskGuid(), before->diskGuid());
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(after->entries()[i].unique, before->entries()[i].unique) << i;
        EXPECT_EQ(after->entries()[i].slot, before->entries()[i].slot) << i;
        EXPECT_EQ(after->entries()[i].type, before->entries()[i].type) << i;
    }
    EXPECT_EQ(utf16ToUtf8(after->entries()[1].name), "Partition");
}

TEST_P(Conversion, ACarriedPartitionInsideTheNewMapsAreaIsRefused)
{
    // A GUID partition right after the table lies where an Apple map keeps its entries.
    const std::uint64_t early = GetParam() == 512 ? 40 : 10;
    ASSERT_EQ(runScript(dev, Scheme::Gpt, "C " + std::to_string(early) + " 1000 Partition hfs\nq 0 0 0 0\n").status, 0);
    const std::vector<std::byte> before = dev->bytes();
    auto r = runScript(dev, Scheme::Apple, rebuild(blocks(), {"C " + std::to_string(early) + " 1000 Partition Apple_HFS"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.anyStartsWith("Mapsmith,Error,"));
    EXPECT_TRUE(dev->bytes() == before);
}

TEST_P(Conversion, ADamagedPrimaryTableIsReadFromItsBackupAndRepaired)
{
    ASSERT_EQ(runScript(dev, Scheme::Gpt, "C 2048 1000 Partition hfs\nq 0 0 0 0\n").status, 0);
    dev->bytes()[GetParam() + 20] ^= std::byte {0xFF}; // primary header CRC no longer matches
    auto r = runScript(dev, Scheme::Gpt, "p 0 0 0 0\ns " + std::to_string(blocks()) + " 0 0 0\nq 0 0 0 0\n");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.anyStartsWith("Mapsmith,Note,The primary GUID partition table is damaged"));
    EXPECT_EQ(r.lastListing().at(1), "1,GPT_Part-48465300-0000-11AA-AA11-00306543ECAC,Partition,2048,1000");
    auto table = GptTable::read(*dev, nullptr);
    ASSERT_TRUE(table);
    EXPECT_FALSE(table->fromBackup());
}

TEST_P(Conversion, AStaleBackupTableUnderAnAppleMapIsNotTakenForTheDisksMap)
{
    ASSERT_EQ(runScript(dev, Scheme::Gpt, "C 2048 1000 Partition hfs\nq 0 0 0 0\n").status, 0);
    // An Apple map written over the start by a tool that left the backup table.
    auto apple = AppleMap::empty(GetParam(), blocks(), nullptr);
    ASSERT_TRUE(apple->create(4096, 100, "Partition", "Apple_HFS"));
    ASSERT_TRUE(apple->write(*dev));
    ASSERT_TRUE(GptTable::read(*dev, nullptr)->fromBackup());

    EXPECT_EQ(readPartitionMap(*dev).scheme, Scheme::Apple);
    auto listed = runScript(dev, Scheme::Gpt, "p 0 0 0 0\nq 0 0 0 0\n").lastListing();
    ASSERT_EQ(listed.size(), 1u); // an empty table: free space only
    // An edit of the Apple map clears what is left of the table.
    ASSERT_EQ(runScript(dev, Scheme::Apple, "C 6000 10 Partition Apple_HFS\nq 0 0 0 0\n").status, 0);
    EXPECT_FALSE(GptTable::read(*dev, nullptr));
    EXPECT_EQ(AppleMap::read(*dev, nullptr)->entries().size(), 6u);
}

TEST_P(Conversion, AMapMadeForOtherBlocksCannotBeOpenedByEitherTool)
{
    const std::uint32_t otherSize = GetParam() == 512 ? 4096 : 512;
    for (Scheme made : {Scheme::Gpt, Scheme::Apple}) {
        auto other = std::make_shared<device::MemoryDevice>(deviceBytes(4096), otherSize);
        const std::string create = made == Scheme::Gpt ? "C 2048 10 Partition hfs\n" : "C 2048 10 Partition Apple_HFS\n";
        ASSERT_EQ(runScript(other, made, create + "q 0 0 0 0\n").status, 0);
        auto disk = std::make_shared<device::MemoryDevice>(deviceBytes(4096), GetParam());
        std::memcpy(disk->bytes().data(), other->bytes().data(), 64 * 4096);
        const std::vector<std::byte> before = disk->bytes();
        for (Scheme tool : {Scheme::Gpt, Scheme::Apple}) {
            auto r = runScript(disk, tool, "i 0 0 0 0\nq 0 0 0 0\n");
            EXPECT_EQ(r.lines.front(), "Mapsmith,Error,Cannot Open");
        }
        EXPECT_TRUE(disk->bytes() == before);
        PartitionMapInfo info = readPartitionMap(*disk);
        EXPECT_EQ(info.scheme, made);
        EXPECT_TRUE(info.entries.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Conversion, ::testing::Values(512u, 4096u));

TEST(Locator, FindsAPartitionsBytes)
{
    auto dev = std::make_shared<device::MemoryDevice>(deviceBytes(4096), 4096);
    ASSERT_EQ(runScript(dev, Scheme::Apple, "C 2048 10 Partition Apple_HFS\nq 0 0 0 0\n").status, 0);
    device::PartitionSpan span;
    ASSERT_TRUE(locatePartition(*dev, 3, &span));
    EXPECT_EQ(span.start, 2048u * 4096);
    EXPECT_EQ(span.length, 10u * 4096);
    EXPECT_FALSE(locatePartition(*dev, 2, &span)); // free space
    EXPECT_FALSE(locatePartition(*dev, 9, &span));
}
