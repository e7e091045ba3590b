// Builds a 1 GiB HFS Plus volume holding 100,000 small files (512 bytes to
// 8 KiB, in 100 folders) into an image file and prints how long planning
// and writing took and the write rate.
//   hfsplus_build_benchmark [image-path] [files] [volume-MiB]
// Without a path the image goes to the temporary folder and is removed.
#include "BenchmarkVolume.h"
#include "hfsplus/VolumeBuilder.h"

#include "device/Device.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace korvane::hfsplus;
using Clock = std::chrono::steady_clock;

namespace {

// Counts what goes through to the device.
class CountingDevice final : public korvane::device::Device {
public:
    explicit CountingDevice(korvane::device::Device& inner) : inner_(inner) {}
    std::uint64_t size() const override { return inner_.size(); }
    std::uint32_t blockSize() const override { return inner_.blockSize(); }
    bool writable() const override { return inner_.writable(); }
    std::string name() const override { return inner_.name(); }
    korvane::Status read(std::uint64_t offset, std::span<std::byte> out) override { return inner_.read(offset, out); }
    korvane::Status write(std::uint64_t offset, std::span<const std::byte> in) override
    {
        bytes += in.size();
        ++writes;
        return inner_.write(offset, in);
    }
    korvane::Status flush() override { return inner_.flush(); }
    using Device::read;
    using Device::write;

    std::uint64_t bytes = 0;
    std::uint64_t writes = 0;

private:
    korvane::device::Device& inner_;
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

} // namespace

int main(int argc, char** argv)
{
    const bool keep = argc > 1;
    const std::string image = keep ? argv[1]
                                   : (std::filesystem::temp_directory_path() /
                                      ("korvane-bench-" + std::to_string(::getpid()) + ".img")).string();
    const long files = argc > 2 ? std::atol(argv[2]) : 100000;
    const long mib = argc > 3 ? std::atol(argv[3]) : 1024;

    const VolumeOptions o = benchmark::volumeOptions(mib);
    const auto t0 = Clock::now();
    VolumeBuilder b(o);
    if (!b.valid()) {
        std::fprintf(stderr, "%s\n", b.valid().message().c_str());
        return 1;
    }
    std::uint64_t data = 0;
    if (korvane::Status s = benchmark::addFiles(b, files, &data); !s) {
        std::fprintf(stderr, "%s\n", s.message().c_str());
        return 1;
    }
    const auto t1 = Clock::now();

    // A fresh sparse image, then the volume through a counting device.
    {
        FILE* f = std::fopen(image.c_str(), "wb");
        if (!f || ::ftruncate(fileno(f), static_cast<off_t>(o.size)) != 0) {
            std::fprintf(stderr, "cannot create %s\n", image.c_str());
            return 1;
        }
        std::fclose(f);
    }
    korvane::Status opened;
    auto file = korvane::device::FileDevice::open(image, korvane::device::Access::ReadWrite, &opened);
    if (!file) {
        std::fprintf(stderr, "%s\n", opened.message().c_str());
        return 1;
    }
    CountingDevice counting(*file);
    const auto t2 = Clock::now();
    if (korvane::Status s = b.write(counting); !s) {
        std::fprintf(stderr, "%s\n", s.message().c_str());
        return 1;
    }
    const auto t3 = Clock::now();
    if (!keep)
        std::filesystem::remove(image);

    const double add = seconds(t0, t1), write = seconds(t2, t3), total = add + write;
    std::printf("volume: %ld MiB, 4096-byte blocks, journaled\n", mib);
    std::printf("files: %ld in 100 folders, %.1f MiB of data\n", files, data / 1048576.0);
    std::printf("adding files (allocation, catalog entries): %.3f s\n", add);
    std::printf("building B-trees and writing: %.3f s, %llu writes, %.1f MiB written\n", write,
                static_cast<unsigned long long>(counting.writes), counting.bytes / 1048576.0);
    std::printf("write rate: %.1f MiB/s\n", counting.bytes / 1048576.0 / write);
    std::printf("total: %.3f s (%.0f files/s)\n", total, files / total);
    return 0;
}
