// UUIDv7 minting: layout, the timestamp and entropy rules, the order of checks and the error tokens.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "corvalen_kernel/uuid7.hpp"
#include "uuid7_impl.hpp"
#include "kernel_helpers.hpp"

namespace corvalen_kernel {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view zeros = "00000000000000000000";
constexpr std::string_view zero_uuid7 = "00000000-0000-7000-8000-000000000000";
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The minted text, or the error token, so one table column covers both outcomes.
std::string outcome(const std::expected<Uuid, MintError>& minted) {
  return minted ? std::string(hyphenated(*minted).view()) : std::string(minted.error().kind());
}

struct MintCase {
  double unix_ms;
  std::string_view rand_hex;
  std::string_view expected;
};

// Every compiled path, each reading a copy that ends where the entropy does, so that a sanitizer
// build catches a read past it.
void expect_mints(const MintCase& c) {
  SCOPED_TRACE(testing::Message() << std::hexfloat << c.unix_ms << " "
                                  << testing::PrintToString(std::string(c.rand_hex)));
  const auto bytes = std::make_unique<char[]>(c.rand_hex.size());
  if (!c.rand_hex.empty()) std::memcpy(bytes.get(), c.rand_hex.data(), c.rand_hex.size());
  const std::string_view rand_hex{bytes.get(), c.rand_hex.size()};
  EXPECT_EQ(outcome(uuid7_impl::scalar::mint(c.unix_ms, rand_hex)), c.expected) << "scalar";
#if defined(__SSE2__)
  EXPECT_EQ(outcome(uuid7_impl::sse2::mint(c.unix_ms, rand_hex)), c.expected) << "sse2";
#endif
  EXPECT_EQ(outcome(mint_uuid7(c.unix_ms, rand_hex)), c.expected) << "mint_uuid7";
}

TEST(MintUuid7, LaysOutTimestampVersionVariantAndEntropy) {
  const MintCase cases[] = {
      {0.0, zeros, zero_uuid7},
      {1700000000000.0, "0123456789abcdef0123", "018bcfe5-6800-7123-8567-89abcdef0123"},
      {281474976710655.0, "ffffffffffffffffffff", "ffffffff-ffff-7fff-bfff-ffffffffffff"},
      {1.0, zeros, "00000000-0001-7000-8000-000000000000"},
      {-0.0, zeros, zero_uuid7},
      // RFC 9562's example value; h0 and h4's top two bits differ between the rows and are dropped.
      {0x017F22E279B0, "0cc318c4dc0c0c07398f", "017f22e2-79b0-7cc3-98c4-dc0c0c07398f"},
      {0x017F22E279B0, "fcc3d8c4dc0c0c07398f", "017f22e2-79b0-7cc3-98c4-dc0c0c07398f"},
      {0.0, "f0000000000000000000", zero_uuid7},
      {0.0, "0000c000000000000000", zero_uuid7},
      {0.0, "00003000000000000000", "00000000-0000-7000-b000-000000000000"},
      {0.0, "00000000000000000001", "00000000-0000-7000-8000-000000000001"},
      // From 2^48 on the timestamp wraps; above 2^53 every double is whole and converts exactly.
      {0x1p48, zeros, zero_uuid7},
      {0x1p48 + 5, zeros, "00000000-0005-7000-8000-000000000000"},
      {0x1p53 + 2, zeros, "00000000-0002-7000-8000-000000000000"},
      {0x1p60 + 0x1p12, zeros, "00000000-1000-7000-8000-000000000000"},
      {18446744073709549568.0, zeros, "ffffffff-f800-7000-8000-000000000000"},
  };
  for (const MintCase& c : cases) expect_mints(c);
}

TEST(MintUuid7, RefusesTimestampsThatAreNotWholeMillisecondsBelowTwoToThe64) {
  const double refused[] = {
      0x1p64,
      std::nextafter(0x1p64, inf),
      1e300,
      std::numeric_limits<double>::max(),
      0.5,
      1.5,
      std::nextafter(1.0, 0.0),
      0x1p52 - 0.5,
      std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min(),
      -0.5,
      -1.0,
      -0x1p63,
      std::numeric_limits<double>::lowest(),
      nan,
      -nan,
      std::numeric_limits<double>::signaling_NaN(),
      inf,
      -inf,
  };
  for (double unix_ms : refused) expect_mints({unix_ms, zeros, "bad-unix-ms"});
}

TEST(MintUuid7, RefusesEntropyThatIsNotTwentyLowerCaseHexDigits) {
  const std::string_view refused[] = {
      "",
      "0123456789abcdef012",
      "0123456789abcdef01234",
      "0123456789ABCDEF0123",
      "0123456789abcdef01\xc3\xa9",
      "0123456789abcdef012\0"sv,
      "0123456789abcdef012g",
      "0123456789abcdef012-",
  };
  for (std::string_view rand_hex : refused) expect_mints({0.0, rand_hex, "bad-rand-hex"});
}

// Where each entropy digit lands, written in terms of text: '7', h1-h3, the variant digit carrying
// the low two bits of h4, then h5-h19. h0 has nowhere to go.
std::string expected_text(std::string_view timestamp_digits, std::string_view rand_hex) {
  constexpr std::string_view hex = "0123456789abcdef";
  std::string text(timestamp_digits);
  text += '7';
  text += rand_hex.substr(1, 3);
  text += "89ab"[hex.find(rand_hex[4]) & 3];
  text += rand_hex.substr(5);
  for (std::size_t hyphen : {8, 13, 18, 23}) text.insert(hyphen, 1, '-');
  return text;
}

TEST(MintUuid7, EveryByteAtEveryEntropyPosition) {
  constexpr std::string_view base = "0123456789abcdef0123";
  for (std::size_t position = 0; position < base.size(); ++position) {
    for (int value = 0; value < 256; ++value) {
      std::string rand_hex(base);
      rand_hex[position] = static_cast<char>(value);
      const bool digit = std::string_view("0123456789abcdef").find(rand_hex[position]) !=
                         std::string_view::npos;
      expect_mints({1700000000000.0, rand_hex,
                    digit ? expected_text("018bcfe56800", rand_hex) : "bad-rand-hex"});
    }
  }
}

TEST(MintUuid7, ChecksEntropyBeforeTimestamp) {
  const std::string_view bad_entropy[] = {"", "0123456789ABCDEF0123", "0123456789abcdef012"};
  const double bad_timestamps[] = {-1.0, 0.5, nan, inf, 0x1p64};
  for (std::string_view rand_hex : bad_entropy) {
    for (double unix_ms : bad_timestamps) expect_mints({unix_ms, rand_hex, "bad-rand-hex"});
  }
}

TEST(MintError, KindsAndTokens) {
  const MintError bad_rand_hex = MintError::Kind::BadRandHex;
  const MintError bad_unix_ms = MintError::Kind::BadUnixMs;
  EXPECT_EQ(bad_rand_hex.kind(), "bad-rand-hex");
  EXPECT_EQ(bad_unix_ms.kind(), "bad-unix-ms");
  EXPECT_EQ(mint_uuid7(0.0, "").error(), bad_rand_hex);
  EXPECT_EQ(mint_uuid7(-1.0, zeros).error(), bad_unix_ms);
}

// Counts beyond what a double timestamp can reach still keep only their low 48 bits.
TEST(BuildUuid7, UsesLowFortyEightBitsAndFixedBits) {
  struct BuildCase {
    std::uint64_t ms;
    Entropy entropy;
    std::string_view expected;
  };
  const BuildCase cases[] = {
      {std::numeric_limits<std::uint64_t>::max(),
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "ffffffff-ffff-7fff-bfff-ffffffffffff"},
      {0xFFFF000000000001, {}, "00000000-0001-7000-8000-000000000000"},
      {0x0000123456789abc,
       {0xa5, 0x12, 0xc4, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd},
       "12345678-9abc-7512-8401-23456789abcd"},
  };
  for (const BuildCase& c : cases) {
    EXPECT_EQ(hyphenated(build_uuid7(c.ms, c.entropy)).view(), c.expected);
  }
}

}  // namespace
}  // namespace corvalen_kernel
