// The defragment and a shrink on a loop device, as on a real disk: the
// program works on the block device itself, and afterwards every file reads
// back whole from the image. Needs root.
#include "ChangeSupport.h"
#include "LoopDevice.h"

#include <gtest/gtest.h>

namespace korvane::extentor::test {
namespace {

void Scattered(VolumeBuilder& b)
{
    for (int i = 0; i < 5; ++i) {
        FileOptions o = Fragmented(6 + i, 1 + i % 3);
        o.resource.content = Content::pattern(2000 + 900 * i, 70 + i);
        EXPECT_TRUE(b.addFile("/s" + std::to_string(i) + ".bin", Content::pattern(20000 + 7000 * i, 80 + i), o));
        EXPECT_TRUE(b.leaveFree(4 + i));
    }
}

TEST(ChangeOnLoopDevice, DefragmentAndShrinkKeepEveryFile)
{
    std::string why;
    if (!device::testing::canUseLoopDevices(&why))
        GTEST_SKIP() << why;
    if (!HaveOutsideTools())
        GTEST_SKIP() << "needs sleuthkit, 7-Zip and timeout";
    TempFolder tmp;
    VolumeOptions o;
    o.size = 4 << 20;
    o.blockSize = 4096;
    o.journaled = true;
    o.name = "Loop";
    BuiltVolume v;
    ASSERT_TRUE(Build(tmp.path() + "/v.img", o, Scattered, v));
    {
        device::testing::LoopDevice loop(v.image, false);
        ASSERT_TRUE(loop.ok()) << loop.error();
        ASSERT_GE(FreeRuns(loop.node()).size(), 3u);
        std::string out = Tool(loop.node(), {"9"});
        EXPECT_EQ(out.find("FATALDISKERROR"), std::string::npos) << out;
        auto runs = FreeRuns(loop.node());
        ASSERT_EQ(runs.size(), 1u);
        ExpectVerifies(loop.node(), "defragmented on the loop device");
        std::uint64_t sectors = (runs[0].first + 8) * 8;
        out = Tool(loop.node(), {"7", std::to_string(sectors)});
        EXPECT_NE(out.find("Resize,0," + std::to_string(sectors) + "\n"), std::string::npos) << out;
        ExpectVerifies(loop.node(), "shrunk on the loop device");
    }
    ExpectContents(v, v.image, "after the loop device");
}

} // namespace
} // namespace korvane::extentor::test
