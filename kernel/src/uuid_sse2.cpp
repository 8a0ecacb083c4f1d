// The UUID text reader and writer in SSE2: 16 digits per step, no branch or table per digit.
#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "corvalen_kernel/uuid.hpp"
#include "uuid_impl.hpp"
#include "uuid_sse2_read.hpp"

namespace corvalen_kernel::uuid_impl {
namespace {

using sse2::read_uuid_text_sse2;

void store4(char* at, __m128i block) noexcept {
  const std::int32_t word = _mm_cvtsi128_si32(block);
  std::memcpy(at, &word, sizeof word);
}

// 0-15 to '0'-'9', 'a'-'f'; signed compare is safe since nibbles never reach 0x80.
__m128i to_hex_digits(__m128i nibbles) noexcept {
  const __m128i letter_step = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)),
                                            _mm_set1_epi8('a' - '0' - 10));
  return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letter_step);
}

}  // namespace

std::expected<Uuid, UuidParseError> parse_sse2(std::string_view text) noexcept {
  Uuid uuid;
  if (text.size() != uuid_text_size || !read_uuid_text_sse2(text.data(), uuid)) {
    return std::unexpected(UuidParseError{});
  }
  return uuid;
}

void format_sse2(const Uuid& uuid, char* out) noexcept {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uuid.bytes.data()));
  const __m128i low_nibbles = _mm_and_si128(bytes, _mm_set1_epi8(0x0F));
  const __m128i high_nibbles = _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0F));
  // Interleaving high before low gives the digits of 8 bytes in text order per block.
  const __m128i first = to_hex_digits(_mm_unpacklo_epi8(high_nibbles, low_nibbles));
  const __m128i second = to_hex_digits(_mm_unpackhi_epi8(high_nibbles, low_nibbles));

  char text[uuid_text_size];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(text), first);
  text[8] = '-';
  store4(text + 9, _mm_srli_si128(first, 8));
  text[13] = '-';
  store4(text + 14, _mm_srli_si128(first, 12));
  text[18] = '-';
  store4(text + 19, second);
  text[23] = '-';
  store4(text + 24, _mm_srli_si128(second, 4));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(text + 28), _mm_srli_si128(second, 8));
  std::memcpy(out, text, sizeof text);
}

}  // namespace corvalen_kernel::uuid_impl

#endif  // defined(__SSE2__)
