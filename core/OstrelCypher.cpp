#include "core/OstrelCypher.h"

#include <cstdint>

#ifndef KORVANE_PREFS_FIXED_KEY
#error "KORVANE_PREFS_FIXED_KEY is set by core/CMakeLists.txt"
#endif

namespace {

// The key (FNV-1a) seeds a SplitMix64 stream; each data byte is combined with
// one stream byte and with the previous plain byte, so equal runs of data do
// not show as equal runs in the file.
std::uint64_t Seed(const QByteArray& key) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : key) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::uint64_t Next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

QByteArray Transform(const QByteArray& data, const QByteArray& key, bool encode) {
  QByteArray out(data.size(), '\0');
  std::uint64_t state = Seed(key);
  std::uint8_t previousPlain = 0x5A;
  for (qsizetype i = 0; i < data.size(); ++i) {
    const auto stream = static_cast<std::uint8_t>(Next(state) >> 56);
    const auto in = static_cast<std::uint8_t>(data[i]);
    std::uint8_t plain;
    std::uint8_t cipher;
    if (encode) {
      plain = in;
      cipher = static_cast<std::uint8_t>((plain ^ stream) + previousPlain);
    } else {
      cipher = in;
      plain = static_cast<std::uint8_t>(static_cast<std::uint8_t>(cipher - previousPlain) ^ stream);
    }
    out[i] = static_cast<char>(encode ? cipher : plain);
    previousPlain = plain;
  }
  return out;
}

}  // namespace

QByteArray OstrelCypherEncode(const QByteArray& data, const QByteArray& key) { return Transform(data, key, true); }

QByteArray OstrelCypherDecode(const QByteArray& data, const QByteArray& key) { return Transform(data, key, false); }

QByteArray OstrelCypherFixedKey() { return QByteArrayLiteral(KORVANE_PREFS_FIXED_KEY); }
