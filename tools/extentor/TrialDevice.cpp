#include "TrialDevice.h"

#include <algorithm>
#include <cstring>

namespace korvane::extentor {

namespace {

constexpr std::uint64_t kSector = 512;

} // namespace

Status TrialDevice::read(std::uint64_t offset, std::span<std::byte> out)
{
    if (!inside(offset, out.size()))
        return Status::failure("read past the end of " + name());
    if (Status s = mUnder.read(offset, out); !s)
        return s;
    std::uint64_t end = offset + out.size();
    for (auto it = mSectors.lower_bound(offset / kSector * kSector); it != mSectors.end() && it->first < end; ++it) {
        std::uint64_t from = std::max(offset, it->first);
        std::uint64_t to = std::min(end, it->first + kSector);
        std::memcpy(out.data() + (from - offset), it->second.data() + (from - it->first), to - from);
    }
    return Status::success();
}

Status TrialDevice::write(std::uint64_t offset, std::span<const std::byte> in)
{
    if (!inside(offset, in.size()))
        return Status::failure("write past the end of " + name());
    if (in.empty())
        return Status::success();
    std::uint64_t end = offset + in.size();
    for (std::uint64_t sector = offset / kSector * kSector; sector < end; sector += kSector) {
        auto [it, added] = mSectors.try_emplace(sector);
        if (added) {
            it->second.assign(kSector, std::byte(0));
            std::uint64_t length = std::min(kSector, size() - sector);
            if (Status s = mUnder.read(sector, std::span(it->second).first(length)); !s) {
                mSectors.erase(it);
                return s;
            }
        }
        std::uint64_t from = std::max(offset, sector);
        std::uint64_t to = std::min(end, sector + kSector);
        std::memcpy(it->second.data() + (from - sector), in.data() + (from - offset), to - from);
    }
    mLog.push_back({offset, std::vector<std::byte>(in.begin(), in.end())});
    return Status::success();
}

Status TrialDevice::flush()
{
    if (!mLog.empty() && !mLog.back().bytes.empty())
        mLog.push_back({0, {}});
    return Status::success();
}

Status TrialDevice::replay()
{
    for (const Step& step : mLog) {
        Status s = step.bytes.empty() ? mUnder.flush() : mUnder.write(step.offset, step.bytes);
        if (!s)
            return s;
    }
    Status s = mUnder.flush();
    mLog.clear();
    mSectors.clear();
    return s;
}

} // namespace korvane::extentor
