// memcpy with stores that bypass the caches, where the processor has them.
#include "corvalen_columns/copy_past_caches.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvalen_columns {

#if defined(__SSE2__)

void copy_past_caches(char* to, const char* from, std::size_t size) noexcept {
  constexpr std::size_t line = 64;
  // Short copies and the part before the first whole line go through the caches.
  if (size < 4 * line) {
    std::memcpy(to, from, size);
    return;
  }
  const std::size_t head = (line - reinterpret_cast<std::uintptr_t>(to) % line) % line;
  std::memcpy(to, from, head);
  to += head;
  from += head;
  size -= head;
  std::size_t at = 0;
  for (; at + line <= size; at += line) {
    const auto* source = reinterpret_cast<const __m128i*>(from + at);
    auto* target = reinterpret_cast<__m128i*>(to + at);
    const __m128i a = _mm_loadu_si128(source);
    const __m128i b = _mm_loadu_si128(source + 1);
    const __m128i c = _mm_loadu_si128(source + 2);
    const __m128i d = _mm_loadu_si128(source + 3);
    _mm_stream_si128(target, a);
    _mm_stream_si128(target + 1, b);
    _mm_stream_si128(target + 2, c);
    _mm_stream_si128(target + 3, d);
  }
  std::memcpy(to + at, from + at, size - at);
  // Streaming stores are ordered by no later release: fence them here.
  _mm_sfence();
}

void copy_offsets_shifted_past_caches(std::int64_t* to, const std::int64_t* from,
                                      std::size_t count, std::int64_t shift) noexcept {
  if (count < 8) {
    copy_offsets_shifted(to, from, count, shift);
    return;
  }
  std::size_t at = 0;
  // Offsets are 8-byte aligned; one plain store brings the target to 16.
  if (reinterpret_cast<std::uintptr_t>(to) % 16 != 0) {
    to[0] = from[0] + shift;
    at = 1;
  }
  const __m128i by = _mm_set1_epi64x(shift);
  for (; at + 2 <= count; at += 2) {
    const __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + at), _mm_add_epi64(pair, by));
  }
  if (at < count) to[at] = from[at] + shift;
  _mm_sfence();
}

#else

void copy_past_caches(char* to, const char* from, std::size_t size) noexcept {
  std::memcpy(to, from, size);
}

void copy_offsets_shifted_past_caches(std::int64_t* to, const std::int64_t* from,
                                      std::size_t count, std::int64_t shift) noexcept {
  copy_offsets_shifted(to, from, count, shift);
}

#endif

}  // namespace corvalen_columns
