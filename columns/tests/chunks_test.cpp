// Reading Arrow string arrays of every layout, at an offset and with nulls, and refusing types
// and arrays that are not what a parameter takes.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "arrow_producer.hpp"
#include "corvalen_columns/arrow_import.hpp"

namespace corvalen_columns {
namespace {

using testing::ArrowProducer;
using testing::TextArrayDescription;

const std::vector<std::optional<std::string>> rows = {
    "short", std::nullopt, "", "exactly12byt", "thirteen-byte", std::string(300, 'x'),
    "\xff\xfe not utf-8 \x80", std::nullopt, "krn:cvl:iam:::project/x",
};

// Imports one array as the only chunk of an argument; the array stays the caller's.
std::expected<Imported<TextColumnChunk>, ImportError> import_whole(const ArrowSchema& schema,
                                                                   const ArrowArray& array) {
  ArrowArray borrowed = array;
  borrowed.release = [](ArrowArray* a) { a->release = nullptr; };
  std::vector<OwnedArray> arrays;
  arrays.push_back(OwnedArray::take(&borrowed));
  return import_text_column(schema, arrays);
}

std::expected<TextColumnChunk, ImportError> import_one(const ArrowSchema& schema,
                                                       const ArrowArray& array) {
  auto imported = import_whole(schema, array);
  if (!imported) return std::unexpected(imported.error());
  return imported->chunks.front();
}

std::vector<std::optional<std::string>> read(const TextColumnChunk& chunk) {
  std::vector<std::optional<std::string>> out;
  for (std::int64_t row = 0; row < chunk.length(); ++row) {
    if (chunk.valid(row)) {
      out.emplace_back(std::string(chunk.text(row)));
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

struct LayoutCase {
  TextLayout layout;
  const char* format;
  const char* name;
};

class EveryLayout : public ::testing::TestWithParam<LayoutCase> {};

// Every row at any offset, and the result's guess from the bytes of the rows in use alone: a
// one-row slice of a huge array must not reserve room for the whole array.
TEST_P(EveryLayout, ReadsEveryRowAtAnyOffset) {
  const struct {
    std::size_t first;
    std::size_t count;
  } slices[] = {{0, rows.size()}, {5, 1}, {3, 4}};
  for (std::size_t padding : {0u, 1u, 7u, 8u, 13u}) {
    for (const auto& slice : slices) {
      SCOPED_TRACE(::testing::Message() << "padding " << padding << ", rows from " << slice.first);
      TextArrayDescription made = testing::text_description(GetParam().layout, rows, padding);
      made.null_count = -1;
      made.length = static_cast<std::int64_t>(slice.count);
      made.offset = static_cast<std::int64_t>(padding + slice.first);
      const ArrowSchema schema = testing::schema_of(GetParam().format);
      ArrowProducer producer;
      const ArrowArray array = producer.text(made);
      const auto imported = import_whole(schema, array);
      ASSERT_TRUE(imported.has_value()) << describe(imported.error().malformed);
      const auto first = rows.begin() + static_cast<std::ptrdiff_t>(slice.first);
      const std::vector<std::optional<std::string>> in_use(
          first, first + static_cast<std::ptrdiff_t>(slice.count));
      EXPECT_EQ(read(imported->chunks.front()), in_use);
      std::size_t bytes = 0;
      for (const auto& row : in_use) bytes += row ? row->size() : 0;
      EXPECT_EQ(imported->bytes, bytes);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, EveryLayout,
                         ::testing::Values(LayoutCase{TextLayout::Utf8, "u", "Utf8"},
                                           LayoutCase{TextLayout::LargeUtf8, "U", "LargeUtf8"},
                                           LayoutCase{TextLayout::Utf8View, "vu", "Utf8View"}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Dictionary, ReadsThroughIndicesOfEveryWidthAndChecksTheirRange) {
  const TextArrayDescription values =
      testing::text_description(TextLayout::Utf8, {"zero", std::nullopt, "two"});
  testing::IndexArrayDescription indices = testing::index_description(2, {2, 0, 1, 1, 2});
  indices.bitmap = {0b10111};
  indices.missing = 0;
  indices.length = 4;
  indices.offset = 1;
  indices.null_count = 1;
  ArrowProducer producer;
  const ArrowArray array = producer.indices(indices, values);

  ArrowSchema values_schema = testing::schema_of("u");
  const ArrowSchema schema = testing::schema_of("s", &values_schema);
  const auto type = text_type_of(schema);
  ASSERT_TRUE(type.has_value());
  EXPECT_TRUE(type->dictionary_encoded);
  const auto chunk = import_one(schema, array);
  ASSERT_TRUE(chunk.has_value());
  // Row 1 is null by the dictionary value it points at, row 2 by its index's bit.
  EXPECT_EQ(read(*chunk), (std::vector<std::optional<std::string>>{
                              "zero", std::nullopt, std::nullopt, "two"}));

  // 3 is one past the dictionary, -1 below it.
  testing::IndexArrayDescription out_of_range = testing::index_description(2, {0, 3, 0xffff});
  for (std::int64_t length : {2, 3}) {
    out_of_range.length = length;
    const auto bad = import_one(schema, producer.indices(out_of_range, values));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().malformed,
              (Malformed{"a dictionary index is out of range", Malformed::Where::Row, 1}));
  }
}

// The guess sizes a mapping before any row is computed. A null view's length is never checked, so
// a producer may leave anything there; counting it, or a huge row whole, would map gigabytes for a
// small result, or fail to map them and refuse a valid column.
TEST(ResultGuess, CountsEachViewUpToTheLimitAndNoNullView) {
  TextArrayDescription made = testing::text_description(
      TextLayout::Utf8View, {"short", std::nullopt, std::string(20, 'a'), std::nullopt,
                             std::string(10000, 'b')});
  for (const std::int32_t garbage : {std::numeric_limits<std::int32_t>::max(), -5}) {
    made.views[1].size = garbage;
    made.views[3].size = garbage;
    ArrowProducer producer;
    ArrowArray array = producer.text(made);
    std::vector<OwnedArray> arrays;
    arrays.push_back(OwnedArray::take(&array));
    const auto imported = import_text_column(testing::schema_of("vu"), arrays);
    ASSERT_TRUE(imported.has_value()) << describe(imported.error().malformed);
    EXPECT_EQ(imported->bytes, 5u + 20u + std::size_t{guess_row_limit});
    // As a dictionary's values, they are counted the same way, and kept for the row loop, which
    // sizes the rows once it knows how it reads them.
    ArrowArray encoded = producer.indices(testing::index_description(4, {4, 0}), made);
    ArrowSchema values_schema = testing::schema_of("vu");
    std::vector<OwnedArray> dictionary_arrays;
    dictionary_arrays.push_back(OwnedArray::take(&encoded));
    const auto dictionary =
        import_text_column(testing::schema_of("i", &values_schema), dictionary_arrays);
    ASSERT_TRUE(dictionary.has_value()) << describe(dictionary.error().malformed);
    EXPECT_EQ(dictionary->bytes, 0u);
    EXPECT_EQ(dictionary->chunks.front().values_bytes, 5u + 20u + std::size_t{guess_row_limit});
  }
}

TEST(Types, NamesWhatAParameterDoesNotTake) {
  ArrowSchema binary = testing::schema_of("z");
  struct Case {
    const char* format;
    ArrowSchema* dictionary;
    const char* name;
  };
  const Case cases[] = {
      {"z", nullptr, "binary"},     {"vz", nullptr, "binary_view"},
      {"i", nullptr, "int32"},      {"+s", nullptr, "struct"},
      {"tsu:UTC", nullptr, "tsu:UTC"}, {"i", &binary, "dictionary<int32, binary>"},
  };
  for (const Case& c : cases) {
    const ArrowSchema schema = testing::schema_of(c.format, c.dictionary);
    EXPECT_FALSE(text_type_of(schema).has_value()) << c.format;
    EXPECT_EQ(type_name_of(schema), c.name);
  }
  EXPECT_EQ(number_type_of(testing::schema_of("l"), false), NumberLayout::Int64);
  EXPECT_EQ(number_type_of(testing::schema_of("g"), true), NumberLayout::Float64);
  EXPECT_FALSE(number_type_of(testing::schema_of("g"), false).has_value());
  EXPECT_FALSE(number_type_of(testing::schema_of("i"), true).has_value());
}

TEST(Malformed, ArraysWithoutTheirBuffersAreRefused) {
  const ArrowSchema utf8 = testing::schema_of("u");
  const ArrowSchema view = testing::schema_of("vu");
  ArrowProducer producer;
  TextArrayDescription made;
  made.length = 1;
  made.n_buffers = 2;
  made.missing = 0b11;
  EXPECT_EQ(import_one(utf8, producer.text(made)).error().malformed.reason,
            "a utf8 array needs 3 buffers");
  EXPECT_EQ(import_one(view, producer.text(made)).error().malformed.reason,
            "a utf8_view array needs at least 3 buffers");
  made.n_buffers = 3;
  made.missing = 0b111;
  EXPECT_EQ(import_one(utf8, producer.text(made)).error().malformed.reason,
            "the offsets or views buffer is missing");
  // No rows: nothing is read, so missing buffers are allowed.
  made.length = 0;
  EXPECT_TRUE(import_one(utf8, producer.text(made)).has_value());
  // No rows at an offset: the offset's own entry is read.
  made.offset = 2;
  EXPECT_EQ(import_one(utf8, producer.text(made)).error().malformed.reason,
            "the offsets or views buffer is missing");
}

}  // namespace
}  // namespace corvalen_columns
