// The name-token and region-token rules.
#include <gtest/gtest.h>

#include <string>

#include "corvalen_kernel/resource_name.hpp"

namespace corvalen_kernel {
namespace {

using namespace std::string_literals;

// One text with the expected answer of both rules, kept apart because they differ on digits: a
// region part may start with one, a name part may not. The text is a std::string so that a row can
// hold a zero byte.
struct TokenCase {
  std::string text;
  bool name;
  bool region;
};

TEST(TokenRules, Table) {
  // "eu-west-1" fails as a name only because its last part starts with a digit. The s suffix on
  // the zero-byte row keeps the bytes after the zero; without it the text would shrink to "i",
  // which both rules accept.
  const TokenCase cases[] = {
      {"iam", true, true},
      {"s3", true, true},
      {"my-project", true, true},
      {"ab-c9", true, true},
      {"a-b-c", true, true},
      {"eu-west-1", false, true},
      {"i-1a", false, true},
      {"1am", false, true},
      {"1eu", false, true},
      {"1-2", false, true},
      {"0", false, true},
      {"", false, false},
      {"-", false, false},
      {"--", false, false},
      {"Iam", false, false},
      {"iAm", false, false},
      {"EU", false, false},
      {"iam-", false, false},
      {"-iam", false, false},
      {"i--am", false, false},
      {"i_am", false, false},
      {"i am", false, false},
      {"i\0am"s, false, false},
      {"i\xc3\xa9m", false, false},  // é: both bytes are above 0x7f
      {"a/b", false, false},
      {"a:b", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_name_token(c.text), c.name);
    EXPECT_EQ(is_region_token(c.text), c.region);
  }
}

// Every byte value, alone, after a letter, and after a hyphen: the whole classification of bytes.
TEST(TokenRules, EveryByteInEveryPlace) {
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    SCOPED_TRACE(value);
    // Classified from the int, so the result doesn't depend on whether char is signed.
    const bool lower = value >= 'a' && value <= 'z';
    const bool digit = value >= '0' && value <= '9';
    EXPECT_EQ(is_name_token(std::string(1, byte)), lower);
    EXPECT_EQ(is_region_token(std::string(1, byte)), lower || digit);
    // A hyphen is refused here too, since it would end the token.
    EXPECT_EQ(is_name_token("a"s + byte), lower || digit);
    EXPECT_EQ(is_region_token("a"s + byte), lower || digit);
    EXPECT_EQ(is_name_token("a-"s + byte), lower);
    EXPECT_EQ(is_region_token("a-"s + byte), lower || digit);
  }
}

TEST(TokenRules, LongTokens) {
  std::string text(500, 'a');
  EXPECT_TRUE(is_name_token(text));
  text[499] = '-';
  EXPECT_FALSE(is_name_token(text));
  EXPECT_FALSE(is_region_token(text));
  // The hyphen is now followed by a part starting with a digit, so only the region rule accepts
  // the 501 bytes.
  text += "9";
  EXPECT_FALSE(is_name_token(text));
  EXPECT_TRUE(is_region_token(text));
}

}  // namespace
}  // namespace corvalen_kernel
