// The 128-bit UUID value, its one accepted text form and its one output form.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen_kernel/inline_text.hpp"

namespace corvalen_kernel {

inline constexpr std::size_t uuid_text_size = 36;
using UuidText = InlineText<uuid_text_size>;

// Byte 0 is the most significant byte, in the order the hex digits are written (RFC 9562).
// Every 16-byte value is a valid Uuid; version and variant bits carry no meaning here.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Writes the output form to `out`: 36 bytes, lower-case hex digits in groups 8-4-4-4-12.
  void write_hyphenated(char* out) const noexcept;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// parse_uuid reports no cause: the caller picks the error kind of the field it was reading.
struct UuidParseError {
  friend bool operator==(UuidParseError, UuidParseError) = default;
};

// Accepts exactly 36 bytes: hyphens at 8, 13, 18 and 23, hex digits of either case elsewhere.
[[nodiscard]] std::expected<Uuid, UuidParseError> parse_uuid(std::string_view text) noexcept;


}  // namespace corvalen_kernel
