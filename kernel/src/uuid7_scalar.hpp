// The UUIDv7 entropy decoder and store, byte by byte: the readable definition that the vector path
// must agree with.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "corvalen_kernel/uuid.hpp"

namespace corvalen_kernel::uuid7_impl {

inline constexpr std::size_t rand_hex_size = 20;

// Unlike UUID text, entropy has one spelling only: upper-case letters are refused. The table
// gives each byte's digit value, or 0x10 for a byte that is not a lower-case hex digit, so the
// decoder needs no branch per digit.
inline constexpr std::array<std::uint8_t, 256> lower_hex_values = [] {
  std::array<std::uint8_t, 256> values{};
  for (auto& value : values) value = 0x10;
  for (int digit = 0; digit < 10; ++digit) values['0' + digit] = static_cast<std::uint8_t>(digit);
  for (int letter = 0; letter < 6; ++letter) {
    values['a' + letter] = static_cast<std::uint8_t>(10 + letter);
  }
  return values;
}();

// e0 to e9 as one 80-bit number: e0 to e7 in `high`, most significant first, e8 and e9 in `low`.
// Kept in registers: bytes stored one by one and read back as wider words stall the pipeline.
struct EntropyWords {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
};

namespace scalar {

inline std::optional<EntropyWords> decode_entropy(std::string_view rand_hex) noexcept {
  if (rand_hex.size() != rand_hex_size) return std::nullopt;
  EntropyWords words;
  unsigned refused = 0;
  for (std::size_t k = 0; k < 10; ++k) {
    const unsigned high = lower_hex_values[static_cast<unsigned char>(rand_hex[2 * k])];
    const unsigned low = lower_hex_values[static_cast<unsigned char>(rand_hex[2 * k + 1])];
    refused |= high | low;
    std::uint64_t& word = k < 8 ? words.high : words.low;
    word = word << 8 | (high << 4 | low);
  }
  if ((refused & 0x10) != 0) return std::nullopt;
  return words;
}

// The two big-endian halves of the value, stored in order.
inline void store(Uuid& uuid, std::uint64_t first, std::uint64_t second) noexcept {
  const std::uint64_t halves[2] = {first, second};
  std::memcpy(uuid.bytes.data(), halves, sizeof halves);
}

}  // namespace scalar
}  // namespace corvalen_kernel::uuid7_impl
