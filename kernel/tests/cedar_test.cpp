// The PascalCase conversion and the Cedar entity of a KRN.
#include <gtest/gtest.h>

#include <string>

#include "corvalen_kernel/cedar.hpp"
#include "krn_samples.hpp"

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
    EXPECT_EQ(entity.entity_id.view(), parsed->resource_id().hyphenated().view());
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
