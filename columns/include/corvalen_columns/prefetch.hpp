// Asking for memory a little ahead of where a row loop reads its input and writes its result.
#pragma once

#include <cstdint>

namespace corvalen_columns {

// A column's texts are read once, front to back, and its result written once, front to back.
// The processor's own prefetchers fall behind both streams while the parser works on each row:
// over a million names, asking for the two cache lines this far ahead of each row on both sides
// took a row from about 50 ns to 42.
inline constexpr std::uintptr_t prefetch_distance = 2048;

// Hints only: a prefetch never faults, so the address may lie past the end of its buffer. It is
// computed on integers, so that no pointer is moved outside its object.
template <bool ForWrite>
inline void prefetch_ahead(const char* at) noexcept {
  const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(at) + prefetch_distance;
  __builtin_prefetch(reinterpret_cast<const void*>(ahead), ForWrite ? 1 : 0);
  __builtin_prefetch(reinterpret_cast<const void*>(ahead + 64), ForWrite ? 1 : 0);
}

}  // namespace corvalen_columns
