// UUIDv7 minting in SSE2: the twenty digits of entropy in two blocks, no branch per digit, and the
// value stored in one 16-byte store.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "sse2_byte_range.hpp"
#include "uuid7_impl.hpp"
#include "uuid7_layout.hpp"
#include "uuid_sse2_read.hpp"

namespace corvalen_kernel::uuid7_impl::sse2 {
namespace {

// The nibble values of 16 hex digits, with the lanes of bytes that are no lower-case hex digit
// marked in `refused`.
__m128i nibble_values(__m128i digits, __m128i& refused) noexcept {
  const __m128i letters = corvalen_kernel::sse2::in_range(digits, 'a', 6);
  const __m128i accepted = _mm_or_si128(corvalen_kernel::sse2::in_range(digits, '0', 10), letters);
  refused = _mm_or_si128(refused, _mm_xor_si128(accepted, _mm_set1_epi8(-1)));
  // '0'-'9' carry their value in the low nibble, 'a'-'f' theirs minus 9.
  return _mm_add_epi8(_mm_and_si128(digits, _mm_set1_epi8(0x0F)),
                      _mm_and_si128(letters, _mm_set1_epi8(9)));
}

// Two overlapping 16-byte blocks, digits 0-15 and 4-19, cover all twenty; the text is exactly
// twenty bytes long, so neither reads past it.
std::optional<EntropyWords> decode_entropy(std::string_view rand_hex) noexcept {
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

// The two big-endian halves in one 16-byte store: the formatter reads the value back as one
// 16-byte load, which must wait for two narrower stores to reach the cache but is served straight
// from a single one.
void store(Uuid& uuid, std::uint64_t first, std::uint64_t second) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(uuid.bytes.data()),
                   _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first)));
}

}  // namespace

std::expected<Uuid, MintError> mint(double unix_ms, std::string_view rand_hex) noexcept {
  return mint_with<decode_entropy, store>(unix_ms, rand_hex);
}

}  // namespace corvalen_kernel::uuid7_impl::sse2

#endif  // defined(__SSE2__)
