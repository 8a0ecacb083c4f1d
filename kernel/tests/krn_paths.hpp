// Runs a text through every compiled KRN parser and insists that they all agree.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <expected>
#include <memory>
#include <string_view>

#include "corvalen_kernel/resource_name.hpp"
#include "krn_impl.hpp"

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
  EXPECT_EQ(expected->canonical_view(), actual->canonical_view());
}

// write_canonical gives the record's canonical text, into memory of exactly the text's size so that
// a sanitizer build catches a write past it, and writes nothing for an invalid text.
inline void expect_same_canonical(const Parsed& expected, std::string_view text) {
  SCOPED_TRACE("write_canonical");
  constexpr char untouched = '\x7f';
  const auto out = std::make_unique<char[]>(text.size());
  std::memset(out.get(), untouched, text.size());
  const auto written = write_canonical(text, out.get());
  ASSERT_EQ(expected.has_value(), written.has_value());
  const std::string_view result{out.get(), text.size()};
  if (!expected) {
    EXPECT_EQ(expected.error().kind(), written.error().kind());
    EXPECT_EQ(result.find_first_not_of(untouched), std::string_view::npos);
    return;
  }
  EXPECT_EQ(expected->canonical_view(), result);
}

// The scalar parser is the definition; parse_krn and each vector path must give the same outcome.
// The parsers read a copy that ends exactly where the text does, so that a sanitizer build catches
// any read past the end.
inline Parsed parse_every_way(std::string_view original) {
  const auto bytes = std::make_unique<char[]>(original.size());
  if (!original.empty()) std::memcpy(bytes.get(), original.data(), original.size());
  const std::string_view text{bytes.get(), original.size()};
  Parsed scalar = krn_impl::scalar::parse(text);
#if defined(__SSE2__)
  expect_same(scalar, krn_impl::sse2::parse(text), "sse2");
#endif
  expect_same(scalar, parse_krn(text), "parse_krn");
  expect_same_canonical(scalar, text);
  EXPECT_EQ(error_kind(text), scalar ? std::string_view{} : scalar.error().kind()) << "error_kind";
  return scalar;
}

}  // namespace corvalen_kernel::testing_paths
