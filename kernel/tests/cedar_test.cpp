// The PascalCase conversion and the Cedar entity of a KRN.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "corvalen_kernel/cedar.hpp"
#include "krn_samples.hpp"
#include "pascal_case_sse2.hpp"
#include "kernel_helpers.hpp"

namespace corvalen_kernel {
namespace {

using namespace samples;
using namespace std::string_literals;

TEST(PascalCase, Examples) {
  const std::pair<std::string, std::string> cases[] = {
      {"iam", "Iam"},
      {"log2", "Log2"},
      {"object-store", "ObjectStore"},
      {"s3-bucket", "S3Bucket"},
      {"a-b-c", "ABC"},
      {"", ""},
      {"-", ""},
      {"---", ""},
      {"-ab--cd-", "AbCd"},
      {"9a-\xc3\xa9" "b", "9a\xc3\xa9" "b"},  // a segment starting with é keeps it whole
      {"_x-y", "_xY"},
      {"aBC", "ABC"},
      {"Abc-Def", "AbcDef"},
      {"a\0-b"s, "A\0B"s},
      {"z-{-`", "Z{`"},  // the neighbours of a to z stay as they are
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(to_pascal_case(text), expected);
    std::string out(text.size() + 1, '#');
    const std::size_t written = write_pascal_case(text, out.data());
    EXPECT_EQ(out.substr(0, written), expected);
    EXPECT_EQ(out.substr(written), std::string(text.size() + 1 - written, '#'));
  }
}

#if defined(__SSE2__)
// A name token of the given length with a hyphen wherever `hyphens` has a bit (bit i for byte i;
// bits a token cannot have there are ignored), its other bytes drawn from the token alphabet.
std::string name_token(std::size_t size, std::uint64_t hyphens, std::mt19937_64& random) {
  static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz";
  static constexpr std::string_view letters_digits = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string token;
  for (std::size_t i = 0; i < size; ++i) {
    const bool can_be_hyphen = i > 0 && i + 1 < size && token.back() != '-';
    if (can_be_hyphen && i < 64 && ((hyphens >> i) & 1) != 0) {
      token += '-';
    } else {
      const bool starts = i == 0 || token.back() == '-';
      const std::string_view alphabet = starts ? letters : letters_digits;
      token += alphabet[random() % alphabet.size()];
    }
  }
  return token;
}

// The block conversion against the byte loop: every hyphen pattern of tokens up to 18 bytes (so
// every block edge of the first two blocks), then seeded random tokens up to the longest a name
// can hold. It reads up to 15 bytes past the token and writes up to 31 past its result, and no
// further.
TEST(PascalCase, BlocksAgreeWithTheByteLoop) {
  std::mt19937_64 random(20240611);
  std::vector<std::string> tokens;
  for (std::size_t size = 1; size <= 18; ++size) {
    for (std::uint64_t hyphens = 0; hyphens < (std::uint64_t{1} << size); hyphens += 2) {
      tokens.push_back(name_token(size, hyphens, random));
    }
  }
  for (int i = 0; i < 20000; ++i) {
    const std::size_t size = 1 + random() % 464;
    tokens.push_back(name_token(size, random() & random(), random));
  }
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token);
    ASSERT_TRUE(is_name_token(token));
    const std::string source = token + std::string(15, ':');
    std::string expected(token.size(), '\0');
    expected.resize(write_pascal_case(token, expected.data()));
    std::string out(expected.size() + 31 + 16, '#');
    const std::size_t written =
        cedar_impl::pascal_token_sse2(std::string_view(source).substr(0, token.size()),
                                            out.data());
    ASSERT_EQ(out.substr(0, written), expected);
    ASSERT_EQ(out.substr(expected.size() + 31), std::string(16, '#'));
  }
}
#endif

TEST(CedarEntity, TypeFromServiceAndResourceTypeIdFromResourceId) {
  const std::pair<std::string, std::string_view> cases[] = {
      {krn("iam", "eu", w, "project", u), "Cvl::Iam::Project"},
      {krn("object-store", "", "", "s3-bucket", u), "Cvl::ObjectStore::S3Bucket"},
      {krn("a-b-c", "1", w_upper, "x9-y8", u), "Cvl::ABC::X9Y8"},
  };
  for (const auto& [text, type] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parse_krn(text);
    ASSERT_TRUE(parsed.has_value());
    const CedarEntity entity = cedar_entity(*parsed);
    EXPECT_EQ(entity.entity_type.view(), type);
    EXPECT_EQ(entity.entity_id.view(), u);
  }
}

TEST(CedarEntity, IgnoresRegionOrgAndCaseOfTheId) {
  const std::string variants[] = {
      krn("iam", "eu-west-1", w, "project", u),
      krn("iam", "", w, "project", u),
      krn("iam", "eu-west-1", "", "project", u),
      krn("iam", "us-east-2", w_upper, "project", u_upper),
  };
  for (const auto& text : variants) {
    SCOPED_TRACE(text);
    const auto parsed = parse_krn(text);
    ASSERT_TRUE(parsed.has_value());
    const CedarEntity entity = cedar_entity(*parsed);
    EXPECT_EQ(entity.entity_type.view(), "Cvl::Iam::Project");
    EXPECT_EQ(entity.entity_id.view(), u);
    EXPECT_EQ(entity.entity_id.view(), hyphenated(parsed->resource_id()).view());
  }
}

TEST(CedarEntity, LongestServiceAndTypeFit) {
  // No region and no org leave 464 bytes for the two texts that the type is made of.
  const std::string text = krn("a" + std::string(399, 'b'), "", "", "c-" + std::string(62, 'd'), u);
  ASSERT_EQ(text.size(), max_krn_size);
  const auto parsed = parse_krn(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(cedar_entity(*parsed).entity_type.view(),
            "Cvl::A" + std::string(399, 'b') + "::CD" + std::string(61, 'd'));
}

}  // namespace
}  // namespace corvalen_kernel
