// The builder decides on the fields what composing their text and parsing it would: every
// combination of a table of fields, held to the scalar parser on the composed text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "corvalen_kernel/build.hpp"
#include "krn_samples.hpp"
#include "krn_impl.hpp"

namespace corvalen_kernel {
namespace {

using namespace samples;

// For each field: valid forms, each rule's failures, and the two separators in every place. The
// long forms take the builder past the size where it composes and parses instead of judging the
// fields itself, alone or with each other, so both of its roads are held to the reference.
const std::string long_name(120, 'n');
const std::string long_name_broken = long_name + "N";
const std::string long_region = std::string(60, 'r') + "-1";
const std::string long_region_colon = std::string(60, 'r') + ":1";
const std::string_view names[] = {"iam", "my-type2", "", "Iam", "a-", "a:b", "a/b", "/",
                                  long_name, long_name_broken};
const std::string_view regions[] = {"", "eu-west-1", "1-2", "EU", "-eu", "e:u", "e/u", ":",
                                    long_region, long_region_colon};
constexpr std::string_view orgs[] = {
    "", u, u_upper, nil, "01234567-89ab-cdef-fedc-ba987654321", "01234567-89ab-cdef-fedc-ba987654321:",
    "01234567-89ab-cdef-fedc-ba987654321/", "0123456789abcdef0123456789abcdef"};
constexpr std::string_view ids[] = {u,
                                    u_mixed,
                                    "",
                                    "01234567-89ab-cdef-fedc-ba987654321g",
                                    "01234567-89ab-cdef-fedc-ba98765432:0",
                                    "01234567-89ab-cdef-fedc-ba98765432/0",
                                    "/01234567-89ab-cdef-fedc-ba9876543210",
                                    "01234567-89ab-cdef-fedc-ba9876543210 "};

TEST(BuildReference, EveryCombinationMatchesComposeThenParse) {
  for (const auto service : names) {
    for (const auto region : regions) {
      for (const auto org : orgs) {
        for (const auto type : names) {
          for (const auto id : ids) {
            const std::string composed = krn(service, region, org, type, id);
            SCOPED_TRACE(composed);
            const auto reference = krn_impl::scalar::parse(composed);
            const auto built = build_name(service, region, org, type, id);
            ASSERT_EQ(built.has_value(), reference.has_value());
            if (!reference) {
              ASSERT_EQ(built.error().kind(), reference.error().kind());
              continue;
            }
            ASSERT_EQ(built->canonical_view(), reference->canonical_view());
            ASSERT_EQ(built->service(), reference->service());
            ASSERT_EQ(built->region(), reference->region());
            ASSERT_EQ(built->org(), reference->org());
            ASSERT_EQ(built->resource_type(), reference->resource_type());
            ASSERT_EQ(built->resource_id(), reference->resource_id());
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvalen_kernel
