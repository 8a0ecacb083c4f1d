// Decimal text of a signed 64-bit value.
#include "corvalen_kernel/sum.hpp"

namespace corvalen_kernel {

DecimalText decimal(std::int64_t value) noexcept {
  // Work on the magnitude as unsigned so that -2^63 needs no special case.
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) magnitude = 0 - magnitude;

  char digits[20];
  char* first = digits + sizeof digits;
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);

  DecimalText text;
  if (value < 0) text.push_back('-');
  text.append({first, static_cast<std::size_t>(digits + sizeof digits - first)});
  return text;
}

}  // namespace corvalen_kernel
