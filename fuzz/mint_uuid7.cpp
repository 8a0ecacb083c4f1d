// Fuzzes UUIDv7 minting, every compiled path of it, over every bit pattern of the timestamp and
// any entropy text, against a reference that reads the double's bits as integers instead of
// comparing floating-point values.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "corvalen_kernel/uuid7.hpp"
#include "uuid7_impl.hpp"
#include "kernel_helpers.hpp"

namespace {

using namespace corvalen_kernel;

int lower_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool valid_rand_hex(std::string_view text) {
  if (text.size() != 20) return false;
  for (const char c : text) {
    if (lower_hex_value(c) < 0) return false;
  }
  return true;
}

// The millisecond count a double spells, or nothing. Works on sign, exponent and mantissa, so it
// shares no floating-point comparison with the kernel.
std::optional<std::uint64_t> reference_ms(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponent == 0 && fraction == 0) return 0;  // +0 and -0
  if (negative || exponent == 0x7FF) return std::nullopt;  // negatives, infinities, NaNs
  if (exponent == 0) return std::nullopt;                  // subnormals: never whole
  // value = mantissa * 2^shift
  const std::uint64_t mantissa = fraction | (std::uint64_t{1} << 52);
  const int shift = exponent - 1075;
  if (shift >= 12) return std::nullopt;  // 2^52 * 2^12 = 2^64 and above
  if (shift >= 0) return mantissa << shift;
  if (shift <= -53) return std::nullopt;  // below 1 and not 0
  if ((mantissa & ((std::uint64_t{1} << -shift) - 1)) != 0) return std::nullopt;
  return mantissa >> -shift;
}

// The output form spelt from the inputs' digits: 12 digits of the timestamp, "7", h1 to h3, the
// variant digit carrying h4's low two bits, then h5 to h19.
std::string reference_text(std::uint64_t ms, std::string_view hex) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string plain;
  for (int nibble = 11; nibble >= 0; --nibble) plain += digits[(ms >> (4 * nibble)) & 0xF];
  plain += '7';
  plain.append(hex.substr(1, 3));
  plain += digits[8 | (lower_hex_value(hex[4]) & 3)];
  plain.append(hex.substr(5));
  return plain.substr(0, 8) + "-" + plain.substr(8, 4) + "-" + plain.substr(12, 4) + "-" +
         plain.substr(16, 4) + "-" + plain.substr(20);
}

}  // namespace

// The first 8 bytes are the double's bit pattern (zero-padded), the rest is rand_hex.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t bits = 0;
  const std::size_t head = size < 8 ? size : 8;
  if (head != 0) std::memcpy(&bits, data, head);
  const double unix_ms = std::bit_cast<double>(bits);

  // rand_hex in a heap block of its exact size, so a read past it is caught.
  const std::size_t hex_size = size - head;
  const auto hex_bytes = std::make_unique<char[]>(hex_size);
  if (hex_size != 0) std::memcpy(hex_bytes.get(), data + head, hex_size);
  const std::string_view rand_hex{hex_bytes.get(), hex_size};

  const auto minted = mint_uuid7(unix_ms, rand_hex);
  // Every compiled path gives exactly what the scalar one gives, which the checks below judge.
  FUZZ_CHECK(uuid7_impl::scalar::mint(unix_ms, rand_hex) == minted);
#if defined(__SSE2__)
  FUZZ_CHECK(uuid7_impl::sse2::mint(unix_ms, rand_hex) == minted);
#endif

  // The entropy is judged first, so it decides when both are wrong.
  if (!valid_rand_hex(rand_hex)) {
    FUZZ_CHECK(!minted && minted.error() == MintError::Kind::BadRandHex);
    FUZZ_CHECK(minted.error().kind() == "bad-rand-hex");
    return 0;
  }
  const std::optional<std::uint64_t> ms = reference_ms(unix_ms);
  if (!ms) {
    FUZZ_CHECK(!minted && minted.error() == MintError::Kind::BadUnixMs);
    FUZZ_CHECK(minted.error().kind() == "bad-unix-ms");
    return 0;
  }
  FUZZ_CHECK(minted.has_value());
  FUZZ_CHECK(hyphenated(*minted) == reference_text(*ms, rand_hex));
  FUZZ_CHECK(minted->bytes[6] >> 4 == 7);
  FUZZ_CHECK((minted->bytes[8] & 0xC0) == 0x80);

  // The layout step alone, fed the decoded entropy, gives the same value.
  Entropy entropy{};
  for (std::size_t i = 0; i < entropy.size(); ++i) {
    entropy[i] = static_cast<std::uint8_t>(lower_hex_value(rand_hex[2 * i]) * 16 +
                                           lower_hex_value(rand_hex[2 * i + 1]));
  }
  FUZZ_CHECK(build_uuid7(*ms, entropy) == *minted);
  return 0;
}
