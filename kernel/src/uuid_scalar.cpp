// The byte-at-a-time UUID text reader and writer: the readable definition every vector path must match.
#include "corvalen_kernel/uuid.hpp"
#include "uuid_impl.hpp"

#include <cstring>

namespace corvalen_kernel::uuid_impl {
namespace {

constexpr bool is_hyphen_position(std::size_t position) noexcept {
  return position == 8 || position == 13 || position == 18 || position == 23;
}

// -1 marks a byte that is no hex digit, so the caller needs no second test.
constexpr int hex_digit_value(unsigned char byte) noexcept {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

constexpr char lower_hex_digit(unsigned nibble) noexcept {
  return static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + (nibble - 10));
}

}  // namespace

std::expected<Uuid, UuidParseError> parse_scalar(std::string_view text) noexcept {
  if (text.size() != uuid_text_size) return std::unexpected(UuidParseError{});

  Uuid uuid;
  std::size_t digit = 0;
  for (std::size_t position = 0; position < uuid_text_size; ++position) {
    const auto byte = static_cast<unsigned char>(text[position]);
    if (is_hyphen_position(position)) {
      if (byte != '-') return std::unexpected(UuidParseError{});
      continue;
    }
    const int value = hex_digit_value(byte);
    if (value < 0) return std::unexpected(UuidParseError{});
    // Even digits are the high nibble of their byte, so they land before the odd ones OR in.
    auto& target = uuid.bytes[digit / 2];
    target = static_cast<std::uint8_t>(digit % 2 == 0 ? value << 4 : target | value);
    ++digit;
  }
  return uuid;
}

void format_scalar(const Uuid& uuid, char* out) noexcept {
  char text[uuid_text_size];
  std::size_t position = 0;
  for (std::size_t k = 0; k < uuid.bytes.size(); ++k) {
    if (is_hyphen_position(position)) text[position++] = '-';
    text[position++] = lower_hex_digit(uuid.bytes[k] >> 4);
    text[position++] = lower_hex_digit(uuid.bytes[k] & 0x0F);
  }
  std::memcpy(out, text, sizeof text);
}

}  // namespace corvalen_kernel::uuid_impl
