// Decimal text of a signed 64-bit value.
#include "corvalen_kernel/sum.hpp"

#include <array>
#include <cstring>

namespace corvalen_kernel {
namespace {

// "00" to "99": two digits per division halves the divisions, the cost that dominates here.
constexpr std::array<char, 200> digit_pairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// 1 to 20. A few compares for the small values that are most common.
unsigned digit_count(std::uint64_t magnitude) noexcept {
  unsigned count = 1;
  for (std::uint64_t power = 10; count < 20 && magnitude >= power; power *= 10) ++count;
  return count;
}

}  // namespace

DecimalText decimal(std::int64_t value) noexcept {
  // Work on the magnitude as unsigned so that -2^63 needs no special case.
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) magnitude = 0 - magnitude;
  // The digits go straight into the result, from the last one back: copying them in from a
  // scratch buffer would be a memcpy of variable length, a call into the C library.
  DecimalText text;
  if (value < 0) text.push_back('-');
  const unsigned count = digit_count(magnitude);
  char* const first = text.extend(count);
  char* at = first + count;
  while (magnitude >= 100) {
    at -= 2;
    std::memcpy(at, &digit_pairs[2 * (magnitude % 100)], 2);
    magnitude /= 100;
  }
  if (magnitude >= 10) {
    std::memcpy(at - 2, &digit_pairs[2 * magnitude], 2);
  } else {
    at[-1] = static_cast<char>('0' + magnitude);
  }
  return text;
}

}  // namespace corvalen_kernel
