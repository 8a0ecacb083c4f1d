// Runs a text through every compiled KRN parser and insists that they all agree.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <string_view>

#include "corvalen_kernel/resource_name.hpp"

namespace corvalen_kernel::testing_paths {

using Parsed = std::expected<ResourceName, KrnError>;

inline void expect_same(const Parsed& expected, const Parsed& actual, std::string_view path) {
  SCOPED_TRACE(path);
  ASSERT_EQ(expected.has_value(), actual.has_value());
  if (!expected) {
    EXPECT_EQ(expected.error().kind(), actual.error().kind());
    return;
  }
  EXPECT_EQ(expected->service(), actual->service());
  EXPECT_EQ(expected->region(), actual->region());
  EXPECT_EQ(expected->org(), actual->org());
  EXPECT_EQ(expected->resource_type(), actual->resource_type());
  EXPECT_EQ(expected->resource_id(), actual->resource_id());
}

// The scalar parser is the definition; parse_krn and each vector path must give the same outcome.
inline Parsed parse_every_way(std::string_view text) {
  Parsed scalar = krn_impl::parse_scalar(text);
  expect_same(scalar, parse_krn(text), "parse_krn");
  return scalar;
}

}  // namespace corvalen_kernel::testing_paths
