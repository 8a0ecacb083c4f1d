// What every UUIDv7 minting path shares: the entropy's one spelling, the layout of the value and
// the timestamp rule. Each path brings its own entropy decoder and store.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "corvalen_kernel/uuid7.hpp"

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

constexpr std::uint64_t to_big_endian(std::uint64_t word) noexcept {
  if constexpr (std::endian::native == std::endian::little) return std::byteswap(word);
  return word;
}

// The UUIDv7 layout on two big-endian 64-bit halves, handed to `Store`.
template <void (*Store)(Uuid&, std::uint64_t, std::uint64_t) noexcept>
Uuid layout_uuid7(std::uint64_t ms, const EntropyWords& e) noexcept {
  // Bytes 0-5: the low 48 bits of ms, which is the wrap at 2^48; byte 6: version 7 over e0's
  // low nibble; byte 7: e1.
  const std::uint64_t first = (ms << 16) | 0x7000 | ((e.high >> 48) & 0x0FFF);
  // Byte 8: the variant over e2's low six bits; bytes 9-15: e3 to e9.
  const std::uint64_t second =
      (((e.high << 16) | e.low) & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  // Stored big-endian as two words: the compiler does not see a byte loop as a byte swap.
  Uuid uuid;
  Store(uuid, to_big_endian(first), to_big_endian(second));
  return uuid;
}

inline std::optional<std::uint64_t> whole_milliseconds(double unix_ms) noexcept {
  // Written as "not inside" so that NaN, which fails every comparison, is refused too. -0.0
  // compares equal to 0 and passes, as it should; every other value with the sign bit set fails.
  if (!(unix_ms >= 0.0)) return std::nullopt;
  // 2^64 is a double; anything at or above it, infinity included, has no uint64 to convert to.
  if (!(unix_ms < 0x1p64)) return std::nullopt;
  // In range, the conversion truncates towards zero and converting back is exact, so the value is
  // whole exactly when it survives the round trip; this avoids a library call for trunc().
  const auto whole = static_cast<std::uint64_t>(unix_ms);
  if (static_cast<double>(whole) != unix_ms) return std::nullopt;
  return whole;
}

// mint_uuid7 on one path's decoder and store: the entropy is judged first, so it decides when
// both arguments are wrong.
template <std::optional<EntropyWords> (*Decode)(std::string_view) noexcept,
          void (*Store)(Uuid&, std::uint64_t, std::uint64_t) noexcept>
std::expected<Uuid, MintError> mint_with(double unix_ms, std::string_view rand_hex) noexcept {
  const std::optional<EntropyWords> entropy = Decode(rand_hex);
  if (!entropy) return std::unexpected(MintError::Kind::BadRandHex);
  const std::optional<std::uint64_t> ms = whole_milliseconds(unix_ms);
  if (!ms) return std::unexpected(MintError::Kind::BadUnixMs);
  return layout_uuid7<Store>(*ms, *entropy);
}

}  // namespace corvalen_kernel::uuid7_impl
