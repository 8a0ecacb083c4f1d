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

}  // namespace

DecimalText decimal(std::int64_t value) noexcept {
  // Work on the magnitude as unsigned so that -2^63 needs no special case.
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) magnitude = 0 - magnitude;

  char digits[20];
  char* first = digits + sizeof digits;
  while (magnitude >= 100) {
    first -= 2;
    std::memcpy(first, &digit_pairs[2 * (magnitude % 100)], 2);
    magnitude /= 100;
  }
  if (magnitude >= 10) {
    first -= 2;
    std::memcpy(first, &digit_pairs[2 * magnitude], 2);
  } else {
    *--first = static_cast<char>('0' + magnitude);
  }

  DecimalText text;
  if (value < 0) text.push_back('-');
  text.append({first, static_cast<std::size_t>(digits + sizeof digits - first)});
  return text;
}

}  // namespace corvalen_kernel
