// The Slabshift program itself on image files.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace korvane::device::testing;

std::string tool()
{
    const char* bin = std::getenv("KORVANE_BINARY_DIR");
    return std::string(bin ? bin : ".") + "/tools/slabshift/Slabshift";
}

std::vector<std::uint8_t> moved(std::vector<std::uint8_t> bytes, std::size_t count, std::size_t unit,
                                std::size_t source, std::size_t destination)
{
    std::vector<std::uint8_t> old = bytes;
    std::memcpy(bytes.data() + destination * unit, old.data() + source * unit, count * unit);
    return bytes;
}

TEST(SlabshiftTool, MovesAnImageFileBothWaysAndReportsEveryChunk)
{
    struct Case {
        std::size_t count, source, destination;
        const char* output;
    };
    const Case cases[] = {
        {100000, 1000, 0,
         "Slabcopy,MoveLeft,0,100000\nSlabcopy,MoveLeft,32768,100000\nSlabcopy,MoveLeft,65536,100000\n"
         "Slabcopy,MoveLeft,98304,100000\nSlabcopy,MoveLeft,100000,100000\n"},
        {65536, 0, 2048,
         "Slabcopy,MoveRight,0,65536\nSlabcopy,MoveRight,32768,65536\nSlabcopy,MoveRight,65536,65536\n"},
        {40000, 1, 0, "Slabcopy,MoveLeft,0,40000\nSlabcopy,MoveLeft,32768,40000\nSlabcopy,MoveLeft,40000,40000\n"},
        {40000, 0, 1, "Slabcopy,MoveRight,7232,40000\nSlabcopy,MoveRight,40000,40000\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string image = dir / "disk.img";
        const auto before = pattern(102000 * 512, static_cast<std::uint32_t>(c.count + c.source));
        writeFile(image, before);
        auto run = runProgram({tool(), image, std::to_string(c.count), "512", std::to_string(c.source),
                               std::to_string(c.destination)});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, c.output);
        EXPECT_TRUE(readFile(image) == moved(before, c.count, 512, c.source, c.destination))
            << c.count << " from " << c.source << " to " << c.destination;
    }
}

TEST(SlabshiftTool, FailuresAreLinesAndTheStatusIsAlwaysZero)
{
    ScratchDir dir;
    const std::string image = dir / "disk.img";
    const auto before = pattern(64 * 512, 5);
    writeFile(image, before);
    struct Case {
        std::vector<std::string> args;
        const char* output;
    };
    const std::vector<Case> cases = {
        {{image, "1", "512", "0"}, ""},
        {{image, "1", "512", "0", "1", "2"}, ""},
        {{dir / "missing.img", "1", "512", "0", "1"}, "Slabcopy,Error,CannotOpenFile\n"},
        {{image, "10", "512", "0", "60"}, "Slabcopy,Error,PastEndOfDevice\n"},
        {{image, "10", "0", "0", "1"}, "Slabcopy,Error,BadArguments\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {tool()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto run = runProgram(argv);
        EXPECT_EQ(run.status, 0) << c.output;
        EXPECT_EQ(run.output, c.output);
        EXPECT_FALSE(run.errors.empty()) << c.output;
    }
    EXPECT_TRUE(readFile(image) == before);
}

} // namespace
