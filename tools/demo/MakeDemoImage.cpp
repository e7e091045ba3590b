// Makes the demo disk images: a GUID-map disk whose HFS+ volume holds
// folders and files, some of them fragmented and some near the volume's end
// (so that shrinking it defragments it first), with free space after the
// volume; and an Apple-map disk beside it.
//
//   make_demo_image <folder>   writes <folder>/korvane-demo-gpt.img and
//                              <folder>/korvane-demo-apple.img

#include "device/Device.h"
#include "hfsplus/VolumeBuilder.h"
#include "partmap/AppleMap.h"
#include "partmap/GptTable.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using korvane::Status;
using namespace korvane;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint32_t kBlock = 512;

Status makeFile(const std::string& path, std::uint64_t bytes)
{
    std::error_code error;
    std::filesystem::remove(path, error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return Status::failure("cannot create " + path);
    out.close();
    std::filesystem::resize_file(path, bytes, error);
    if (error)
        return Status::failure("cannot size " + path + ": " + error.message());
    return Status::success();
}

// Files near the end of the volume, some of them fragmented, so that
// shrinking the volume to its smallest size moves them first (the resize
// runs the defragment window) and moving them takes more than one kind of
// move. From 1200 blocks before the end, about 960 blocks in all.
Status fillNearTheEnd(hfsplus::VolumeBuilder& builder, std::uint32_t totalBlocks, std::uint64_t& seed)
{
    if (totalBlocks < 4096)
        return Status::success();
    if (Status s = builder.moveAllocationTo(totalBlocks - 1200); !s)
        return s;
    hfsplus::FileOptions inEight;
    inEight.data.placement = hfsplus::Placement::Fragmented;
    inEight.data.fragments = 8;
    inEight.data.gapBlocks = 4;
    hfsplus::FileOptions inFour = inEight;
    inFour.data.fragments = 4;
    inFour.data.gapBlocks = 2;
    const struct {
        const char* path;
        std::uint64_t bytes;
        const hfsplus::FileOptions* options;
    } files[] = {
        {"/Projects/Film/Rough Cut.mov", 2 * kMiB, &inEight},
        {"/Projects/Film/Notes.txt", 0, nullptr},
        {"/Projects/Scan.tiff", kMiB, nullptr},
        {"/Projects/Sketch.psd", 600 * 1024, &inFour},
    };
    for (const auto& f : files) {
        const hfsplus::Content content = f.bytes == 0
            ? hfsplus::Content::text(std::string("Korvane demo file: ") + f.path + "\n")
            : hfsplus::Content::pattern(f.bytes, seed++);
        if (Status s = builder.addFile(f.path, content, f.options ? *f.options : hfsplus::FileOptions {}); !s)
            return s;
    }
    return Status::success();
}

// The demo volume's folders and files: some contiguous, some fragmented
// across the volume, a few small text files; on a volume with a name of its
// own ("Demo HD"), files near its end too.
Status fillVolume(hfsplus::VolumeBuilder& builder, std::uint64_t seed, bool nearTheEnd)
{
    hfsplus::FileOptions fragmented;
    fragmented.data.placement = hfsplus::Placement::Fragmented;
    fragmented.data.fragments = 12;
    fragmented.data.gapBlocks = 3;
    const struct {
        const char* path;
        std::uint64_t bytes;
        bool fragments;
    } files[] = {
        {"/Documents/Read Me.txt", 0, false},
        {"/Documents/Letters/2026-03 Landlord.txt", 0, false},
        {"/Documents/Reports/Quarterly.pdf", 900 * 1024, true},
        {"/Pictures/Holiday/beach.jpg", 1500 * 1024, true},
        {"/Pictures/Holiday/harbour.jpg", 700 * 1024, false},
        {"/Pictures/cat.png", 300 * 1024, true},
        {"/Music/Demo Song.aiff", 2 * kMiB, true},
        {"/Applications/Tool.app/Contents/Info.plist", 0, false},
        {"/Applications/Tool.app/Contents/MacOS/Tool", 600 * 1024, false},
        {"/Archive.zip", 3 * kMiB, true},
    };
    for (const auto& f : files) {
        const hfsplus::Content content = f.bytes == 0
            ? hfsplus::Content::text(std::string("Korvane demo file: ") + f.path + "\n")
            : hfsplus::Content::pattern(f.bytes, seed++);
        Status s = builder.addFile(f.path, content, f.fragments ? fragmented : hfsplus::FileOptions {});
        if (!s)
            return s;
    }
    if (Status s = builder.addFolder("/Empty Folder"); !s)
        return s;
    const auto totalBlocks = static_cast<std::uint32_t>(builder.options().size / builder.options().blockSize);
    return nearTheEnd ? fillNearTheEnd(builder, totalBlocks, seed) : Status::success();
}

Status writeVolume(device::Device& disk, std::uint64_t startBlock, std::uint64_t blocks, const std::string& name,
                   std::uint64_t seed, bool nearTheEnd)
{
    auto parent = std::shared_ptr<device::Device>(&disk, [](device::Device*) {});
    device::RangeDevice range(parent, startBlock * kBlock, blocks * kBlock, name);
    hfsplus::VolumeOptions options;
    options.size = blocks * kBlock;
    options.blockSize = 4096;
    options.name = name;
    options.journaled = true;
    options.seed = seed;
    hfsplus::VolumeBuilder builder(options);
    if (!builder.valid())
        return builder.valid();
    if (Status s = fillVolume(builder, seed, nearTheEnd); !s)
        return s;
    return builder.write(range);
}

// One disk image of the given map scheme holding one HFS+ volume of
// volumeBytes from startBlock, with free space after it.
Status makeDisk(const std::string& path, bool gpt, std::uint64_t bytes, std::uint64_t startBlock,
                std::uint64_t volumeBytes, const std::string& name, std::uint64_t seed, bool nearTheEnd)
{
    if (Status s = makeFile(path, bytes); !s)
        return s;
    Status why;
    auto disk = device::FileDevice::open(path, device::Access::ReadWrite, &why, kBlock);
    if (!disk)
        return why;
    std::unique_ptr<partmap::EditableMap> map;
    if (gpt)
        map = partmap::GptTable::empty(kBlock, bytes / kBlock, &why);
    else
        map = partmap::AppleMap::empty(kBlock, bytes / kBlock, &why);
    if (!map)
        return why;
    const std::uint64_t blocks = volumeBytes / kBlock;
    if (Status s = map->create(startBlock, blocks, name, gpt ? "hfs" : "Apple_HFS"); !s)
        return s;
    if (Status s = map->write(*disk); !s)
        return s;
    if (Status s = writeVolume(*disk, startBlock, blocks, name, seed, nearTheEnd); !s)
        return s;
    return disk->flush();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_image <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string gpt = folder + "/korvane-demo-gpt.img";
    const std::string apple = folder + "/korvane-demo-apple.img";
    for (const auto& [path, status] :
         {std::pair {gpt, makeDisk(gpt, true, 64 * kMiB, 2048, 40 * kMiB, "Demo HD", 11, true)},
          std::pair {apple, makeDisk(apple, false, 48 * kMiB, 64, 24 * kMiB, "Classic", 23, false)}}) {
        if (!status) {
            std::fprintf(stderr, "make_demo_image: %s: %s\n", path.c_str(), status.message().c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
