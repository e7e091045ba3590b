// Copies and restores that fail part way: the failure is told, and what was
// written cannot pass for the volume, since its volume header goes last.
#include "EngineFixture.h"
#include "device/FaultDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace korvane::extentor::test {
namespace {

class TempPath {
public:
    TempPath()
    {
        char path[] = "/tmp/extentor-fault-XXXXXX";
        int fd = ::mkstemp(path);
        if (fd >= 0)
            ::close(fd);
        ::unlink(path);
        mPath = path;
    }
    ~TempPath() { ::unlink(mPath.c_str()); }
    const char* c_str() const { return mPath.c_str(); }

private:
    std::string mPath;
};

bool HasVolumeHeader(const device::MemoryDevice& d)
{
    return Get16(d, 1024) == 0x482B;
}

TEST(ImageFaults, RestoreCutShortLeavesNoVolumeHeader)
{
    Engine source(ThreeGroups());
    Put32(*source.device, 1100 * 512, 0xA5C3E1F0); // file 16's block in the second group
    TempPath image;
    ASSERT_EQ(source.volume->WriteCompressedBitmap(image.c_str()), 0) << source.out.Output();
    ASSERT_EQ(source.volume->DuplicateToCompressed(), 0) << source.out.Output();

    auto memory = std::make_shared<device::MemoryDevice>(2 << 20);
    Put16(*memory, 1024, 0x482B); // an old volume's header
    device::FaultDevice target(memory);
    target.failAtOffset(device::FaultDevice::Op::Write, 2 * 1024 * 512); // the third group
    StringLineWriter out;
    HFSPlus restore(&target, 0, out);
    ASSERT_EQ(restore.ReadCompressedBitmap(image.c_str()), 0) << out.Output();
    EXPECT_EQ(restore.DuplicateFromCompressed(), -1);
    EXPECT_NE(out.Output().find("FATALDISKERROR: Duplicate Write Failed"), std::string::npos) << out.Output();
    EXPECT_FALSE(HasVolumeHeader(*memory));
    // The second group went before the failure; the first never did.
    EXPECT_EQ(Get32(*memory, 1100 * 512), 0xA5C3E1F0u);

    target.clear();
    StringLineWriter again;
    HFSPlus retry(&target, 0, again);
    ASSERT_EQ(retry.ReadCompressedBitmap(image.c_str()), 0);
    EXPECT_EQ(retry.DuplicateFromCompressed(), 0) << again.Output();
    EXPECT_TRUE(HasVolumeHeader(*memory));
    EXPECT_TRUE(std::equal(memory->bytes().begin(), memory->bytes().begin() + 2500 * 512, source.device->bytes().begin()));
}

TEST(ImageFaults, CopyWithAFailedReadLeavesNoVolumeHeader)
{
    TinyVolume v = ThreeGroups();
    auto memory = std::shared_ptr<device::MemoryDevice>(v.Build());
    device::FaultDevice faulty(memory);
    StringLineWriter out;
    HFSPlus volume(&faulty, 1, out);
    ASSERT_TRUE(volume.mHeaders.header.has_value());
    ASSERT_EQ(volume.GetExtents(), 0) << out.Output();
    TempPath copy;
    {
        std::ofstream blank(copy.c_str(), std::ios::binary);
        std::vector<char> bytes(2500 * 512, 0);
        bytes[1024] = 'H';
        bytes[1025] = '+';
        blank.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    faulty.failAtOffset(device::FaultDevice::Op::Read, 2048 * 512);
    EXPECT_EQ(volume.Duplicate(copy.c_str()), -1);
    EXPECT_NE(out.Output().find("FATALDISKERROR: Duplicate Read Failed"), std::string::npos) << out.Output();
    std::ifstream in(copy.c_str(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 1026u);
    EXPECT_EQ(bytes[1024], 0);
    EXPECT_EQ(bytes[1025], 0);
}

} // namespace
} // namespace korvane::extentor::test
