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

// Each path's write_canonical gives the record's canonical text, into memory of exactly the
// text's size so that a sanitizer build catches a write past it, and writes nothing for an invalid
// text.
template <auto WriteCanonical>
void expect_same_canonical(const Parsed& expected, std::string_view text, std::string_view path) {
  SCOPED_TRACE(path);
  constexpr char untouched = '\x7f';
  const auto out = std::make_unique<char[]>(text.size());
  std::memset(out.get(), untouched, text.size());
  const auto written = WriteCanonical(text, out.get());
  ASSERT_EQ(expected.has_value(), written.has_value());
  const std::string_view result{out.get(), text.size()};
  if (!expected) {
    EXPECT_EQ(expected.error().kind(), written.error().kind());
    EXPECT_EQ(result.find_first_not_of(untouched), std::string_view::npos);
    return;
  }
  EXPECT_EQ(expected->canonical_view(), result);
}

// Each path's judgement alone gives the parse's outcome.
template <auto Judge>
void expect_same_judgement(const Parsed& expected, std::string_view text, std::string_view path) {
  SCOPED_TRACE(path);
  const auto judged = Judge(text);
  ASSERT_EQ(expected.has_value(), judged.has_value());
  if (!expected) {
    EXPECT_EQ(expected.error().kind(), judged.error().kind());
  }
}

// Each path's parse_in_place, on a record holding the text, makes the record the parse makes.
template <auto ParseInPlace>
void expect_same_in_place(const Parsed& expected, std::string_view text, std::string_view path) {
  SCOPED_TRACE(path);
  if (text.size() > max_krn_size) return;  // a record holds at most a name's bytes
  ResourceName record(krn_impl::RecordAccess::key(), text.size());
  if (!text.empty()) std::memcpy(krn_impl::RecordAccess::text_bytes(record), text.data(), text.size());
  const auto judged = ParseInPlace(record);
  ASSERT_EQ(expected.has_value(), judged.has_value());
  if (!expected) {
    EXPECT_EQ(expected.error().kind(), judged.error().kind());
    return;
  }
  expect_same(expected, Parsed(record), path);
}

// Every road of one path against the scalar parse.
template <auto Parse, auto WriteCanonical, auto Judge, auto ParseInPlace>
void expect_same_path(const Parsed& expected, std::string_view text, std::string_view path) {
  expect_same(expected, Parse(text), path);
  expect_same_canonical<WriteCanonical>(expected, text, path);
  expect_same_judgement<Judge>(expected, text, path);
  expect_same_in_place<ParseInPlace>(expected, text, path);
}

// The scalar parser is the definition; parse_krn and each vector path must give the same outcome.
// The parsers read a copy that ends exactly where the text does, so that a sanitizer build catches
// any read past the end.
inline Parsed parse_every_way(std::string_view original) {
  const auto bytes = std::make_unique<char[]>(original.size());
  if (!original.empty()) std::memcpy(bytes.get(), original.data(), original.size());
  const std::string_view text{bytes.get(), original.size()};
  Parsed scalar = krn_impl::scalar::parse(text);
  namespace paths = krn_impl;
  expect_same_path<&paths::scalar::parse, &paths::scalar::write_canonical, &paths::scalar::judge,
                   &paths::scalar::parse_in_place>(scalar, text, "scalar");
#if defined(__SSE2__)
  expect_same_path<&paths::sse2::parse, &paths::sse2::write_canonical, &paths::sse2::judge,
                   &paths::sse2::parse_in_place>(scalar, text, "sse2");
#endif
  expect_same(scalar, parse_krn(text), "parse_krn");
  expect_same_canonical<&write_canonical>(scalar, text, "write_canonical");
  EXPECT_EQ(error_kind(text), scalar ? std::string_view{} : scalar.error().kind()) << "error_kind";
  return scalar;
}

}  // namespace corvalen_kernel::testing_paths
