// Decimal text of a signed 64-bit value.
#include "corvalen_kernel/sum.hpp"

#include <array>
#include <bit>
#include <cstdint>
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

constexpr std::array<std::uint64_t, 20> powers_of_ten = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (auto& each : powers) {
    each = power;
    power *= 10;
  }
  return powers;
}();

// 1 to 20, for a magnitude of at least 1: the bit length gives the count to within one
// (1233 / 4096 is just above log10(2)), without a loop.
unsigned digit_count(std::uint64_t magnitude) noexcept {
  const auto guess = (static_cast<unsigned>(std::bit_width(magnitude)) * 1233U) >> 12;
  return guess + 1 - (magnitude < powers_of_ten[guess] ? 1U : 0U);
}

}  // namespace

DecimalText decimal(std::int64_t value) noexcept {
  DecimalText text;
  // A single digit from 0 to 9, the most common result, before anything else is worked out.
  if (static_cast<std::uint64_t>(value) < 10) {
    text.push_back(static_cast<char>('0' + value));
    return text;
  }
  // Work on the magnitude as unsigned so that -2^63 needs no special case.
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) magnitude = 0 - magnitude;
  // The digits go straight into the result, from the last one back: copying them in from a
  // scratch buffer would be a memcpy of variable length, a call into the C library.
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
