// The name-token and region-token rules shared by the service, region and resource type.
#include "corvalen_kernel/resource_name.hpp"

namespace corvalen_kernel {
namespace {

constexpr bool is_lower(unsigned char byte) noexcept {
  return static_cast<unsigned>(byte - 'a') < 26u;
}
constexpr bool is_digit(unsigned char byte) noexcept {
  return static_cast<unsigned>(byte - '0') < 10u;
}

}  // namespace

bool is_name_token(std::string_view text) noexcept {
  // A segment starts at the front and after every hyphen; only there must a letter stand. Starting
  // in that state also makes the empty text, a doubled hyphen and a leading hyphen fail.
  bool segment_start = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (segment_start) {
      if (!is_lower(byte)) return false;
      segment_start = false;
    } else if (byte == '-') {
      segment_start = true;
    } else if (!is_lower(byte) && !is_digit(byte)) {
      return false;
    }
  }
  return !segment_start;  // a trailing hyphen leaves an empty last segment
}

bool is_region_token(std::string_view text) noexcept {
  bool segment_start = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '-' && !segment_start) {
      segment_start = true;
    } else if (is_lower(byte) || is_digit(byte)) {
      segment_start = false;
    } else {
      return false;
    }
  }
  return !segment_start;
}

}  // namespace corvalen_kernel
