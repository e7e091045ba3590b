// Fuzzes writing an image back: a valid image of a small volume with byte
// changes (or a raw input) is read, checked and restored onto a device in
// memory. Whatever the input, the restore either refuses it or writes only
// inside the device.
#include "HFSPlus.h"
#include "LineWriter.h"
#include "TinyVolume.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace korvane;
using namespace korvane::extentor;
using namespace korvane::extentor::test;

namespace {

std::vector<std::uint8_t> BaseImage()
{
    auto device = ThreeGroups().Build();
    StringLineWriter out;
    HFSPlus volume(device.get(), 1, out);
    char path[] = "/tmp/extentor-image-fuzz-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd >= 0)
        ::close(fd);
    ::unlink(path);
    std::vector<std::uint8_t> bytes;
    if (volume.WriteCompressedBitmap(path) == 0 && volume.DuplicateToCompressed() == 0) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ::unlink(path);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<std::uint8_t> base = BaseImage();
    if (base.empty())
        std::abort(); // the valid image that the changes start from could not be made
    if (size < 1)
        return 0;
    std::vector<std::uint8_t> image;
    if (data[0] % 2 == 0) {
        image = base;
        // Each change: a 24-bit offset and the byte to store there; a zero
        // offset high byte of 0xFF cuts the image short instead.
        for (std::size_t i = 1; i + 4 <= size; i += 4) {
            std::size_t offset = std::size_t(data[i]) << 16 | std::size_t(data[i + 1]) << 8 | data[i + 2];
            if (data[i] == 0xFF)
                image.resize(std::min(image.size(), offset & 0xFFFF));
            else if (offset < image.size())
                image[offset] = data[i + 3];
        }
    } else {
        image.assign(data + 1, data + size);
    }
    int fd = ::memfd_create("image", 0);
    if (fd < 0)
        return 0;
    if (!image.empty() && ::write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size())) {
        ::close(fd);
        return 0;
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto device = std::make_unique<device::MemoryDevice>(2 << 20);
    StringLineWriter out;
    HFSPlus volume(device.get(), 1, out);
    if (volume.ReadCompressedBitmap(path.c_str()) == 0)
        volume.DuplicateFromCompressed();
    ::close(fd);
    return 0;
}
