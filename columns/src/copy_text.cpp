// The long texts of copy_text.
#include "corvalen_columns/copy_text.hpp"

#include <cstring>

namespace corvalen_columns {

void copy_long_text(char* to, const char* from, std::size_t size) noexcept {
  std::memcpy(to, from, size);
}

}  // namespace corvalen_columns
