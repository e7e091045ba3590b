// Reads into several buffers at once: the bytes of one read of their total
// length, spread over them in order, through a file (one call for up to a
// thousand buffers, more in several), a range of it and memory.
#include "device/Device.h"
#include "device/FaultDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace korvane::device {
namespace {

constexpr std::size_t kBytes = 64 * 1024;

std::byte At(std::uint64_t offset)
{
    return static_cast<std::byte>((offset * 7 + offset / 251) & 0xFF);
}

class ImageFile {
public:
    ImageFile()
    {
        char name[] = "/tmp/korvane-readinto-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        path_ = name;
        std::vector<std::byte> bytes(kBytes);
        for (std::size_t i = 0; i < kBytes; ++i)
            bytes[i] = At(i);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(kBytes));
        ::close(fd);
    }
    ~ImageFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// sizes of the buffers (some empty), all read from offset on.
void ExpectRead(Device& device, std::uint64_t offset, std::uint64_t base, const std::vector<std::size_t>& sizes,
                const std::string& what)
{
    std::vector<std::vector<std::byte>> storage;
    std::vector<std::span<std::byte>> buffers;
    for (std::size_t size : sizes)
        storage.emplace_back(size, std::byte{0xEE});
    for (auto& s : storage)
        buffers.emplace_back(s.data(), s.size());
    Status status = device.readInto(offset, buffers);
    ASSERT_TRUE(status) << what << ": " << status.message();
    std::uint64_t at = base + offset;
    for (std::size_t k = 0; k < storage.size(); ++k) {
        for (std::size_t i = 0; i < storage[k].size(); ++i, ++at)
            ASSERT_EQ(storage[k][i], At(at)) << what << ": buffer " << k << " byte " << i;
    }
}

TEST(ReadInto, SpreadsOneReadOverTheBuffersInOrder)
{
    ImageFile image;
    Status status;
    std::shared_ptr<Device> file = FileDevice::open(image.path(), Access::ReadOnly, &status);
    ASSERT_TRUE(file) << status.message();
    auto memory = std::make_shared<MemoryDevice>(kBytes);
    for (std::size_t i = 0; i < kBytes; ++i)
        memory->bytes()[i] = At(i);
    RangeDevice range(file, 4096, kBytes - 8192, "range");
    FaultDevice faulty(memory);

    const std::vector<std::size_t> few = {512, 0, 3, 4096, 1, 8191};
    std::vector<std::size_t> many(2500, 7); // more buffers than one call takes
    many[1023] = 0;
    many[1024] = 5000;
    for (auto [device, base, name] : {std::tuple<Device*, std::uint64_t, const char*>{file.get(), 0, "file"},
                                      {&range, 4096, "range"}, {memory.get(), 0, "memory"}, {&faulty, 0, "fault"}}) {
        ExpectRead(*device, 100, base, few, std::string(name) + ", a few");
        ExpectRead(*device, 33, base, many, std::string(name) + ", many");
        ExpectRead(*device, 0, base, {}, std::string(name) + ", none");
    }
}

TEST(ReadInto, PastTheEndOrAFailedReadFails)
{
    ImageFile image;
    Status status;
    std::shared_ptr<Device> file = FileDevice::open(image.path(), Access::ReadOnly, &status);
    ASSERT_TRUE(file) << status.message();
    RangeDevice range(file, 4096, 8192, "range");
    std::vector<std::byte> a(4096), b(4097);
    std::vector<std::span<std::byte>> buffers = {std::span<std::byte>(a), std::span<std::byte>(b)};
    EXPECT_FALSE(file->readInto(kBytes - 8192, buffers));
    EXPECT_TRUE(file->readInto(kBytes - 8193, buffers));
    EXPECT_FALSE(range.readInto(0, buffers));
    EXPECT_TRUE(range.readInto(0, std::span(buffers).first(1)));

    FaultDevice faulty(file);
    faulty.failInRange(FaultDevice::Op::Read, 6000, 1);
    EXPECT_FALSE(faulty.readInto(0, buffers));
    EXPECT_TRUE(faulty.readInto(6001, buffers));
}

} // namespace
} // namespace korvane::device
