// A device that keeps every write in memory, over another device it only
// reads: reads see the writes made so far, the other device stays as it
// was. apply() then makes the same writes and flushes on it, in the order
// they were made, so a change can be carried out and judged in full before
// its first byte reaches the disk, and a kill or power cut during apply()
// leaves what the change's own write order leaves.
#pragma once

#include "Device.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace korvane::device {

class StagedDevice final : public Device {
public:
    explicit StagedDevice(Device& inner) : inner_(inner) {}

    std::uint64_t size() const override { return inner_.size(); }
    std::uint32_t blockSize() const override { return inner_.blockSize(); }
    bool writable() const override { return inner_.writable(); }
    std::string name() const override { return inner_.name(); }
    Status read(std::uint64_t offset, std::span<std::byte> out) override;
    Status write(std::uint64_t offset, std::span<const std::byte> in) override;
    Status flush() override;
    using Device::read;
    using Device::write;

    // True when nothing has been written.
    bool empty() const { return log_.empty(); }
    std::uint64_t bytesStaged() const { return staged_; }
    // Makes every staged write and flush on the inner device, in order; the
    // first failure stops it.
    [[nodiscard]] Status apply();

private:
    static constexpr std::uint64_t kPage = 4096;
    struct Step {
        bool flush = false;
        std::uint64_t offset = 0;
        std::vector<std::byte> bytes;
    };
    // The page's bytes as written so far, read from the inner device first.
    Status page(std::uint64_t index, std::vector<std::byte>** out);

    Device& inner_;
    std::unordered_map<std::uint64_t, std::vector<std::byte>> pages_;
    std::vector<Step> log_;
    std::uint64_t staged_ = 0;
};

} // namespace korvane::device
