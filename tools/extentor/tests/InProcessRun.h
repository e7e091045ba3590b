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
    FaultDevice faulty(file);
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
