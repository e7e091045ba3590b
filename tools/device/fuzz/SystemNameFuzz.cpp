// Any text either fails to parse or names a disk whose written forms parse
// back to the same name.
#include "device/SystemName.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto name = korvane::device::SystemName::parse(text);
    if (!name)
        return 0;
    for (const std::string& form : {name->text(), name->path()}) {
        auto again = korvane::device::SystemName::parse(form);
        if (!again || !(*again == *name))
            std::abort();
    }
    return 0;
}
