// The SSE2 UUID text reader, inline so that parse_uuid and the KRN parser's hot path share it.
#pragma once

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "corvalen_kernel/uuid.hpp"
#include "sse2_byte_range.hpp"
#include "uuid_impl.hpp"

namespace corvalen_kernel::uuid_impl::sse2 {

// Four bytes through memcpy: the groups sit at odd offsets, and memcpy is the defined unaligned
// load.
inline __m128i load4(const char* at) noexcept {
  std::int32_t word;
  std::memcpy(&word, at, sizeof word);
  return _mm_cvtsi32_si128(word);
}

// SSE2 has no unsigned byte compare; a saturating subtract is zero exactly when x <= limit.
inline __m128i at_most(__m128i x, char limit) noexcept {
  return _mm_cmpeq_epi8(_mm_subs_epu8(x, _mm_set1_epi8(limit)), _mm_setzero_si128());
}

// Nibble values of 16 digit bytes, and in `valid` 0xFF for each byte that is a hex digit.
inline __m128i decode_digits(__m128i text, __m128i& valid) noexcept {
  const __m128i decimal = _mm_sub_epi8(text, _mm_set1_epi8('0'));
  // Digits and '-' already carry 0x20, so OR-ing it in folds only the letters' case.
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(text, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i is_decimal = at_most(decimal, 9);
  const __m128i is_letter = at_most(letter, 5);
  valid = _mm_or_si128(is_decimal, is_letter);
  const __m128i letter_value = _mm_add_epi8(letter, _mm_set1_epi8(10));
  return _mm_or_si128(_mm_and_si128(is_decimal, decimal),
                      _mm_andnot_si128(is_decimal, letter_value));
}

// 0xFF in each lane that holds a hex digit of either case, found without decoding it.
inline __m128i hex_digit_lanes(__m128i text) noexcept {
  const __m128i folded = _mm_or_si128(text, _mm_set1_epi8(0x20));  // as in decode_digits
  return _mm_or_si128(corvalen_kernel::sse2::in_range(text, '0', 10),
                      corvalen_kernel::sse2::in_range(folded, 'a', 6));
}

// Nibble pairs (high first) to bytes: each 16-bit lane holds one pair, the high nibble in its low
// byte.
inline __m128i pack_nibbles(__m128i low_half, __m128i high_half) noexcept {
  const __m128i low_byte = _mm_set1_epi16(0x00FF);
  const __m128i a = _mm_and_si128(
      _mm_or_si128(_mm_slli_epi16(low_half, 4), _mm_srli_epi16(low_half, 8)), low_byte);
  const __m128i b = _mm_and_si128(
      _mm_or_si128(_mm_slli_epi16(high_half, 4), _mm_srli_epi16(high_half, 8)), low_byte);
  return _mm_packus_epi16(a, b);
}

// The 32 digits of the 36 bytes at `p`, hyphens squeezed out, in two blocks; false when a hyphen
// is not in its place. Every load stays inside the 36 bytes.
inline bool gather_digits(const char* p, __m128i& first, __m128i& second) noexcept {
  // The four hyphens at 8, 13, 18 and 23 are bits 0, 5, 10 and 15 of one 16-byte compare.
  const __m128i middle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  if ((_mm_movemask_epi8(_mm_cmpeq_epi8(middle, _mm_set1_epi8('-'))) & 0x8421) != 0x8421) {
    return false;
  }
  // Digits 0-15 are text 0-7, 9-12, 14-17 and digits 16-31 are text 19-22, 24-35. SSE2 has no byte
  // shuffle to squeeze hyphens out, so each group is loaded at its own offset and joined by 32- and
  // 64-bit unpacks.
  first = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_unpacklo_epi32(load4(p + 9), load4(p + 14)));
  second = _mm_unpacklo_epi64(_mm_unpacklo_epi32(load4(p + 19), load4(p + 24)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 28)));
  return true;
}

// Reads the 36 bytes at `p` into `out`; false if they are not a UUID text.
inline bool read_uuid_text_sse2(const char* p, Uuid& out) noexcept {
  __m128i first;
  __m128i second;
  if (!gather_digits(p, first, second)) return false;
  __m128i first_valid;
  __m128i second_valid;
  const __m128i first_values = decode_digits(first, first_valid);
  const __m128i second_values = decode_digits(second, second_valid);
  if (_mm_movemask_epi8(_mm_and_si128(first_valid, second_valid)) != 0xFFFF) return false;

  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.bytes.data()),
                   pack_nibbles(first_values, second_values));
  return true;
}

// For a caller that keeps only the text: 0xFF in every lane when the 36 bytes at `p` are a UUID
// text, a zero lane otherwise, without decoding it. Callers that judge two UUID texts and their
// lanes together and test them once.
inline __m128i uuid_text_lanes(const char* p) noexcept {
  __m128i first;
  __m128i second;
  if (!gather_digits(p, first, second)) return _mm_setzero_si128();
  return _mm_and_si128(hex_digit_lanes(first), hex_digit_lanes(second));
}

inline bool is_uuid_text_sse2(const char* p) noexcept {
  return _mm_movemask_epi8(uuid_text_lanes(p)) == 0xFFFF;
}

}  // namespace corvalen_kernel::uuid_impl::sse2

#endif  // defined(__SSE2__)
