// UUIDv7 layout and minting from a caller's millisecond timestamp and 20 hex digits of entropy.
#include "corvalen_kernel/uuid7.hpp"

#include <bit>
#include <cstdint>
#include <optional>

#include "uuid7_impl.hpp"

namespace corvalen_kernel {
namespace {

using uuid7_impl::EntropyWords;

EntropyWords entropy_words(const Entropy& entropy) noexcept {
  EntropyWords words;
  for (std::size_t k = 0; k < 8; ++k) words.high = words.high << 8 | entropy[k];
  words.low = static_cast<std::uint64_t>(entropy[8]) << 8 | entropy[9];
  return words;
}

constexpr std::uint64_t to_big_endian(std::uint64_t word) noexcept {
  if constexpr (std::endian::native == std::endian::little) return std::byteswap(word);
  return word;
}

// The UUIDv7 layout on two big-endian 64-bit halves.
Uuid layout_uuid7(std::uint64_t ms, const EntropyWords& e) noexcept {
  // Bytes 0-5: the low 48 bits of ms, which is the wrap at 2^48; byte 6: version 7 over e0's
  // low nibble; byte 7: e1.
  const std::uint64_t first = (ms << 16) | 0x7000 | ((e.high >> 48) & 0x0FFF);
  // Byte 8: the variant over e2's low six bits; bytes 9-15: e3 to e9.
  const std::uint64_t second =
      (((e.high << 16) | e.low) & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  // Stored big-endian as two words: the compiler does not see a byte loop as a byte swap.
  Uuid uuid;
  uuid7_impl::chosen::store(uuid, to_big_endian(first), to_big_endian(second));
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

namespace {

template <std::optional<EntropyWords> (*Decode)(std::string_view) noexcept>
std::expected<Uuid, MintError> mint(double unix_ms, std::string_view rand_hex) noexcept {
  const std::optional<EntropyWords> entropy = Decode(rand_hex);
  if (!entropy) return std::unexpected(MintError::Kind::BadRandHex);
  const std::optional<std::uint64_t> ms = whole_milliseconds(unix_ms);
  if (!ms) return std::unexpected(MintError::Kind::BadUnixMs);
  return layout_uuid7(*ms, *entropy);
}

}  // namespace

std::expected<Uuid, MintError> uuid7_impl::mint_scalar(double unix_ms,
                                                       std::string_view rand_hex) noexcept {
  return mint<uuid7_impl::scalar::decode_entropy>(unix_ms, rand_hex);
}

#if defined(__SSE2__)
std::expected<Uuid, MintError> uuid7_impl::mint_sse2(double unix_ms,
                                                     std::string_view rand_hex) noexcept {
  return mint<uuid7_impl::sse2::decode_entropy>(unix_ms, rand_hex);
}
#endif

std::expected<Uuid, MintError> mint_uuid7(double unix_ms, std::string_view rand_hex) noexcept {
  return mint<uuid7_impl::chosen::decode_entropy>(unix_ms, rand_hex);
}

}  // namespace corvalen_kernel
