// The UUID text reader and writer in NEON: 16 digits per step, no branch or table per digit.
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include <cstdint>
#include <cstring>

#include "corvalen_kernel/uuid.hpp"
#include "uuid_impl.hpp"

namespace corvalen_kernel::uuid_impl {
namespace {

// Through a byte array rather than register shifts, so the digit order holds on either endianness.
void gather_digits(const char* text, std::uint8_t* digits) noexcept {
  std::memcpy(digits, text, 8);
  std::memcpy(digits + 8, text + 9, 4);
  std::memcpy(digits + 12, text + 14, 4);
  std::memcpy(digits + 16, text + 19, 4);
  std::memcpy(digits + 20, text + 24, 12);
}

// Nibble values of 16 digit bytes, and in `valid` 0xFF for each byte that is a hex digit.
uint8x16_t decode_digits(uint8x16_t text, uint8x16_t& valid) noexcept {
  const uint8x16_t decimal = vsubq_u8(text, vdupq_n_u8('0'));
  // Digits and '-' already carry 0x20, so OR-ing it in folds only the letters' case.
  const uint8x16_t letter = vsubq_u8(vorrq_u8(text, vdupq_n_u8(0x20)), vdupq_n_u8('a'));
  const uint8x16_t is_decimal = vcltq_u8(decimal, vdupq_n_u8(10));
  valid = vorrq_u8(is_decimal, vcltq_u8(letter, vdupq_n_u8(6)));
  return vbslq_u8(is_decimal, decimal, vaddq_u8(letter, vdupq_n_u8(10)));
}

// 0-15 to '0'-'9', 'a'-'f'.
uint8x16_t to_hex_digits(uint8x16_t nibbles) noexcept {
  const uint8x16_t letter_step =
      vandq_u8(vcgtq_u8(nibbles, vdupq_n_u8(9)), vdupq_n_u8('a' - '0' - 10));
  return vaddq_u8(vaddq_u8(nibbles, vdupq_n_u8('0')), letter_step);
}

}  // namespace

std::expected<Uuid, UuidParseError> parse_neon(std::string_view text) noexcept {
  if (text.size() != uuid_text_size) return std::unexpected(UuidParseError{});
  const char* p = text.data();
  if (p[8] != '-' || p[13] != '-' || p[18] != '-' || p[23] != '-') {
    return std::unexpected(UuidParseError{});
  }

  std::uint8_t digits[32];
  gather_digits(p, digits);
  uint8x16_t first_valid;
  uint8x16_t second_valid;
  const uint8x16_t first = decode_digits(vld1q_u8(digits), first_valid);
  const uint8x16_t second = decode_digits(vld1q_u8(digits + 16), second_valid);

  // Horizontal AND through two 64-bit lanes: vminvq would tie this to AArch64.
  const uint64x2_t valid = vreinterpretq_u64_u8(vandq_u8(first_valid, second_valid));
  if ((vgetq_lane_u64(valid, 0) & vgetq_lane_u64(valid, 1)) != ~std::uint64_t{0}) {
    return std::unexpected(UuidParseError{});
  }

  // De-interleaving splits the 32 nibbles into the high (even) and low (odd) digit of each byte.
  const uint8x16x2_t pairs = vuzpq_u8(first, second);
  Uuid uuid;
  vst1q_u8(uuid.bytes.data(), vorrq_u8(vshlq_n_u8(pairs.val[0], 4), pairs.val[1]));
  return uuid;
}

void format_neon(const Uuid& uuid, char* out) noexcept {
  const uint8x16_t bytes = vld1q_u8(uuid.bytes.data());
  // Zipping high before low gives the digits of 8 bytes in text order per half.
  const uint8x16x2_t nibbles = vzipq_u8(vshrq_n_u8(bytes, 4), vandq_u8(bytes, vdupq_n_u8(0x0F)));
  std::uint8_t digits[32];
  vst1q_u8(digits, to_hex_digits(nibbles.val[0]));
  vst1q_u8(digits + 16, to_hex_digits(nibbles.val[1]));

  char text[uuid_text_size];
  std::memcpy(text, digits, 8);
  text[8] = '-';
  std::memcpy(text + 9, digits + 8, 4);
  text[13] = '-';
  std::memcpy(text + 14, digits + 12, 4);
  text[18] = '-';
  std::memcpy(text + 19, digits + 16, 4);
  text[23] = '-';
  std::memcpy(text + 24, digits + 20, 12);
  std::memcpy(out, text, sizeof text);
}

}  // namespace corvalen_kernel::uuid_impl

#endif  // defined(__ARM_NEON)
