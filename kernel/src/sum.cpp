// Decimal text of a signed 64-bit value.
#include "corvalen_kernel/sum.hpp"

#include <charconv>

namespace corvalen_kernel {

DecimalText decimal(std::int64_t value) noexcept {
  // to_chars writes two digits per step from a table and handles -2^63 itself; twenty bytes hold
  // the longest result, so it cannot fail.
  DecimalText text;
  char* const first = text.extend(DecimalText::capacity);
  const auto written = std::to_chars(first, first + DecimalText::capacity, value);
  text.shrink_to(static_cast<std::size_t>(written.ptr - first));
  return text;
}

}  // namespace corvalen_kernel
