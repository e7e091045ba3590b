#include "device/FaultDevice.h"
#include "device/StagedDevice.h"

#include <gtest/gtest.h>

namespace korvane::device {
namespace {

std::shared_ptr<MemoryDevice> counting(std::size_t size, bool writable = true)
{
    auto mem = std::make_shared<MemoryDevice>(size, 512, writable);
    for (std::size_t i = 0; i < size; ++i)
        mem->bytes()[i] = static_cast<std::byte>(i * 7);
    return mem;
}

std::vector<std::byte> filled(std::size_t n, int value) { return std::vector<std::byte>(n, std::byte(value)); }

// Reads see the staged writes, across page edges and around the device's
// last partial page; the device below is untouched until apply(), which
// leaves it byte for byte as the staged view.
TEST(StagedDevice, ReadsSeeWritesAndApplyMakesThem)
{
    const std::size_t size = 3 * 4096 + 1000;
    auto mem = counting(size);
    const auto original = mem->bytes();
    StagedDevice staged(*mem);
    EXPECT_TRUE(staged.empty());
    ASSERT_TRUE(staged.write(4090, filled(20, 0xAA)));            // across the first page edge
    ASSERT_TRUE(staged.write(3 * 4096 + 990, filled(10, 0xBB)));  // the end of the last, short page
    ASSERT_TRUE(staged.write(4095, filled(1, 0xCC)));             // over the first write
    ASSERT_FALSE(staged.write(size - 5, filled(10, 1))) << "past the end";
    EXPECT_EQ(mem->bytes(), original);

    std::vector<std::byte> view(size);
    ASSERT_TRUE(staged.read(0, view));
    auto expected = original;
    std::fill(expected.begin() + 4090, expected.begin() + 4110, std::byte(0xAA));
    std::fill(expected.begin() + 3 * 4096 + 990, expected.end(), std::byte(0xBB));
    expected[4095] = std::byte(0xCC);
    EXPECT_EQ(view, expected);
    std::vector<std::byte> piece(30);
    ASSERT_TRUE(staged.read(4080, piece));
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), expected.begin() + 4080));

    FaultDevice counted(mem);
    StagedDevice again(counted);
    ASSERT_TRUE(again.write(4090, filled(20, 0xAA)));
    ASSERT_TRUE(again.flush());
    ASSERT_TRUE(again.flush()); // nothing between: one flush
    ASSERT_TRUE(again.write(3 * 4096 + 990, filled(10, 0xBB)));
    ASSERT_TRUE(again.write(4095, filled(1, 0xCC)));
    EXPECT_EQ(counted.writes(), 0u);
    ASSERT_TRUE(again.apply());
    EXPECT_EQ(counted.writes(), 3u);
    EXPECT_EQ(counted.flushes(), 2u) << "the flush staged and the one that closes apply()";
    EXPECT_EQ(mem->bytes(), expected);
}

// apply() keeps the order: a kill after the first write leaves only it.
TEST(StagedDevice, ApplyInOrderAndStopsAtAFailure)
{
    auto mem = counting(8192);
    const auto original = mem->bytes();
    auto fault = std::make_shared<FaultDevice>(mem);
    StagedDevice staged(*fault);
    ASSERT_TRUE(staged.write(100, filled(4, 1)));
    ASSERT_TRUE(staged.flush());
    ASSERT_TRUE(staged.write(5000, filled(4, 2)));
    fault->failAtOffset(FaultDevice::Op::Write, 4096);
    EXPECT_FALSE(staged.apply());
    EXPECT_EQ(mem->bytes()[100], std::byte(1));
    EXPECT_EQ(mem->bytes()[5000], original[5000]);

    auto readOnly = counting(4096, false);
    StagedDevice refused(*readOnly);
    EXPECT_FALSE(refused.write(0, filled(1, 1)));
}

} // namespace
} // namespace korvane::device
