// The engine run in this process on an image file, through a fault device
// that a test may arm (kills, power cuts), and the verdict of its verify mode.
#pragma once

#include "Extentor.h"
#include "LineWriter.h"
#include "device/FaultDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane::extentor::test {

using device::FaultDevice;

struct RunResult {
    std::string output;
    std::uint64_t writes = 0, flushes = 0;
};

// An image file whose flushes stop at the page cache: every later read of
// the image sees what was written whether or not it reached the disk, so a
// flush there only costs time (the fault device still counts and cuts at
// each one).
class ImageInPageCache final : public device::Device {
public:
    explicit ImageInPageCache(std::shared_ptr<device::Device> file) : mFile(std::move(file)) {}
    std::uint64_t size() const override { return mFile->size(); }
    std::uint32_t blockSize() const override { return mFile->blockSize(); }
    bool writable() const override { return mFile->writable(); }
    std::string name() const override { return mFile->name(); }
    Status read(std::uint64_t offset, std::span<std::byte> out) override { return mFile->read(offset, out); }
    Status write(std::uint64_t offset, std::span<const std::byte> in) override { return mFile->write(offset, in); }
    Status flush() override { return Status::success(); }

private:
    std::shared_ptr<device::Device> mFile;
};

// Runs run on the image through a fault device that arm sets up, and gives
// the lines and the device's write and flush counts.
inline RunResult RunThroughFaultDevice(const std::string& image, const std::function<void(FaultDevice&)>& arm,
                                       const std::function<void(FaultDevice&, StringLineWriter&)>& run)
{
    Status status;
    std::shared_ptr<device::Device> file = device::FileDevice::open(image, device::Access::ReadWrite, &status);
    EXPECT_TRUE(file) << status.message();
    RunResult r;
    if (!file)
        return r;
    FaultDevice faulty(std::make_shared<ImageInPageCache>(std::move(file)));
    if (arm)
        arm(faulty);
    StringLineWriter out;
    run(faulty, out);
    r.output = out.Output();
    r.writes = faulty.writes();
    r.flushes = faulty.flushes();
    return r;
}

// One mode of the engine on the image, through a fault device that arm sets up.
inline RunResult RunOn(const std::string& image, long long mode, const std::vector<std::string>& arguments,
                       const std::function<void(FaultDevice&)>& arm = {})
{
    return RunThroughFaultDevice(image, arm, [&](FaultDevice& faulty, StringLineWriter& out) {
        std::FILE* input = std::fopen("/dev/null", "r");
        RunExtentorOn(faulty, mode, arguments, out, input);
        if (input)
            std::fclose(input);
    });
}

inline bool Clean(const std::string& verify)
{
    return verify.find("FATALDISKERROR") == std::string::npos && verify.find("DATA,AnalyseBitmap,") != std::string::npos;
}

} // namespace korvane::extentor::test
