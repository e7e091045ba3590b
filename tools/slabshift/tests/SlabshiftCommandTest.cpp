#include "device/FaultDevice.h"
#include "MemoryRecords.h"
#include "slabshift/SlabshiftCommand.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvane::slabshift {
namespace {

using device::FaultDevice;
using device::MemoryDevice;

// Runs the command line against a memory device behind an optional fault.
struct CommandRun {
    std::vector<std::string> out, err;
    int opens = 0;
    std::shared_ptr<MemoryDevice> mem;
    std::function<void(FaultDevice&)> arm;

    explicit CommandRun(std::uint64_t size) : mem(std::make_shared<MemoryDevice>(size)) {}

    void operator()(const std::vector<std::string>& args)
    {
        auto open = [&](const std::string& path, Status* status) -> std::unique_ptr<device::Device> {
            ++opens;
            if (path == "missing") {
                *status = Status::failure("cannot open missing: No such file or directory");
                return nullptr;
            }
            *status = Status::success();
            auto dev = std::make_unique<FaultDevice>(mem);
            if (arm)
                arm(*dev);
            counter = dev.get();
            return dev;
        };
        int status = runSlabshift(
            args, [&](const std::string& l) { out.push_back(l); }, [&](const std::string& l) { err.push_back(l); },
            open, records);
        EXPECT_EQ(status, 0);
    }
    FaultDevice* counter = nullptr;
    MemoryRecords records;
};

std::vector<std::string> lines(const char* direction, std::initializer_list<long long> done, long long count)
{
    std::vector<std::string> v;
    for (long long d : done)
        v.push_back(std::string("Slabcopy,") + direction + "," + std::to_string(d) + "," + std::to_string(count));
    return v;
}

TEST(SlabshiftCommand, PrintsTheProgressLinesOfAMoveToLowerUnits)
{
    CommandRun run(101000ull * 512);
    run({"/dev/rdisk3", "100000", "512", "1000", "0"});
    // One line per chunk with the units done before it, then the whole count.
    EXPECT_EQ(run.out, lines("MoveLeft", {0, 32768, 65536, 98304, 100000}, 100000));
    EXPECT_TRUE(run.err.empty());
}

TEST(SlabshiftCommand, PrintsTheProgressLinesOfAMoveToHigherUnits)
{
    CommandRun run((65536ull + 2048) * 512);
    run({"/dev/rdisk3", "65536", "512", "0", "2048"});
    EXPECT_EQ(run.out, lines("MoveRight", {0, 32768, 65536}, 65536));
}

TEST(SlabshiftCommand, EdgeCountsAndEqualStarts)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> out;
    };
    const std::vector<Case> cases = {
        {{"d", "0", "512", "5", "1"}, lines("MoveLeft", {0}, 0)},
        {{"d", "0", "512", "1", "5"}, lines("MoveRight", {0}, 0)},
        {{"d", "40000", "512", "7", "7"}, lines("MoveRight", {7232, 40000}, 40000)},
        // Numbers in hexadecimal and octal, and text after a number.
        {{"d", "0x10", "01000", "010", "2blocks"}, lines("MoveLeft", {0, 16}, 16)},
    };
    for (const Case& c : cases) {
        CommandRun run(50000ull * 512);
        run(c.args);
        EXPECT_EQ(run.out, c.out) << c.args[1];
    }
}

TEST(SlabshiftCommand, WrongArgumentsTouchNothing)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> out; // standard output
        bool opened;
    };
    const std::vector<std::string> badArguments = {"Slabcopy,Error,BadArguments"};
    const std::vector<Case> cases = {
        {{"d", "1", "512", "0"}, {}, false},
        {{"d", "1", "512", "0", "1", "2"}, {}, false},
        {{}, {}, false},
        {{"d", "1", "0", "0", "1"}, badArguments, false},
        {{"d", "1", "unit", "0", "1"}, badArguments, false},
        {{"d", "1", "-512", "0", "1"}, badArguments, false},
        {{"d", "-1", "512", "0", "1"}, badArguments, false},
        {{"d", "1", "512", "-3", "1"}, badArguments, false},
        {{"d", "99999999999999999999", "512", "0", "1"}, badArguments, false},
        {{"d", "1", "512", "0", "0x8000000000000000"}, badArguments, false},
        // 4294967808 is 512 when cut to 32 bits: refused, not read as 512.
        {{"d", "1", "4294967808", "0", "1"}, badArguments, false},
        {{"d", "1", "512", "0x7fffffffffffffff", "1"}, badArguments, true},
        {{"d", "11", "512", "0", "90"}, {"Slabcopy,Error,PastEndOfDevice"}, true},
        {{"missing", "1", "512", "0", "1"}, {"Slabcopy,Error,CannotOpenFile"}, true},
        {{"d", "65536", "16384", "0", "0"}, {"Slabcopy,Error,PastEndOfDevice"}, true},
    };
    for (const Case& c : cases) {
        CommandRun run(100 * 512);
        run(c.args);
        const std::string what = c.args.empty() ? "no arguments" : c.args.back();
        EXPECT_EQ(run.out, c.out) << what;
        EXPECT_EQ(run.opens > 0, c.opened) << what;
        EXPECT_FALSE(run.err.empty()) << what;
        if (run.counter) {
            EXPECT_EQ(run.counter->bytesRead() + run.counter->bytesWritten(), 0u) << what;
        }
        EXPECT_TRUE(std::all_of(run.mem->bytes().begin(), run.mem->bytes().end(),
                                [](std::byte b) { return b == std::byte{0}; }))
            << what;
    }
}

TEST(SlabshiftCommand, AFailedTransferEndsWithAnErrorLineAndNoCompletion)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<void(FaultDevice&)> arm;
        std::string last;
    };
    const std::vector<Case> cases = {
        {"read error in the third chunk of a left move", {"d", "100000", "512", "1000", "0"},
         [](FaultDevice& d) { d.failAtOffset(FaultDevice::Op::Read, (1000ull + 65536 + 10) * 512); },
         "Slabcopy,Error,ReadFailed,66536"},
        {"short write in the first pass of a right move", {"d", "40000", "512", "0", "100"},
         [](FaultDevice& d) { d.failAtOffset(FaultDevice::Op::Write, (100ull + 39999) * 512, true); },
         "Slabcopy,Error,WriteFailed,32868"},
        {"flush error after the last chunk", {"d", "40000", "512", "100", "0"},
         [](FaultDevice& d) { d.failFlush(); }, "Slabcopy,Error,FlushFailed"},
    };
    for (const Case& c : cases) {
        CommandRun run(101000ull * 512);
        run.arm = c.arm;
        run(c.args);
        ASSERT_FALSE(run.out.empty()) << c.what;
        EXPECT_EQ(run.out.back(), c.last) << c.what;
        const std::string count = "," + c.args[1];
        for (std::size_t i = 0; i + 1 < run.out.size(); ++i) {
            EXPECT_TRUE(run.out[i].starts_with("Slabcopy,Move")) << c.what;
            EXPECT_FALSE(run.out[i].ends_with(count + count)) << c.what << ": " << run.out[i];
        }
        EXPECT_FALSE(run.err.empty()) << c.what;
    }
}

TEST(SlabshiftCommand, ReadsNumbersAsTheToolAlwaysHas)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    for (const Case& c : {Case{"512", 512}, Case{"0x200", 512}, Case{"0X1f", 31}, Case{"0777", 511},
                          Case{"089", 0}, Case{"12abc", 12}, Case{"abc", 0}, Case{"", 0}, Case{"  42", 42},
                          Case{"-7", -7}, Case{"+9", 9}, Case{"9223372036854775807", INT64_MAX},
                          Case{"9223372036854775808", std::nullopt}, Case{"-9223372036854775809", std::nullopt}})
        EXPECT_EQ(readNumber64(c.text), c.value) << c.text;
    EXPECT_EQ(readNumber32("2147483647"), INT32_MAX);
    EXPECT_EQ(readNumber32("2147483648"), std::nullopt);
    EXPECT_EQ(readNumber32("-2147483649"), std::nullopt);
    EXPECT_EQ(readNumber32("0x1000"), 4096);
}

} // namespace
} // namespace korvane::slabshift
