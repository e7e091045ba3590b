// A GUID as the GUID partition table stores it: 16 bytes, the first three
// groups little-endian, the last two in byte order. The text form is the usual
// 8-4-4-4-12 hexadecimal, written in upper case.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::partmap {

class Guid {
public:
    Guid() = default;

    static Guid fromBytes(std::span<const std::byte> sixteen);
    // Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", either case.
    static std::optional<Guid> parse(std::string_view text);
    // A random (version 4) GUID from the system's random source.
    static Guid random();

    void store(std::span<std::byte> sixteen) const;
    std::string toString() const;
    bool isZero() const;

    bool operator==(const Guid&) const = default;

private:
    std::array<std::byte, 16> bytes_ {};
};

} // namespace korvane::partmap
