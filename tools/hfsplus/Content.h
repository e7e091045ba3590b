// What a fork holds: bytes in memory, or a pseudo-random stream made from a
// seed that can be read at any offset without being held in memory (for big
// fixtures and benchmarks). The same size and seed always give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace korvane::hfsplus {

class Content {
public:
    Content() = default;
    static Content bytes(std::vector<std::byte> data);
    static Content text(std::string_view text);
    static Content pattern(std::uint64_t size, std::uint64_t seed);

    std::uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Copies bytes [offset, offset + out.size()) of the content; bytes past
    // the end read as zero.
    void read(std::uint64_t offset, std::span<std::byte> out) const;

    // The 64-bit mixing function behind pattern contents; the builder uses
    // it too, for every value it derives from a seed.
    static std::uint64_t mix(std::uint64_t x);

private:
    std::shared_ptr<const std::vector<std::byte>> data_;
    std::uint64_t size_ = 0;
    std::uint64_t seed_ = 0;
};

} // namespace korvane::hfsplus
