// UUIDv7 layout and minting from a caller's millisecond timestamp and 20 hex digits of entropy.
#include "corvalen_kernel/uuid7.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>

#include "sse2_byte_range.hpp"
#include "uuid_sse2_read.hpp"
#include "uuid_impl.hpp"
#include "uuid7_impl.hpp"
#endif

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

std::optional<EntropyWords> decode_entropy_scalar(std::string_view rand_hex) noexcept {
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

#if defined(__SSE2__)
// The nibble values of 16 hex digits, with the lanes of bytes that are no lower-case hex digit
// marked in `refused`.
inline __m128i nibble_values(__m128i digits, __m128i& refused) noexcept {
  const __m128i letters = sse2::in_range(digits, 'a', 6);
  const __m128i accepted = _mm_or_si128(sse2::in_range(digits, '0', 10), letters);
  refused = _mm_or_si128(refused, _mm_xor_si128(accepted, _mm_set1_epi8(-1)));
  // '0'-'9' carry their value in the low nibble, 'a'-'f' theirs minus 9.
  return _mm_add_epi8(_mm_and_si128(digits, _mm_set1_epi8(0x0F)),
                      _mm_and_si128(letters, _mm_set1_epi8(9)));
}

// Two overlapping 16-byte blocks, digits 0-15 and 4-19, cover all twenty; the text is exactly
// twenty bytes long, so neither reads past it.
std::optional<EntropyWords> decode_entropy_sse2(std::string_view rand_hex) noexcept {
  if (rand_hex.size() != rand_hex_size) return std::nullopt;
  const char* const p = rand_hex.data();
  __m128i refused = _mm_setzero_si128();
  const __m128i front =
      nibble_values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), refused);
  const __m128i back =
      nibble_values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)), refused);
  if (_mm_movemask_epi8(refused) != 0) return std::nullopt;
  // e0-e7 from the front block, then e2-e9 from the back one.
  alignas(16) std::uint64_t halves[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(halves), uuid_impl::sse2::pack_nibbles(front, back));
  return EntropyWords{std::byteswap(halves[0]),
                      static_cast<std::uint64_t>(std::byteswap(
                          static_cast<std::uint16_t>(halves[1] >> 48)))};
}
#endif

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
#if defined(__SSE2__)
  // In one 16-byte store: the formatter reads the value back as one 16-byte load, which must wait
  // for two narrower stores to reach the cache but is served straight from a single one.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(uuid.bytes.data()),
                   _mm_set_epi64x(static_cast<long long>(to_big_endian(second)),
                                  static_cast<long long>(to_big_endian(first))));
#else
  const std::uint64_t halves[2] = {to_big_endian(first), to_big_endian(second)};
  std::memcpy(uuid.bytes.data(), halves, sizeof halves);
#endif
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
  return mint<decode_entropy_scalar>(unix_ms, rand_hex);
}

#if defined(__SSE2__)
std::expected<Uuid, MintError> uuid7_impl::mint_sse2(double unix_ms,
                                                     std::string_view rand_hex) noexcept {
  return mint<decode_entropy_sse2>(unix_ms, rand_hex);
}
#endif

std::expected<Uuid, MintError> mint_uuid7(double unix_ms, std::string_view rand_hex) noexcept {
#if defined(__SSE2__)
  return mint<decode_entropy_sse2>(unix_ms, rand_hex);
#else
  return mint<decode_entropy_scalar>(unix_ms, rand_hex);
#endif
}

}  // namespace corvalen_kernel
