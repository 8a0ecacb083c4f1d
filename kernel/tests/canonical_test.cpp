// The canonical text of a KRN and its five field views.
#include <gtest/gtest.h>

#include <string>

#include "corvalen_kernel/resource_name.hpp"
#include "krn_samples.hpp"
#include "kernel_helpers.hpp"

namespace corvalen_kernel {
namespace {

using namespace samples;
using namespace std::string_literals;

// One row: text is parsed, canonical is the text it must turn into, and the other members are the
// fields expected from the parsed name, with an empty region or org where the text has none. The
// fields can be views because the rows fill them from literals and samples, while text and
// canonical are often composed at run time and so are owned.
struct ViewCase {
  std::string name;
  std::string text;
  std::string canonical;
  std::string_view service;
  std::string_view region;
  std::string_view org;
  std::string_view resource_type;
  std::string_view resource_id;
};

TEST(Canonical, TextAndViews) {
  const ViewCase cases[] = {
      {"already canonical", krn("iam", "eu-west-1", w, "project", u),
       krn("iam", "eu-west-1", w, "project", u), "iam", "eu-west-1", w, "project", u},
      {"upper-case uuids", krn("iam", "eu-west-1", w_upper, "project", u_upper),
       krn("iam", "eu-west-1", w, "project", u), "iam", "eu-west-1", w, "project", u},
      {"mixed-case id, no org", krn("object-store", "1-2", "", "s3-bucket", u_mixed),
       "krn:cvl:object-store:1-2::s3-bucket/"s + std::string(u), "object-store", "1-2", "",
       "s3-bucket", u},
      {"no region", krn("iam", "", w_upper, "project", u),
       "krn:cvl:iam::"s + std::string(w) + ":project/" + std::string(u), "iam", "", w, "project",
       u},
      {"no region, no org", "krn:cvl:a:::b/"s + std::string(u_upper),
       "krn:cvl:a:::b/"s + std::string(u), "a", "", "", "b", u},
      {"all-zero org", krn("iam", "eu", nil, "project", nil), krn("iam", "eu", nil, "project", nil),
       "iam", "eu", nil, "project", nil},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_krn(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().kind();
    const KrnText text = canonical(*parsed);
    EXPECT_EQ(text.view(), c.canonical);
    // Canonicalizing only changes the case of the UUIDs, so the length must equal the input's:
    // "krn:cvl:a:::b/" and a UUID are 14 + 36 = 50 bytes before and after.
    EXPECT_EQ(text.size(), c.text.size());
    EXPECT_EQ(parsed->service(), c.service);
    EXPECT_EQ(parsed->region(), c.region);
    EXPECT_EQ(org_text(*parsed).view(), c.org);
    EXPECT_EQ(parsed->resource_type(), c.resource_type);
    // The id is rendered in its output form first, so an input with u_upper or u_mixed is still
    // expected to give the lower-case u.
    EXPECT_EQ(hyphenated(parsed->resource_id()).view(), c.resource_id);

    // Canonical text is a fixed point, and it is the views joined by the template.
    const auto again = parse_krn(text.view());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(canonical(*again).view(), c.canonical);
    EXPECT_EQ(text.view(), krn(c.service, c.region, c.org, c.resource_type, c.resource_id));
  }
}

TEST(Canonical, LongestNameKeepsEveryByte) {
  const std::string text =
      krn(std::string(200, 's'), std::string(100, 'r'), u_upper, std::string(128, 't'), w_upper);
  // Guards the sample itself: 12 template bytes and 200 + 100 + 36 + 128 + 36 of fields must land
  // exactly on the limit, or the test would no longer cover the longest name.
  ASSERT_EQ(text.size(), max_krn_size);
  const auto parsed = parse_krn(text);
  ASSERT_TRUE(parsed.has_value());
  // Both UUIDs go in upper case and are expected in lower case, so the comparison covers the
  // lowering at full length as well as a lost or cut byte.
  EXPECT_EQ(canonical(*parsed).view(),
            krn(std::string(200, 's'), std::string(100, 'r'), u, std::string(128, 't'), w));
}

}  // namespace
}  // namespace corvalen_kernel
