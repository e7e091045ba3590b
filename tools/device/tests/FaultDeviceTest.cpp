#include "device/FaultDevice.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>

namespace korvane::device {
namespace {

std::shared_ptr<MemoryDevice> counting(std::size_t size)
{
    auto mem = std::make_shared<MemoryDevice>(size);
    for (std::size_t i = 0; i < size; ++i)
        mem->bytes()[i] = static_cast<std::byte>(i);
    return mem;
}

struct FaultCase {
    const char* what;
    FaultDevice::Op op;
    bool byOffset;          // failAtOffset, else failAfterBytes
    std::uint64_t point;
    bool partial;
    bool isRead;            // the transfer tried
    std::uint64_t offset, length;
    bool fails;
    std::uint64_t passed;   // bytes that reach the inner device (or the buffer)
    std::uint64_t range = 0; // by offset: failInRange of this many bytes
};

class FaultStrikes : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultStrikes, AsArmed)
{
    const FaultCase& c = GetParam();
    auto mem = counting(256);
    FaultDevice dev(mem);
    if (c.byOffset && c.range > 0)
        dev.failInRange(c.op, c.point, c.range, c.partial);
    else if (c.byOffset)
        dev.failAtOffset(c.op, c.point, c.partial);
    else
        dev.failAfterBytes(c.op, c.point, c.partial);

    std::vector<std::byte> buffer(c.length, std::byte{0xEE});
    Status s = c.isRead ? dev.read(c.offset, buffer.data(), buffer.size())
                        : dev.write(c.offset, buffer.data(), buffer.size());
    EXPECT_EQ(!s, c.fails) << c.what << ": " << s.message();
    for (std::uint64_t i = 0; i < c.length; ++i) {
        const std::uint64_t at = c.offset + i;
        const bool reached = i < c.passed;
        if (c.isRead)
            EXPECT_EQ(buffer[i], reached ? static_cast<std::byte>(at) : std::byte{0xEE}) << c.what << " byte " << i;
        else
            EXPECT_EQ(mem->bytes()[at], reached ? std::byte{0xEE} : static_cast<std::byte>(at)) << c.what << " byte " << i;
    }
    EXPECT_EQ(dev.faults(), c.fails ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultStrikes,
    ::testing::Values(
        FaultCase{"read before the offset", FaultDevice::Op::Read, true, 100, false, true, 0, 100, false, 100},
        FaultCase{"read across the offset", FaultDevice::Op::Read, true, 100, false, true, 90, 20, true, 0},
        FaultCase{"partial read across the offset", FaultDevice::Op::Read, true, 100, true, true, 90, 20, true, 10},
        FaultCase{"read after the offset", FaultDevice::Op::Read, true, 100, true, true, 150, 20, true, 0},
        FaultCase{"write armed, read passes", FaultDevice::Op::Write, true, 0, false, true, 0, 64, false, 64},
        FaultCase{"read armed, write passes", FaultDevice::Op::Read, true, 0, false, false, 0, 64, false, 64},
        FaultCase{"partial write across the offset", FaultDevice::Op::Any, true, 40, true, false, 32, 16, true, 8},
        FaultCase{"write within the byte budget", FaultDevice::Op::Write, false, 64, false, false, 0, 64, false, 64},
        FaultCase{"write over the byte budget", FaultDevice::Op::Write, false, 64, false, false, 0, 65, true, 0},
        FaultCase{"partial write over the budget", FaultDevice::Op::Write, false, 10, true, false, 100, 30, true, 10},
        FaultCase{"read before the range", FaultDevice::Op::Read, true, 100, false, true, 80, 20, false, 20, 10},
        FaultCase{"read into the range's end", FaultDevice::Op::Read, true, 100, false, true, 109, 20, true, 0, 10},
        FaultCase{"read after the range", FaultDevice::Op::Read, true, 100, false, true, 110, 20, false, 20, 10},
        FaultCase{"partial write over the range", FaultDevice::Op::Write, true, 100, true, false, 96, 30, true, 4, 10}));

TEST(FaultDevice, CountsBytesAcrossTransfersAndStrikesOnTheOneThatCrosses)
{
    auto mem = counting(256);
    FaultDevice dev(mem);
    dev.failAfterBytes(FaultDevice::Op::Read, 100);
    std::array<std::byte, 40> buf {};
    EXPECT_TRUE(dev.read(0, buf.data(), buf.size()));
    EXPECT_TRUE(dev.read(40, buf.data(), buf.size()));
    EXPECT_FALSE(dev.read(80, buf.data(), buf.size()));
    EXPECT_FALSE(dev.read(0, buf.data(), 21));
    EXPECT_TRUE(dev.read(0, buf.data(), 20));
    EXPECT_EQ(dev.bytesRead(), 100u);
    dev.clear();
    EXPECT_TRUE(dev.read(0, buf.data(), buf.size()));
}

TEST(FaultDevice, FailsOneFlush)
{
    FaultDevice dev(counting(16));
    dev.failFlush();
    EXPECT_FALSE(dev.flush());
    EXPECT_TRUE(dev.flush());
}

// A kill after two writes: the third and later never land, yet each is
// told as done, as a killed program never hears of its death.
TEST(FaultDevice, StopsAfterTheChosenWrite)
{
    auto mem = std::make_shared<MemoryDevice>(16);
    FaultDevice dev(mem);
    dev.stopAfterWrites(2);
    const std::byte one[1] = {std::byte{1}};
    for (std::uint64_t at = 0; at < 4; ++at)
        EXPECT_TRUE(dev.write(at, one, 1));
    EXPECT_EQ(mem->bytes()[1], std::byte{1});
    EXPECT_EQ(mem->bytes()[2], std::byte{0});
    EXPECT_EQ(mem->bytes()[3], std::byte{0});
    EXPECT_EQ(dev.writes(), 4u);
    EXPECT_EQ(dev.dropped(), 2u);
}

// A power cut after the first flush: what was flushed stays, a part of the
// writes up to the next flush lands (the same part for one seed, and over
// many writes neither none nor all), nothing after it.
TEST(FaultDevice, PowerCutKeepsAPartOfTheLastUnflushedWrites)
{
    auto run = [](std::uint64_t seed) {
        auto mem = std::make_shared<MemoryDevice>(200);
        FaultDevice dev(mem);
        dev.cutPowerAfterFlush(1, seed);
        const std::byte one[1] = {std::byte{1}};
        EXPECT_TRUE(dev.write(0, one, 1));
        EXPECT_TRUE(dev.flush());
        for (std::uint64_t at = 1; at <= 100; ++at)
            EXPECT_TRUE(dev.write(at, one, 1));
        EXPECT_TRUE(dev.flush());
        EXPECT_TRUE(dev.write(150, one, 1));
        EXPECT_EQ(mem->bytes()[0], std::byte{1});
        EXPECT_EQ(mem->bytes()[150], std::byte{0});
        std::string landed;
        for (std::uint64_t at = 1; at <= 100; ++at)
            landed += mem->bytes()[at] == std::byte{1} ? '1' : '0';
        return landed;
    };
    std::string a = run(7);
    EXPECT_EQ(a, run(7));
    EXPECT_NE(a, run(8));
    EXPECT_NE(a.find('1'), std::string::npos);
    EXPECT_NE(a.find('0'), std::string::npos);
}

TEST(RangeDevice, KeepsEveryTransferInsideTheRange)
{
    auto mem = counting(256);
    RangeDevice range(mem, 64, 32, "range");
    std::array<std::byte, 33> buf {};
    EXPECT_TRUE(range.read(0, buf.data(), 32));
    EXPECT_EQ(buf[0], std::byte{64});
    EXPECT_EQ(buf[31], std::byte{95});
    EXPECT_FALSE(range.read(0, buf.data(), 33));
    EXPECT_FALSE(range.read(1, buf.data(), 32));
    EXPECT_FALSE(range.write(UINT64_MAX, buf.data(), 1));
    EXPECT_FALSE(range.write(31, buf.data(), 2));
    EXPECT_EQ(mem->bytes()[96], std::byte{96});
    // A range that would reach past its parent is cut at the parent's end.
    RangeDevice tail(mem, 250, 100, "tail");
    EXPECT_EQ(tail.size(), 6u);
}

} // namespace
} // namespace korvane::device
