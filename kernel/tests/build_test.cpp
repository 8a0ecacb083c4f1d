// Building a KRN from five fields: the outcome for each kind of field, and the round trip.
#include <gtest/gtest.h>

#include <string>

#include "corvalen_kernel/build.hpp"
#include "krn_samples.hpp"
#include "kernel_helpers.hpp"

namespace corvalen_kernel {
namespace {

using namespace samples;
using namespace std::string_literals;

// One row of the outcome table. The five fields go to build in template order, name labels the
// failure trace, and ok decides whether expected is compared with the built text or with the
// error's token. The strings are owned because many rows are concatenations made at run time, and
// one field carries an embedded NUL.
struct BuildCase {
  std::string name;
  std::string service, region, org, resource_type, resource_id;
  std::string expected;  // the canonical text, or the token of the error
  bool ok;
};

// A row that must build: expected takes the canonical text, so UUIDs in it are lower case even
// where the org or id passed in is not.
BuildCase valid(std::string name, std::string service, std::string region, std::string org,
                std::string type, std::string id, std::string canonical) {
  return {std::move(name), std::move(service), std::move(region), std::move(org), std::move(type),
          std::move(id), std::move(canonical), true};
}

// A row that must fail: expected takes the token of the one error that build has to report, even
// when several fields are bad.
BuildCase invalid(std::string name, std::string service, std::string region, std::string org,
                  std::string type, std::string id, std::string token) {
  return {std::move(name), std::move(service), std::move(region), std::move(org), std::move(type),
          std::move(id), std::move(token), false};
}

TEST(Build, OutcomeTable) {
  // Owned copies of the samples, since the rows join them to other strings with +, which a
  // string_view does not offer here.
  const std::string U(u), W(w);
  // Fields of 200 + 100 + 36 + 128 + 36 = 500 bytes: the most that fits in 512.
  const std::string s200(200, 's'), r100(100, 'r'), t128(128, 't');
  // The template adds 12 bytes to the fields ("krn:cvl:", three colons and a slash), so 500 bytes
  // of fields make exactly 512 and one more is too long. The invalid rows also fix which error
  // wins. A colon in a field gives wrong-field-count, whichever field holds it, while a slash is a
  // path error only in the type or the id and otherwise counts against its own field. With IAM,
  // EU, abc, PROJECT and xyz every field is bad, yet bad-service is the answer.
  const BuildCase cases[] = {
      valid("typical", "iam", "eu-west-1", W, "project", U,
            krn("iam", "eu-west-1", w, "project", u)),
      valid("upper-case uuids lowered", "iam", "eu", std::string(w_upper), "project",
            std::string(u_mixed), krn("iam", "eu", w, "project", u)),
      valid("no org", "iam", "eu", "", "project", U, "krn:cvl:iam:eu::project/" + U),
      valid("no region, no org", "iam", "", "", "project", U, "krn:cvl:iam:::project/" + U),
      valid("all-zero org", "iam", "", std::string(nil), "project", U,
            "krn:cvl:iam::" + std::string(nil) + ":project/" + U),
      valid("500 bytes of fields", s200, r100, U, t128, W, krn(s200, r100, u, t128, w)),

      invalid("501 bytes of fields", s200 + "s", r100, U, t128, W, "too-long"),
      invalid("all empty", "", "", "", "", "", "bad-service"),
      invalid("upper fields, bad uuids", "IAM", "EU", "abc", "PROJECT", "xyz", "bad-service"),

      invalid("colon in service", "i:am", "eu", U, "project", W, "wrong-field-count"),
      invalid("colon in region", "iam", "e:u", U, "project", W, "wrong-field-count"),
      invalid("colon in org", "iam", "eu", "urn:uuid:" + U, "project", W, "wrong-field-count"),
      invalid("colon in type", "iam", "eu", U, "pro:ject", W, "wrong-field-count"),
      invalid("colon in id", "iam", "eu", U, "project", W + ":", "wrong-field-count"),

      invalid("slash in service", "i/am", "eu", U, "project", W, "bad-service"),
      invalid("slash in region", "iam", "e/u", U, "project", W, "bad-region"),
      invalid("slash in org", "iam", "eu", U + "/", "project", W, "bad-org"),
      invalid("slash in type", "iam", "eu", U, "pro/ject", W, "bad-resource-path"),
      invalid("slash in id", "iam", "eu", U, "project", "/" + W, "bad-resource-path"),

      invalid("bad region", "iam", "EU", U, "project", W, "bad-region"),
      invalid("org of 32 digits", "iam", "eu", "0123456789abcdeffedcba9876543210", "project", W,
              "bad-org"),
      invalid("org in braces", "iam", "eu", "{" + U + "}", "project", W, "bad-org"),
      invalid("bad type", "iam", "eu", U, "Project", W, "bad-resource-type"),
      invalid("empty type", "iam", "eu", U, "", W, "bad-resource-type"),
      invalid("id of 32 digits", "iam", "eu", U, "project", "a0b1c2d3e4f54a6b8c7d9e0f1a2b3c4d",
              "bad-resource-id"),
      invalid("id in braces", "iam", "eu", U, "project", "{" + W + "}", "bad-resource-id"),
      invalid("empty id", "iam", "eu", U, "project", "", "bad-resource-id"),
      invalid("NUL in service", "ia\0m"s, "eu", U, "project", W, "bad-service"),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = build(c.service, c.region, c.org, c.resource_type, c.resource_id);
    if (c.ok) {
      // The streamed message is evaluated only when the assertion fails, so error() is read only
      // when there is no value. The ASSERT form also leaves the test before the next line
      // dereferences an empty result.
      ASSERT_TRUE(built.has_value()) << built.error().kind();
      EXPECT_EQ(built->view(), c.expected);
    } else {
      // The mirror case: the view is streamed only if a name was built after all, and error()
      // below is reached only without one.
      ASSERT_FALSE(built.has_value()) << built->view();
      EXPECT_EQ(built.error().kind(), c.expected);
    }
  }
}

// However much the fields hold, and whatever they hold, more than 500 bytes is too long.
TEST(Build, OversizedFieldsAreTooLong) {
  // A megabyte of colons would be wrong-field-count if the content were judged first, so TooLong
  // here shows that length takes precedence.
  const std::string huge(1 << 20, ':');
  const std::string U(u);
  EXPECT_EQ(build(huge, "", "", "", "").error(), KrnError::Kind::TooLong);
  // The same in the last field, behind four valid ones.
  EXPECT_EQ(build("iam", "eu", U, "project", huge).error(), KrnError::Kind::TooLong);
  // No field is over 500 bytes by itself, but 5 * 101 = 505, so it is the sum that must be
  // checked.
  const std::string hundred_one(101, 'a');
  EXPECT_EQ(build(hundred_one, hundred_one, hundred_one, hundred_one, hundred_one).error(),
            KrnError::Kind::TooLong);
  // One byte over the limit, all of it in a single field.
  EXPECT_EQ(build(std::string(501, 'a'), "", "", "", "").error(), KrnError::Kind::TooLong);
}

// The five views of a parsed name build it back into its canonical text.
TEST(Build, RoundTripsThroughTheViews) {
  // The samples cover an absent region and org, an all-zero org, upper-case UUIDs, and a name of
  // the full 512 bytes.
  const std::string texts[] = {
      typical(),
      "krn:cvl:a:::b/"s + std::string(u_upper),
      krn("object-store", "1-2", nil, "s3-bucket", u),
      krn(std::string(200, 's'), std::string(100, 'r'), u_upper, std::string(128, 't'), w_upper),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto parsed = parse_krn(text);
    ASSERT_TRUE(parsed.has_value());
    // org_text and hyphenated return owned temporaries. Their views stay valid until this whole
    // expression ends, which is long enough for build, whose result owns its text.
    const auto built = build(parsed->service(), parsed->region(), org_text(*parsed).view(),
                             parsed->resource_type(), hyphenated(parsed->resource_id()).view());
    ASSERT_TRUE(built.has_value()) << built.error().kind();
    // Compared with the canonical text rather than the input, because two of the samples have
    // upper-case UUIDs that come back lowered.
    EXPECT_EQ(built->view(), canonical(*parsed).view());
  }
}

}  // namespace
}  // namespace corvalen_kernel
