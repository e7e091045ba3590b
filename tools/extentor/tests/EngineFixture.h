// Opens a volume object on a memory device and collects what it prints.
#pragma once

#include "HFSPlus.h"
#include "LineWriter.h"
#include "TinyVolume.h"

#include <memory>
#include <string>

namespace korvane::extentor::test {

struct Engine {
    std::unique_ptr<device::MemoryDevice> device;
    StringLineWriter out;
    std::unique_ptr<HFSPlus> volume;

    explicit Engine(std::unique_ptr<device::MemoryDevice> d) : device(std::move(d))
    {
        volume = std::make_unique<HFSPlus>(device.get(), 1, out);
    }
    explicit Engine(const TinyVolume& v) : Engine(v.Build()) {}

    std::string Take()
    {
        std::string text = out.Output();
        out.Clear();
        return text;
    }
};

} // namespace korvane::extentor::test
