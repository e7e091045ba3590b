// hfsbuild: builds an HFS Plus volume from a manifest and prints what it
// made (see Manifest.h).
//   hfsbuild [--all] MANIFEST TARGET
// MANIFEST is a file or "-" for standard input. TARGET is an image file,
// made anew at the manifest's size, or an existing block device.
#include "Manifest.h"

#include "device/Device.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    bool all = false;
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "--all") {
        all = true;
        first = 2;
    }
    if (argc - first != 2) {
        std::fprintf(stderr, "usage: hfsbuild [--all] MANIFEST TARGET\n");
        return 2;
    }
    const std::string manifestPath = argv[first], target = argv[first + 1];
    std::stringstream text;
    if (manifestPath == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream in(manifestPath);
        if (!in) {
            std::fprintf(stderr, "hfsbuild: cannot read %s\n", manifestPath.c_str());
            return 1;
        }
        text << in.rdbuf();
    }
    korvane::testing::Manifest manifest;
    if (korvane::Status s = korvane::testing::Manifest::parse(text.str(), &manifest); !s) {
        std::fprintf(stderr, "hfsbuild: %s: %s\n", manifestPath.c_str(), s.message().c_str());
        return 1;
    }
    korvane::hfsplus::VolumeBuilder builder(manifest.options());
    if (korvane::Status s = manifest.apply(builder); !s) {
        std::fprintf(stderr, "hfsbuild: %s: %s\n", manifestPath.c_str(), s.message().c_str());
        return 1;
    }
    struct stat st {};
    korvane::Status written;
    if (::stat(target.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        korvane::Status open;
        auto dev = korvane::device::FileDevice::open(target, korvane::device::Access::ReadWrite, &open);
        written = dev ? builder.write(*dev) : open;
    } else {
        written = builder.writeImage(target);
    }
    if (!written) {
        std::fprintf(stderr, "hfsbuild: %s: %s\n", target.c_str(), written.message().c_str());
        return 1;
    }
    std::fputs(korvane::testing::report(builder, all).c_str(), stdout);
    return 0;
}
