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

std::optional<Entropy> decode_entropy(std::string_view rand_hex) noexcept {
  if (rand_hex.size() != rand_hex_size) return std::nullopt;
  Entropy entropy;
  unsigned refused = 0;
  for (std::size_t k = 0; k < entropy.size(); ++k) {
    const unsigned high = lower_hex_values[static_cast<unsigned char>(rand_hex[2 * k])];
    const unsigned low = lower_hex_values[static_cast<unsigned char>(rand_hex[2 * k + 1])];
    refused |= high | low;
    entropy[k] = static_cast<std::uint8_t>(high << 4 | low);
  }
  if ((refused & 0x10) != 0) return std::nullopt;
  return entropy;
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
  Uuid uuid;
  for (std::size_t k = 0; k < 6; ++k) {
    // Shifting from bit 40 down writes the low 48 bits only, which is the wrap at 2^48.
    uuid.bytes[k] = static_cast<std::uint8_t>(ms >> (40 - 8 * k));
  }
  uuid.bytes[6] = static_cast<std::uint8_t>(0x70 | (entropy[0] & 0x0F));
  uuid.bytes[7] = entropy[1];
  uuid.bytes[8] = static_cast<std::uint8_t>(0x80 | (entropy[2] & 0x3F));
  for (std::size_t k = 9; k < 16; ++k) uuid.bytes[k] = entropy[k - 6];
  return uuid;
}

std::expected<Uuid, MintError> mint_uuid7(double unix_ms, std::string_view rand_hex) noexcept {
  const std::optional<Entropy> entropy = decode_entropy(rand_hex);
  if (!entropy) return std::unexpected(MintError::Kind::BadRandHex);
  const std::optional<std::uint64_t> ms = whole_milliseconds(unix_ms);
  if (!ms) return std::unexpected(MintError::Kind::BadUnixMs);
  return build_uuid7(*ms, *entropy);
}

}  // namespace corvalen_kernel
