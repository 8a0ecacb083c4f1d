// The wrapping addition and its decimal text.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "corvalen_kernel/sum.hpp"

namespace corvalen_kernel {
namespace {

// Both ends of the signed 64-bit range, named because the wrapping rows and the compile-time
// checks need operands on the edge.
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();

struct SumCase {
  std::int64_t a;
  std::int64_t b;
  std::string_view text;
};

TEST(Sum, AddsWrapsAndWritesDecimal) {
  // Wrapping rows follow arithmetic modulo 2^64: max64 + max64 is 2^64 - 2, which reads back as
  // -2, and min64 + min64 is -2^64, which becomes 0.
  const SumCase cases[] = {
      {2, 3, "5"},
      {-7, 2, "-5"},
      {0, 0, "0"},
      {max64, 1, "-9223372036854775808"},
      {min64, -1, "9223372036854775807"},
      {min64, 0, "-9223372036854775808"},
      {max64, 0, "9223372036854775807"},
      {max64, max64, "-2"},
      {min64, min64, "0"},
      {-1, 1, "0"},
      {999999999, 1, "1000000000"},
      {-10, 0, "-10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
    EXPECT_EQ(decimal(sum(c.a, c.b)).view(), c.text);
  }
}

// The digit count changes at every power of ten; each side of each one, of either sign.
TEST(Decimal, MatchesStandardFormattingAroundEveryPowerOfTen) {
  std::int64_t power = 1;  // 10^0 to 10^18, the largest that fits
  for (int exponent = 0; exponent <= 18; ++exponent) {
    // Multiplying at the top, and not for exponent 0, stops at 10^18; one more step would overflow
    // the signed type.
    if (exponent > 0) power *= 10;
    for (const std::int64_t value : {power - 1, power, power + 1}) {
      for (const std::int64_t signed_value : {value, -value}) {
        EXPECT_EQ(decimal(signed_value).view(), std::to_string(signed_value));
      }
    }
  }
  // The extremes lie beyond the powers above, and min64 can't be reached by negating a positive
  // value.
  for (const std::int64_t value : {max64, max64 - 1, min64, min64 + 1}) {
    EXPECT_EQ(decimal(value).view(), std::to_string(value));
  }
}

TEST(Sum, IsUsableAtCompileTime) {
  static_assert(sum(max64, 1) == min64);
  static_assert(sum(-3, 3) == 0);
}

}  // namespace
}  // namespace corvalen_kernel
