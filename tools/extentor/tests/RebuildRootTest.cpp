// Copies and images next to loop devices: a destination that is the source's
// own storage (the loop device, or the file behind it) is refused, and an
// image made from a loop device restores onto another. Needs root.
#include "ExtentorProgram.h"
#include "LoopDevice.h"
#include "TestSupport.h"

#include "hfsplus/VolumeBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

using namespace korvane;
using namespace korvane::device::testing;

using korvane::extentor::test::RunExtentor;

// Runs extentor on a small HFS+ volume attached to a loop device and judges it by its printed
// lines and by the bytes left on disk. The LoopCopies fixture builds and attaches a fresh volume
// for each test. Refused reuses it for a table of source, mode and file arguments that must leave
// the volume's file unchanged. The other tests write an image with mode 34, one restoring it with
// mode 44 onto a second device, the other running out of room.
constexpr std::uint64_t kBytes = 4 << 20;

// At 1024 bytes a block, 70000 bytes fill 68 blocks and part of a 69th, so reading it back also
// tests the file's exact length.
const hfsplus::Content kData = hfsplus::Content::pattern(70000, 3);

class LoopCopies : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // A skip here also keeps the test body from running, so the bodies may use loop without a
        // check.
        if (!canUseLoopDevices(&why))
            GTEST_SKIP() << why;
        hfsplus::VolumeOptions o;
        o.size = kBytes;
        o.blockSize = 1024;
        o.name = "Loop";
        hfsplus::VolumeBuilder b(o);
        ASSERT_TRUE(b.valid());
        EXPECT_TRUE(b.addFile("/data.bin", kData, {}, &cnid));
        volume = dir / "volume.img";
        ASSERT_TRUE(b.writeImage(volume));
        loop = std::make_unique<LoopDevice>(volume, false);
        ASSERT_TRUE(loop->ok()) << loop->error();
    }

    // Members are destroyed in reverse order: loop goes before dir, the folder that holds its
    // backing file.
    ScratchDir dir;
    std::string volume;
    std::unique_ptr<LoopDevice> loop;
    std::uint32_t cnid = 0;
};

struct SameStorage {
    // Becomes part of the gtest name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // The source device, the mode and its file argument.
    std::function<std::vector<std::string>(const LoopCopies&)> arguments;
    const char* line;
};

// The public accessors are needed because the table's lambdas stand outside the class and cannot
// reach the fixture's protected members.
class Refused : public LoopCopies, public ::testing::WithParamInterface<SameStorage> {
public:
    const std::string& Volume() const { return volume; }
    const std::string& Node() const { return loop->node(); }
};

TEST_P(Refused, WritesNothing)
{
    std::vector<std::uint8_t> before = readFile(volume);
    std::string out = RunExtentor(GetParam().arguments(*this));
    EXPECT_NE(out.find(GetParam().line), std::string::npos) << out;
    // No progress line may appear: the refusal has to come before any copying starts.
    EXPECT_EQ(out.find("Progress,"), std::string::npos) << out;
    EXPECT_TRUE(readFile(volume) == before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        SameStorage{"CopyOfTheLoopDeviceOntoItsFile",
                    [](const LoopCopies& t) {
                        // The downcast holds because only the Refused test calls these functions,
                        // passing itself.
                        auto& r = static_cast<const Refused&>(t);
                        return std::vector<std::string>{r.Node(), "30", r.Volume()};
                    },
                    "lies on the device being read"},
        SameStorage{"CopyOfTheFileOntoItsLoopDevice",
                    [](const LoopCopies& t) {
                        auto& r = static_cast<const Refused&>(t);
                        return std::vector<std::string>{r.Volume(), "30", r.Node()};
                    },
                    "lies on the device being read"},
        SameStorage{"RestoreOfTheLoopDevicesOwnFile",
                    [](const LoopCopies& t) {
                        auto& r = static_cast<const Refused&>(t);
                        return std::vector<std::string>{r.Node(), "44", r.Volume()};
                    },
                    "lies on the device to be written"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopCopies, ImageOfALoopDeviceRestoresOntoAnother)
{
    std::string image = dir / "volume.image";
    std::string out = RunExtentor({loop->node(), "34", image});
    ASSERT_EQ(out.find("FATALDISKERROR"), std::string::npos) << out;
    std::string blank = dir / "blank.img";
    // As large as the source volume, so the restore has room for every block.
    writeFile(blank, std::vector<std::uint8_t>(kBytes, 0));
    LoopDevice other(blank, false);
    ASSERT_TRUE(other.ok()) << other.error();
    out = RunExtentor({other.node(), "44", image});
    EXPECT_EQ(out.find("Error,"), std::string::npos) << out;
    // Narrower than the check after imaging: other FATALDISKERROR lines pass here, but not in the
    // verify run below.
    EXPECT_EQ(out.find("FATALDISKERROR: Duplicate"), std::string::npos) << out;
    std::string verify = RunExtentor({other.node(), "11"});
    EXPECT_EQ(verify.find("FATALDISKERROR"), std::string::npos) << verify;
    RunResult icat = runProgram({"icat", "-f", "hfs", other.node(), std::to_string(cnid)}, 30);
    std::string want(kData.size(), '\0');
    kData.read(0, std::span<std::byte>(reinterpret_cast<std::byte*>(want.data()), want.size()));
    EXPECT_EQ(icat.output, want);
}

// An image that does not fit where it is written is not left behind half
// made: the write failure is told, and the file goes.
TEST_F(LoopCopies, ImageOntoAFullFileSystemFailsAndLeavesNothing)
{
    std::string small = dir / "small";
    ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
    RunResult mounted = runProgram({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", small}, 30);
    if (mounted.status != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs: " << mounted.errors;
    std::string image = small + "/volume.image";
    std::string out = RunExtentor({loop->node(), "34", image});
    struct stat st {};
    // Must come before umount, which would hide the file and make the check pass whatever was
    // left. The expectations wait until the mount is gone.
    bool left = ::stat(image.c_str(), &st) == 0;
    runProgram({"umount", small}, 30);
    EXPECT_NE(out.find("FATALDISKERROR: Duplicate Write Failed"), std::string::npos) << out;
    EXPECT_FALSE(left) << "the partial image is removed";
}

} // namespace
