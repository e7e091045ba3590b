/*
 * Keeps writes in memory until they are applied. They are held twice: as whole pages laid over the
 * inner device, which reads consult, and as an ordered log of writes and flushes, which is what
 * gets replayed. Until then the inner device is only read, and a reader here sees its own staged
 * writes.
 */
#include "StagedDevice.h"

#include <algorithm>
#include <cstring>

namespace korvane::device {

Status StagedDevice::page(std::uint64_t index, std::vector<std::byte>** out)
{
    auto it = pages_.find(index);
    if (it == pages_.end()) {
        const std::uint64_t start = index * kPage;
        // The last page may be short: if kPage were 4096, a device of 10000 bytes would have 1808
        // bytes in page 2. The index must lie inside the device or the subtraction wraps; write
        // checks its bounds before it asks for a page.
        std::vector<std::byte> bytes(static_cast<std::size_t>(std::min(kPage, size() - start)));
        if (Status s = inner_.read(start, bytes); !s)
            return s;
        it = pages_.emplace(index, std::move(bytes)).first;
    }
    *out = &it->second;
    return Status::success();
}

Status StagedDevice::read(std::uint64_t offset, std::span<std::byte> out)
{
    if (!inside(offset, out.size()))
        return Status::failure("access outside " + name() + ": " + std::to_string(out.size()) + " bytes at " +
                               std::to_string(offset));
    // Runs of pages nobody wrote are read from the inner device in one go.
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        const std::uint64_t index = at / kPage;
        const std::size_t inPage = static_cast<std::size_t>(std::min<std::uint64_t>(kPage - at % kPage, out.size() - done));
        const auto it = pages_.find(index);
        if (it != pages_.end()) {
            std::memcpy(out.data() + done, it->second.data() + at % kPage, inPage);
            done += inPage;
            continue;
        }
        std::size_t run = inPage;
        // After the first piece the position is on a page boundary, so the run grows by whole
        // pages until it meets a staged one or the end of the request.
        while (done + run < out.size() && !pages_.count((at + run) / kPage))
            run += static_cast<std::size_t>(std::min<std::uint64_t>(kPage, out.size() - done - run));
        if (Status s = inner_.read(at, out.subspan(done, run)); !s)
            return s;
        done += run;
    }
    return Status::success();
}

Status StagedDevice::write(std::uint64_t offset, std::span<const std::byte> in)
{
    if (!writable())
        return Status::failure(name() + " is open for reading only");
    if (!inside(offset, in.size()))
        return Status::failure("access outside " + name() + ": " + std::to_string(in.size()) + " bytes at " +
                               std::to_string(offset));
    for (std::size_t done = 0; done < in.size();) {
        const std::uint64_t at = offset + done;
        std::vector<std::byte>* bytes = nullptr;
        // A write may cover only part of a page, so the rest is first filled from the inner
        // device.
        if (Status s = page(at / kPage, &bytes); !s)
            return s;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPage - at % kPage, in.size() - done));
        std::memcpy(bytes->data() + at % kPage, in.data() + done, n);
        done += n;
    }
    // The log keeps its own copy with the caller's offset and length, so a later write over the
    // same bytes stays a separate step.
    log_.push_back({false, offset, std::vector<std::byte>(in.begin(), in.end())});
    staged_ += in.size();
    return Status::success();
}

Status StagedDevice::flush()
{
    // Flushes in a row become one step, since nothing was written between them.
    if (log_.empty() || !log_.back().flush)
        log_.push_back({true, 0, {}});
    return Status::success();
}

Status StagedDevice::apply()
{
    // Order matters: a flush must come after the writes that preceded it. A failing step ends the
    // replay with the earlier steps already on the inner device.
    for (const Step& step : log_) {
        Status s = step.flush ? inner_.flush() : inner_.write(step.offset, step.bytes);
        if (!s)
            return s;
    }
    // Writes after the last logged flush still get one; an empty log leaves the inner device
    // untouched.
    if (!log_.empty() && !log_.back().flush)
        return inner_.flush();
    return Status::success();
}

} // namespace korvane::device
