// The PascalCase conversion of a name token in 16-byte SSE2 blocks, inlined where the Cedar entity
// type is written.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>
#include <string_view>

namespace corvalen_kernel::cedar_impl {

// Each block is stored whole, its first byte upper-cased when it starts a segment; then, for each
// hyphen in it, the bytes after the hyphen are stored again over it, one place further left for
// every hyphen already dropped, their first byte upper-cased. A later store overwrites what an
// earlier one wrote past its segment, so the bytes land where write_pascal_case puts them. In a
// name token every segment starts with a lower-case letter, so upper-casing it is one XOR.
//
// write_pascal_case for a name token (is_name_token). It reads 16-byte blocks that start inside
// the token, so 15 bytes after the token's end must be readable (in a valid name, every token is
// followed by at least 37); it may write up to 31 bytes past out plus the result's size. The tests
// and the fuzzer hold it to write_pascal_case.
inline std::size_t pascal_token_sse2(std::string_view token, char* out) noexcept {
  const __m128i hyphen = _mm_set1_epi8('-');
  const __m128i first_case_bit = _mm_cvtsi32_si128(0x20);
  const char* const text = token.data();
  const std::size_t size = token.size();
  char* const first = out;
  bool segment_start = true;
  for (std::size_t at = 0; at < size; at += 16) {
    const std::size_t count = size - at < 16 ? size - at : 16;
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    if (segment_start) block = _mm_xor_si128(block, first_case_bit);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
    auto hyphens = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, hyphen)));
    segment_start = count == 16 && (hyphens >> 15) != 0;
    hyphens &= (1U << count) - 1;
    std::size_t dropped = 0;
    while (hyphens != 0) {
      const auto h = static_cast<std::size_t>(__builtin_ctz(hyphens));
      hyphens &= hyphens - 1;
      // A hyphen is never a token's last byte, so this block starts inside the token.
      const __m128i rest = _mm_xor_si128(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + h + 1)), first_case_bit);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + h - dropped), rest);
      ++dropped;
    }
    out += count - dropped;
  }
  return static_cast<std::size_t>(out - first);
}

}  // namespace corvalen_kernel::cedar_impl

#endif
