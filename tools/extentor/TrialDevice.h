// A device that keeps every write in memory over the device beneath it: a
// repair runs on it first, its result is checked as the volume it would
// leave, and only then are its writes made on the real device, in the same
// order and with the same flushes, or dropped without a trace.
#pragma once

#include "device/Device.h"

#include <cstdint>
#include <map>
#include <vector>

namespace korvane::extentor {

class TrialDevice final : public device::Device {
public:
    explicit TrialDevice(device::Device& under) : mUnder(under) {}

    std::uint64_t size() const override { return mUnder.size(); }
    std::uint32_t blockSize() const override { return mUnder.blockSize(); }
    bool writable() const override { return mUnder.writable(); }
    std::string name() const override { return mUnder.name(); }
    Status read(std::uint64_t offset, std::span<std::byte> out) override;
    Status write(std::uint64_t offset, std::span<const std::byte> in) override;
    Status flush() override;

    bool changed() const { return !mLog.empty(); }
    // Makes the kept writes and flushes on the device beneath, in order:
    // success, or the first failure (the writes before it made).
    [[nodiscard]] Status replay();

private:
    struct Step {
        std::uint64_t offset;
        std::vector<std::byte> bytes; // none: a flush
    };
    device::Device& mUnder;
    std::vector<Step> mLog;
    // The latest bytes of every 512-byte sector written.
    std::map<std::uint64_t, std::vector<std::byte>> mSectors;
};

} // namespace korvane::extentor
