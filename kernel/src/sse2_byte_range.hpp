// A byte-range test for SSE2 code, shared by the KRN parser and the entropy decoder.
#pragma once

#if defined(__SSE2__)

#include <emmintrin.h>

namespace corvalen_kernel::sse2 {

// 0xFF in each lane whose byte b has low <= b < low + count, unsigned. SSE2 has no unsigned byte
// comparison, so the range is shifted to start at the lowest signed byte.
inline __m128i in_range(__m128i bytes, char low, int count) noexcept {
  const __m128i shifted = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - low)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + count)));
}

}  // namespace corvalen_kernel::sse2

#endif  // defined(__SSE2__)
