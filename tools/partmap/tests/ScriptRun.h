// Runs a map tool's command script against a memory device, as the tool's
// main would, and hands back the output lines and the exit status.
#pragma once

#include "partmap/MapTool.h"

#include "device/Device.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::partmap::scripted {

// The size of the memory devices the scripts run on: 32768 blocks of 512
// bytes, 8192 of 4096.
inline std::uint64_t deviceBytes(std::uint32_t blockSize)
{
    return blockSize == 512 ? 16u << 20 : 32u << 20;
}

struct ScriptResult {
    std::vector<std::string> lines;
    int status = -1;
    int kernelCalls = 0;
    std::vector<KernelPartition> kernel;

    bool has(const std::string& line) const
    {
        for (const auto& l : lines)
            if (l == line)
                return true;
        return false;
    }
    bool anyStartsWith(const std::string& prefix) const
    {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    // A line that begins with prefix and holds part.
    bool hasLineWith(const std::string& prefix, const std::string& part) const
    {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0 && l.find(part) != std::string::npos)
                return true;
        return false;
    }
    // The rows of rows ("row|row|..."), each listed whole in the last listing;
    // the first that is not, or "".
    std::string missingRow(const std::string& rows) const
    {
        const std::vector<std::string> listed = lastListing();
        std::stringstream want(rows);
        for (std::string row; std::getline(want, row, '|');)
            if (std::find(listed.begin(), listed.end(), row) == listed.end())
                return row;
        return "";
    }
    // The entry lines of the last listing, without their prefix.
    std::vector<std::string> lastListing() const
    {
        std::vector<std::string> rows;
        bool inside = false;
        for (const auto& l : lines) {
            if (l == "Mapsmith,Partition,Start") {
                rows.clear();
                inside = true;
            } else if (l == "Mapsmith,Partition,Finished") {
                inside = false;
            } else if (inside && l.rfind("Mapsmith,Partition,", 0) == 0) {
                rows.push_back(l.substr(19));
            }
        }
        return rows;
    }
};

inline ScriptResult runScript(std::shared_ptr<device::Device> dev, Scheme scheme, const std::string& script)
{
    ScriptResult r;
    MapToolHooks hooks;
    hooks.open = [dev](const std::string&, Status* why) -> std::unique_ptr<device::Device> {
        if (why)
            *why = Status::success();
        return std::make_unique<device::RangeDevice>(dev, 0, dev->size(), dev->name());
    };
    hooks.tellKernel = [&r](device::Device&, const std::vector<KernelPartition>& parts) {
        ++r.kernelCalls;
        r.kernel = parts;
        return Status::success();
    };
    std::istringstream in(script);
    std::ostringstream out;
    r.status = runMapTool(scheme, {"/dev/rdisk9"}, in, out, hooks);
    std::istringstream split(out.str());
    for (std::string line; std::getline(split, line);)
        r.lines.push_back(line);
    return r;
}

} // namespace korvane::partmap::scripted
