// UUIDv7 layout and minting from a caller's millisecond timestamp and 20 hex digits of entropy.
#include "corvalen_kernel/uuid7.hpp"

#include <array>
#include <cstddef>
#include <optional>

namespace corvalen_kernel {
namespace {

constexpr std::size_t rand_hex_size = 20;

// Unlike UUID text, entropy has one spelling only: upper-case letters are refused. The table
// gives each byte's digit value, or 0x10 for a byte that is not a lower-case hex digit, so the
// decoder needs no branch per digit.
constexpr std::array<std::uint8_t, 256> lower_hex_values = [] {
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

std::optional<EntropyWords> decode_entropy(std::string_view rand_hex) noexcept {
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

EntropyWords entropy_words(const Entropy& entropy) noexcept {
  EntropyWords words;
  for (std::size_t k = 0; k < 8; ++k) words.high = words.high << 8 | entropy[k];
  words.low = static_cast<std::uint64_t>(entropy[8]) << 8 | entropy[9];
  return words;
}

// The UUIDv7 layout on two big-endian 64-bit halves.
Uuid layout_uuid7(std::uint64_t ms, const EntropyWords& e) noexcept {
  // Bytes 0-5: the low 48 bits of ms, which is the wrap at 2^48; byte 6: version 7 over e0's
  // low nibble; byte 7: e1.
  const std::uint64_t first = (ms << 16) | 0x7000 | ((e.high >> 48) & 0x0FFF);
  // Byte 8: the variant over e2's low six bits; bytes 9-15: e3 to e9.
  const std::uint64_t second =
      (((e.high << 16) | e.low) & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  Uuid uuid;
  for (std::size_t k = 0; k < 8; ++k) {
    uuid.bytes[k] = static_cast<std::uint8_t>(first >> (56 - 8 * k));
    uuid.bytes[8 + k] = static_cast<std::uint8_t>(second >> (56 - 8 * k));
  }
  return uuid;
}

std::optional<std::uint64_t> whole_milliseconds(double unix_ms) noexcept {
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

}  // namespace

std::string_view MintError::kind() const noexcept {
  static constexpr std::string_view tokens[] = {"bad-rand-hex", "bad-unix-ms"};
  return tokens[static_cast<std::size_t>(kind_)];
}

Uuid build_uuid7(std::uint64_t ms, const Entropy& entropy) noexcept {
  return layout_uuid7(ms, entropy_words(entropy));
}

std::expected<Uuid, MintError> mint_uuid7(double unix_ms, std::string_view rand_hex) noexcept {
  const std::optional<EntropyWords> entropy = decode_entropy(rand_hex);
  if (!entropy) return std::unexpected(MintError::Kind::BadRandHex);
  const std::optional<std::uint64_t> ms = whole_milliseconds(unix_ms);
  if (!ms) return std::unexpected(MintError::Kind::BadUnixMs);
  return layout_uuid7(*ms, *entropy);
}

}  // namespace corvalen_kernel
