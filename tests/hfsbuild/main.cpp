// hfsbuild: builds an HFS Plus volume from a manifest and prints what it
// made (see Manifest.h), or prints the same report for a volume as it is.
//   hfsbuild [--all] MANIFEST TARGET
//   hfsbuild --list [--all] VOLUME
// MANIFEST is a file or "-" for standard input. TARGET is an image file,
// made anew at the manifest's size, or an existing block device. VOLUME is
// an image file or device holding a volume (wrapped or not).
#include "Manifest.h"
#include "VolumeLister.h"

#include "device/Device.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    bool all = false, list = false;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string a = argv[first];
        if (a == "--all")
            all = true;
        else if (a == "--list")
            list = true;
        else
            break;
    }
    if (list) {
        if (argc - first != 1) {
            std::fprintf(stderr, "usage: hfsbuild --list [--all] VOLUME\n");
            return 2;
        }
        korvane::Status opened;
        auto dev = korvane::device::FileDevice::open(argv[first], korvane::device::Access::ReadOnly, &opened);
        std::string report;
        korvane::Status listed = dev ? korvane::testing::listVolume(*dev, all, &report) : opened;
        if (!listed) {
            std::fprintf(stderr, "hfsbuild: %s: %s\n", argv[first], listed.message().c_str());
            return 1;
        }
        std::fwrite(report.data(), 1, report.size(), stdout);
        return 0;
    }
    if (argc - first != 2) {
        std::fprintf(stderr, "usage: hfsbuild [--all] MANIFEST TARGET\n       hfsbuild --list [--all] VOLUME\n");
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
    const std::string out = korvane::testing::report(builder, all);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
