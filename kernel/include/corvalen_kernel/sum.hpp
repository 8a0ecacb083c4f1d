// The addition behind sum_as_string and the decimal text of its result.
#pragma once

#include <cstdint>

#include "corvalen_kernel/inline_text.hpp"

namespace corvalen_kernel {

// Two's complement sum modulo 2^64: overflow wraps silently, by design.
[[nodiscard]] constexpr std::int64_t sum(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// "-9223372036854775808" is the longest decimal text of a 64-bit value.
using DecimalText = InlineText<20>;

// Digits with no leading zero, "-" before a negative value, nothing else.
[[nodiscard]] DecimalText decimal(std::int64_t value) noexcept;

}  // namespace corvalen_kernel
