// Every check the import makes before the row loop: a producer's array broken in one way is
// refused with exactly that fault and where it is; arrays that only look odd are read in full.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "arrow_producer.hpp"
#include "corvalen_columns/arrow_import.hpp"

namespace corvalen_columns {
namespace {

using testing::ArrowProducer;
using testing::IndexArrayDescription;
using testing::NumberArrayDescription;
using testing::Rows;
using testing::TextArrayDescription;
using Where = Malformed::Where;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// Two chunks of texts, so that rows are counted across them: the first holds one row, the second
// the rows below behind two padding rows that its offset skips. Rows 3 and 4 of the argument lie
// in variadic buffers 1 and 0 when the layout is utf8_view.
const Rows first_rows = {"first"};
// The texts of 13 and 14 bytes are past the 12 that a view holds inline, so as utf8_view they need
// variadic buffers, which gives the view faults below something to break. The other rows do not
// need one.
const Rows rows = {"short", std::nullopt, "thirteen-byte", "fourteen-bytes", ""};

struct Broken {
  const char* name;
  TextLayout layout;
  std::function<void(TextArrayDescription&)> breaks;
  Malformed fault;
};

// Gives the arrays a release callback that marks them released and frees nothing. The memory stays
// with the test's fixtures, which must live until the import and the reads of its chunks are done.
// The arrays come by value, so the test's own structs keep their fields.
std::vector<OwnedArray> borrowed(std::vector<ArrowArray> arrays) {
  std::vector<OwnedArray> owned;
  for (ArrowArray& array : arrays) {
    array.release = [](ArrowArray* a) { a->release = nullptr; };
    owned.push_back(OwnedArray::take(&array));
  }
  return owned;
}

const char* format_of(TextLayout layout) {
  switch (layout) {
    case TextLayout::Utf8: return "u";
    case TextLayout::LargeUtf8: return "U";
    case TextLayout::Utf8View: return "vu";
    case TextLayout::Items: break;  // no Arrow layout
  }
  return "";
}

const std::vector<Broken> broken_arrays = {
    {"NegativeLength", TextLayout::Utf8, [](TextArrayDescription& d) { d.length = -1; },
     {"negative length or offset"}},
    {"NegativeOffset", TextLayout::Utf8View, [](TextArrayDescription& d) { d.offset = -2; },
     {"negative length or offset"}},
    {"OffsetPositionOverflows", TextLayout::LargeUtf8,
     [](TextArrayDescription& d) { d.offset = int64_max / 8 - d.length; },
     {"the length and offset are too large"}},
    {"ViewPositionOverflows", TextLayout::Utf8View,
     [](TextArrayDescription& d) { d.length = int64_max / 16; },
     {"the length and offset are too large"}},
    {"NullCountBelowMinusOne", TextLayout::Utf8, [](TextArrayDescription& d) { d.null_count = -2; },
     {"the null count is out of range"}},
    {"NullCountAboveLength", TextLayout::Utf8, [](TextArrayDescription& d) { d.null_count = 6; },
     {"the null count is out of range"}},
    {"Children", TextLayout::LargeUtf8, [](TextArrayDescription& d) { d.n_children = 1; },
     {"an array of this type has no children"}},
    {"Utf8WithTwoBuffers", TextLayout::Utf8, [](TextArrayDescription& d) { d.n_buffers = 2; },
     {"a utf8 array needs 3 buffers"}},
    {"Utf8WithFourBuffers", TextLayout::Utf8, [](TextArrayDescription& d) { d.n_buffers = 4; },
     {"a utf8 array needs 3 buffers"}},
    {"LargeUtf8WithFourBuffers", TextLayout::LargeUtf8,
     [](TextArrayDescription& d) { d.n_buffers = 4; },
     {"a large_utf8 array needs 3 buffers"}},
    {"Utf8ViewWithTwoBuffers", TextLayout::Utf8View,
     [](TextArrayDescription& d) { d.n_buffers = 2; },
     {"a utf8_view array needs at least 3 buffers"}},
    {"NoBuffers", TextLayout::Utf8, [](TextArrayDescription& d) { d.buffers_null = true; },
     {"the buffers are missing"}},
    {"NoBitmapForCountedNulls", TextLayout::Utf8,
     [](TextArrayDescription& d) { d.missing = 1 << 0; },
     {"the validity bitmap is missing"}},
    {"NoOffsets", TextLayout::Utf8, [](TextArrayDescription& d) { d.missing = 1 << 1; },
     {"the offsets or views buffer is missing"}},
    {"NoViews", TextLayout::Utf8View, [](TextArrayDescription& d) { d.missing = 1 << 1; },
     {"the offsets or views buffer is missing"}},
    {"NoDataUnderBytes", TextLayout::LargeUtf8,
     [](TextArrayDescription& d) { d.missing = 1 << 2; }, {"the data buffer is missing"}},
    {"NoVariadicSizes", TextLayout::Utf8View,
     [](TextArrayDescription& d) { d.missing = 1 << 4; },
     {"the variadic buffer sizes are missing"}},
    {"NegativeVariadicSize", TextLayout::Utf8View,
     [](TextArrayDescription& d) { d.variadic_sizes[1] = -1; },
     {"a variadic buffer's size is negative"}},
    {"NoVariadicBufferUnderItsSize", TextLayout::Utf8View,
     [](TextArrayDescription& d) { d.missing = 1 << 3; }, {"a variadic buffer is missing"}},
    // The smallest size that needs a buffer, judged before any view is read.
    {"NoVariadicBufferUnderOneByte", TextLayout::Utf8View,
     [](TextArrayDescription& d) {
       d.variadic_sizes[1] = 1;
       d.missing = 1 << 3;
     },
     {"a variadic buffer is missing"}},
    // Offsets 2..7 are the slice's; the first of them is the first row's start. The padding's
    // offsets before it stay 0, so only the slice's own first offset is negative.
    {"NegativeFirstOffset", TextLayout::Utf8,
     [](TextArrayDescription& d) { d.offsets[2] = -8; },
     {"an offset is negative", Where::Row, 1}},
    {"LargeNegativeFirstOffset", TextLayout::LargeUtf8,
     [](TextArrayDescription& d) { d.offsets[2] = -(std::int64_t{1} << 40); },
     {"an offset is negative", Where::Row, 1}},
    {"OffsetsDecrease", TextLayout::Utf8,
     [](TextArrayDescription& d) { d.offsets[5] = d.offsets[4] - 1; },
     {"the offsets decrease", Where::Row, 3}},
    // The last step goes from the top of int32 to its bottom, a difference that wraps to +1 in
    // 32 bits.
    {"OffsetsJumpFromInt32MaxToMin", TextLayout::Utf8,
     [](TextArrayDescription& d) {
       d.offsets[6] = std::numeric_limits<std::int32_t>::max();
       d.offsets[7] = std::numeric_limits<std::int32_t>::min();
     },
     {"the offsets decrease", Where::Row, 5}},
    {"LargeOffsetsDecreaseAtTheLastRow", TextLayout::LargeUtf8,
     [](TextArrayDescription& d) { d.offsets[7] = d.offsets[6] - 1; },
     {"the offsets decrease", Where::Row, 5}},
    {"NegativeViewLength", TextLayout::Utf8View,
     [](TextArrayDescription& d) { d.views[2].size = -5; },
     {"a view's length is negative", Where::Row, 1}},
    {"ViewNamesAMissingBuffer", TextLayout::Utf8View,
     [](TextArrayDescription& d) { d.views[5].buffer = 2; },
     {"a view names a variadic buffer that does not exist", Where::Row, 4}},
    {"ViewNamesANegativeBuffer", TextLayout::Utf8View,
     [](TextArrayDescription& d) { d.views[4].buffer = -1; },
     {"a view names a variadic buffer that does not exist", Where::Row, 3}},
    {"ViewStartsPastItsBuffer", TextLayout::Utf8View,
     [](TextArrayDescription& d) { d.views[4].start = 1 << 30; },
     {"a view reaches outside its variadic buffer", Where::Row, 3}},
    {"ViewEndsPastItsBuffer", TextLayout::Utf8View,
     [](TextArrayDescription& d) { d.views[5].start = 1; },
     {"a view reaches outside its variadic buffer", Where::Row, 4}},
    {"ViewStartsBelowItsBuffer", TextLayout::Utf8View,
     [](TextArrayDescription& d) { d.views[5].start = -1; },
     {"a view reaches outside its variadic buffer", Where::Row, 4}},
};

// GoogleTest finds this overload by argument-dependent lookup and prints a failing parameter as
// its name instead of a dump of its bytes.
void PrintTo(const Broken& broken, std::ostream* out) { *out << broken.name; }

class BrokenArray : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenArray, IsRefusedWithItsFaultAndRow) {
  const Broken& c = GetParam();
  TextArrayDescription second = testing::text_description(c.layout, rows, 2);
  second.null_count = 3;
  c.breaks(second);
  ArrowProducer producer;
  const ArrowArray first = producer.text(testing::text_description(c.layout, first_rows));
  const ArrowSchema schema = testing::schema_of(format_of(c.layout));
  const auto imported = import_text_column(schema, borrowed({first, producer.text(second)}));
  ASSERT_FALSE(imported.has_value());
  EXPECT_FALSE(imported.error().wrong_type);
  EXPECT_EQ(imported.error().malformed, c.fault) << describe(imported.error().malformed);
}

INSTANTIATE_TEST_SUITE_P(Checks, BrokenArray, ::testing::ValuesIn(broken_arrays),
                         [](const ::testing::TestParamInfo<Broken>& info) {
                           // GoogleTest accepts letters, digits and underscores in these names and
                           // needs them to be distinct, so new entries in broken_arrays have to
                           // keep to that.
                           return std::string(info.param.name);
                         });

// Every byte position an element can reach, (offset + length + 1) times its width, stays inside
// int64. At the last offset + length that does, the array goes on to its next check (a wrong
// buffer count here, so that no buffer is read); one further, or offset and length summing to
// int64's top, it is refused.
TEST(Fields, PositionsStopAtWhatInt64Holds) {
  ArrowSchema utf8 = testing::schema_of("u");
  struct Case {
    const char* format;
    ArrowSchema* dictionary;
    std::int64_t width;
    Malformed next;
  };
  const Case cases[] = {
      {"u", nullptr, 4, {"a utf8 array needs 3 buffers"}},
      {"U", nullptr, 8, {"a large_utf8 array needs 3 buffers"}},
      {"vu", nullptr, 16, {"a utf8_view array needs at least 3 buffers"}},
      {"c", &utf8, 1, {"a dictionary's indices need two buffers"}},
      {"L", &utf8, 8, {"a dictionary's indices need two buffers"}},
      {"l", nullptr, 8, {"a numeric array needs two buffers"}},
  };
  const Malformed too_large{"the length and offset are too large"};
  for (const Case& c : cases) {
    const std::int64_t last = int64_max / c.width - 1;
    struct Slice {
      std::int64_t offset;
      std::int64_t length;
      const Malformed& fault;
    };
    const Slice slices[] = {{0, last, c.next},          {5, last - 5, c.next},
                            {0, last + 1, too_large},   {5, last - 4, too_large},
                            {std::int64_t{1} << 62, int64_max - (std::int64_t{1} << 62), too_large}};
    for (const Slice& slice : slices) {
      SCOPED_TRACE(::testing::Message() << c.format << " at " << slice.offset << " + " << slice.length);
      ArrowProducer producer;
      const ArrowSchema schema = testing::schema_of(c.format, c.dictionary);
      std::expected<void, ImportError> imported;
      if (c.dictionary != nullptr) {
        IndexArrayDescription indices = testing::index_description(static_cast<std::uint8_t>(c.width), {});
        indices.offset = slice.offset;
        indices.length = slice.length;
        indices.n_buffers = 3;
        const auto values = testing::text_description(TextLayout::Utf8, {"a"});
        auto got = import_text_column(schema, borrowed({producer.indices(indices, values)}));
        if (!got) imported = std::unexpected(got.error());
      } else if (std::string_view(c.format) == "l") {
        NumberArrayDescription numbers = testing::number_description({});
        numbers.offset = slice.offset;
        numbers.length = slice.length;
        numbers.n_buffers = 3;
        auto got = import_number_column<std::int64_t>(schema, borrowed({producer.numbers(numbers)}), false);
        if (!got) imported = std::unexpected(got.error());
      } else {
        TextArrayDescription texts;
        texts.offset = slice.offset;
        texts.length = slice.length;
        texts.n_buffers = 2;
        auto got = import_text_column(schema, borrowed({producer.text(texts)}));
        if (!got) imported = std::unexpected(got.error());
      }
      ASSERT_FALSE(imported.has_value());
      EXPECT_EQ(imported.error().malformed, slice.fault) << describe(imported.error().malformed);
    }
  }
}

// The suffix depends on the place: none for the array as a whole, otherwise the dictionary, a row
// or a dictionary index. The number is printed as stored, counted from 0.
TEST(BrokenArray, FaultsAreDescribedWithWhereTheyAre) {
  EXPECT_EQ(describe({"the offsets decrease", Where::Row, 7}), "the offsets decrease at row 7");
  EXPECT_EQ(describe({"a utf8 array needs 3 buffers", Where::Dictionary}),
            "a utf8 array needs 3 buffers in its dictionary");
  EXPECT_EQ(describe({"a view's length is negative", Where::DictionaryValue, 2}),
            "a view's length is negative at dictionary index 2");
  EXPECT_EQ(describe({"the buffers are missing"}), "the buffers are missing");
}

// What the checks leave alone: the offsets and views outside the slice and of null rows, and
// buffers no row in use reads.
TEST(OddButValid, ArraysAreReadInFull) {
  for (TextLayout layout : {TextLayout::Utf8, TextLayout::LargeUtf8, TextLayout::Utf8View}) {
    SCOPED_TRACE(format_of(layout));
    TextArrayDescription made = testing::text_description(layout, rows, 2);
    // Padding rows 0 and 1 lie outside the slice: garbage there is never read.
    if (layout == TextLayout::Utf8View) {
      made.views[0].size = -7;
      // Row 1 of the slice is null: its view is never read either.
      made.views[3].size = -7;
    } else {
      made.offsets[0] = layout == TextLayout::Utf8 ? 1000 : -1000;
    }
    ArrowProducer producer;
    const auto imported = import_text_column(testing::schema_of(format_of(layout)),
                                             borrowed({producer.text(made)}));
    ASSERT_TRUE(imported.has_value()) << describe(imported.error().malformed);
    const TextColumnChunk& chunk = imported->chunks.front();
    Rows read;
    for (std::int64_t row = 0; row < chunk.length(); ++row) {
      read.push_back(chunk.valid(row) ? std::optional<std::string>(chunk.text(row)) : std::nullopt);
    }
    EXPECT_EQ(read, rows);
  }
  // Empty texts only: the data buffer may be left out.
  TextArrayDescription empty = testing::text_description(TextLayout::Utf8, {"", ""});
  empty.missing = 1 << 2;
  ArrowProducer producer;
  const auto imported = import_text_column(testing::schema_of("u"), borrowed({producer.text(empty)}));
  ASSERT_TRUE(imported.has_value());
  EXPECT_EQ(imported->chunks.front().text(1), "");
}

// Dictionary-encoded arrays: the indices of every width, the dictionary as a whole, and each of
// its values, which are all computed and so all checked.
// Indices of `width` bytes, their row 2 null, into two utf8_view values read at offset 1.
struct Dictionary {
  TextArrayDescription values =
      testing::text_description(TextLayout::Utf8View, {"zero", "thirteen-byte"}, 1);
  IndexArrayDescription indices;

  Dictionary(std::uint8_t width, std::vector<std::uint64_t> raw)
      : indices(testing::index_description(width, std::move(raw))) {
    indices.bitmap = {0b1011};
    indices.missing = 0;
    indices.null_count = 1;
  }
  ArrowArray array(ArrowProducer& producer) const { return producer.indices(indices, values); }
};

struct IndexCase {
  const char* format;
  std::uint8_t width;
  std::vector<std::uint64_t> indices;
  std::optional<Malformed> fault;
};

TEST(DictionaryIndices, AreCheckedWithTheirWidthAndSign) {
  const std::uint64_t minus_one = ~std::uint64_t{0};
  const IndexCase cases[] = {
      {"c", 1, {0, 1, 5, 1}, std::nullopt},  // the null row's index is never read
      {"c", 1, {0, 1, 0, 2}, Malformed{"a dictionary index is out of range", Where::Row, 4}},
      {"c", 1, {0, minus_one, 0, 0}, Malformed{"a dictionary index is out of range", Where::Row, 2}},
      {"C", 1, {0, 255, 0, 0}, Malformed{"a dictionary index is out of range", Where::Row, 2}},
      {"C", 1, {0, 1, 0, 2}, Malformed{"a dictionary index is out of range", Where::Row, 4}},
      {"s", 2, {1, 0, 0, minus_one}, Malformed{"a dictionary index is out of range", Where::Row, 4}},
      {"S", 2, {1, 0, 0, 65535}, Malformed{"a dictionary index is out of range", Where::Row, 4}},
      {"i", 4, {1, 1, 0, 0}, std::nullopt},
      {"I", 4, {1, 0x80000000u, 0, 0}, Malformed{"a dictionary index is out of range", Where::Row, 2}},
      {"l", 8, {minus_one, 0, 0, 0}, Malformed{"a dictionary index is out of range", Where::Row, 1}},
      {"L", 8, {0, 1, 0, minus_one}, Malformed{"a dictionary index is out of range", Where::Row, 4}},
      {"L", 8, {0, 1, 0, 1}, std::nullopt},
  };
  ArrowSchema values_schema = testing::schema_of("vu");
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.format);
    Dictionary made(c.width, c.indices);
    // One row in front, in a chunk of its own, so that rows are counted across chunks.
    Dictionary leading(c.width, {0});
    leading.indices.null_count = 0;
    ArrowProducer producer;
    const auto imported =
        import_text_column(testing::schema_of(c.format, &values_schema),
                           borrowed({leading.array(producer), made.array(producer)}));
    if (!c.fault) {
      ASSERT_TRUE(imported.has_value()) << describe(imported.error().malformed);
      EXPECT_EQ(imported->rows, 5);
    } else {
      ASSERT_FALSE(imported.has_value());
      EXPECT_EQ(imported.error().malformed, *c.fault) << describe(imported.error().malformed);
    }
  }
}

// A dictionary of 300 values, more than a byte reaches: an unsigned byte above 127 is a value in
// it, and a signed byte of all ones is -1, outside it.
TEST(DictionaryIndices, BytesAreReadWithTheirSignAgainstALargeDictionary) {
  std::vector<std::optional<std::string>> many;
  for (int value = 0; value < 300; ++value) many.emplace_back(std::to_string(value));
  const TextArrayDescription values = testing::text_description(TextLayout::Utf8, many);
  ArrowSchema values_schema = testing::schema_of("u");
  struct Case {
    const char* format;
    std::vector<std::uint64_t> indices;
    std::optional<Malformed> fault;
  };
  const Case cases[] = {
      {"C", {200, 128, 255}, std::nullopt},
      {"c", {127, 0xFF, 0}, Malformed{"a dictionary index is out of range", Where::Row, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ArrowProducer producer;
    const ArrowArray array = producer.indices(testing::index_description(1, c.indices), values);
    const auto imported =
        import_text_column(testing::schema_of(c.format, &values_schema), borrowed({array}));
    if (!c.fault) {
      ASSERT_TRUE(imported.has_value()) << describe(imported.error().malformed);
      EXPECT_EQ(imported->chunks.front().text(0), "200");
      EXPECT_EQ(imported->chunks.front().text(1), "128");
      EXPECT_EQ(imported->chunks.front().text(2), "255");
    } else {
      ASSERT_FALSE(imported.has_value());
      EXPECT_EQ(imported.error().malformed, *c.fault) << describe(imported.error().malformed);
    }
  }
}

// The offsets and indices passes read whole cache lines first and the rest one by one. A fault
// is found, at its own row, wherever it falls against those lines, for every slice offset.
TEST(LongArrays, AFaultIsFoundAtEveryRowAndOffset) {
  constexpr std::int64_t length = 3 * 16 + 5;
  const Rows texts(length + 3, std::string("ab"));
  for (const TextLayout layout : {TextLayout::Utf8, TextLayout::LargeUtf8}) {
    for (std::int64_t offset : {0, 1, 3}) {
      for (std::int64_t row = 0; row < length; ++row) {
        TextArrayDescription made = testing::text_description(layout, texts);
        // Row `row` of the slice ends before it starts.
        const auto at = static_cast<std::size_t>(offset + row + 1);
        made.offsets[at] = made.offsets[at - 1] - 1;
        made.missing = 1;
        made.length = length;
        made.offset = offset;
        ArrowProducer producer;
        const auto imported = import_text_column(testing::schema_of(format_of(layout)),
                                                 borrowed({producer.text(made)}));
        ASSERT_FALSE(imported.has_value()) << format_of(layout) << " " << offset << " " << row;
        EXPECT_EQ(imported.error().malformed, (Malformed{"the offsets decrease", Where::Row, row}))
            << format_of(layout) << " " << offset;
      }
    }
  }
  const IndexCase widths[] = {{"c", 1, {}, {}}, {"C", 1, {}, {}}, {"s", 2, {}, {}},
                              {"S", 2, {}, {}}, {"i", 4, {}, {}}, {"I", 4, {}, {}},
                              {"l", 8, {}, {}}, {"L", 8, {}, {}}};
  ArrowSchema values_schema = testing::schema_of("vu");
  for (const IndexCase& c : widths) {
    // One past the dictionary's two values, and the all-ones pattern, negative when signed.
    for (const std::uint64_t bad : {std::uint64_t{2}, ~std::uint64_t{0}}) {
      for (std::int64_t offset : {0, 1, 3}) {
        for (std::int64_t row = 0; row < length; ++row) {
          std::vector<std::uint64_t> raw(length + 3, 1);
          raw[static_cast<std::size_t>(offset + row)] = bad;
          Dictionary made(c.width, raw);
          made.indices.missing = 1;
          made.indices.null_count = 0;
          made.indices.offset = offset;
          made.indices.length = length;
          ArrowProducer producer;
          const auto imported = import_text_column(testing::schema_of(c.format, &values_schema),
                                                   borrowed({made.array(producer)}));
          ASSERT_FALSE(imported.has_value()) << c.format << " " << offset << " " << row;
          EXPECT_EQ(imported.error().malformed,
                    (Malformed{"a dictionary index is out of range", Where::Row, row}))
              << c.format << " " << offset;
        }
      }
    }
  }
}

TEST(DictionaryValues, AreCheckedAsATextArrayOfTheirOwn) {
  ArrowSchema values_schema = testing::schema_of("vu");
  const ArrowSchema schema = testing::schema_of("i", &values_schema);
  struct Case {
    const char* name;
    std::function<void(Dictionary&)> breaks;
    Malformed fault;
  };
  const Case cases[] = {
      {"no dictionary", [](Dictionary& d) { d.indices.dictionary_missing = true; },
       {"the dictionary is missing"}},
      {"dictionary with two buffers", [](Dictionary& d) { d.values.n_buffers = 2; },
       {"a utf8_view array needs at least 3 buffers", Where::Dictionary}},
      {"dictionary's null count", [](Dictionary& d) { d.values.null_count = 3; },
       {"the null count is out of range", Where::Dictionary}},
      // Value 1 is the dictionary's second row after its offset of 1: view 2.
      {"value's view names a missing buffer",
       [](Dictionary& d) { d.values.views[2].buffer = 9; },
       {"a view names a variadic buffer that does not exist", Where::DictionaryValue, 1}},
      {"value's view of negative length", [](Dictionary& d) { d.values.views[1].size = -1; },
       {"a view's length is negative", Where::DictionaryValue, 0}},
      {"indices with three buffers", [](Dictionary& d) { d.indices.n_buffers = 3; },
       {"a dictionary's indices need two buffers"}},
      {"no indices", [](Dictionary& d) { d.indices.missing = 1 << 1; }, {"the indices buffer is missing"}},
      // One row is enough to need the buffer.
      {"no indices under one row",
       [](Dictionary& d) {
         d.indices.missing = 1 << 0 | 1 << 1;
         d.indices.null_count = 0;
         d.indices.length = 1;
       },
       {"the indices buffer is missing"}},
      {"no bitmap for the indices' nulls", [](Dictionary& d) { d.indices.missing = 1 << 0; },
       {"the validity bitmap is missing"}},
      {"indices' overflow", [](Dictionary& d) { d.indices.offset = int64_max / 4 - 2; },
       {"the length and offset are too large"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dictionary made(4, {0, 1, 0, 1});
    c.breaks(made);
    ArrowProducer producer;
    const auto imported = import_text_column(schema, borrowed({made.array(producer)}));
    ASSERT_FALSE(imported.has_value());
    EXPECT_EQ(imported.error().malformed, c.fault) << describe(imported.error().malformed);
  }
}

// The data buffer is judged by the offsets' pass, which names the dictionary itself, not a value.
TEST(DictionaryValues, AMissingDataBufferIsTheDictionarys) {
  TextArrayDescription values = testing::text_description(TextLayout::Utf8, {"zero", "one"});
  values.missing = 1 << 2;
  ArrowSchema values_schema = testing::schema_of("u");
  ArrowProducer producer;
  const auto imported =
      import_text_column(testing::schema_of("i", &values_schema),
                         borrowed({producer.indices(testing::index_description(4, {0, 1}), values)}));
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error().malformed, (Malformed{"the data buffer is missing", Where::Dictionary}))
      << describe(imported.error().malformed);
}

TEST(Numbers, AreCheckedAsAWhole) {
  struct Case {
    const char* name;
    std::function<void(NumberArrayDescription&)> breaks;
    std::optional<std::string_view> reason;
  };
  const Case cases[] = {
      {"valid", [](NumberArrayDescription&) {}, std::nullopt},
      {"uncounted nulls without a bitmap",
       [](NumberArrayDescription& d) { d.null_count = -1; d.missing = 1 << 0; }, std::nullopt},
      {"no values", [](NumberArrayDescription& d) { d.missing = 1 << 1; },
       "the values buffer is missing"},
      // One row is enough to need the buffer.
      {"no values under one row",
       [](NumberArrayDescription& d) {
         d.length = 1;
         d.null_count = 0;
         d.missing = 1 << 1;
       },
       "the values buffer is missing"},
      {"three buffers", [](NumberArrayDescription& d) { d.n_buffers = 3; },
       "a numeric array needs two buffers"},
      {"nulls without a bitmap", [](NumberArrayDescription& d) { d.missing = 1 << 0; },
       "the validity bitmap is missing"},
      {"overflow", [](NumberArrayDescription& d) { d.length = int64_max / 8; },
       "the length and offset are too large"},
      {"children", [](NumberArrayDescription& d) { d.n_children = 2; },
       "an array of this type has no children"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NumberArrayDescription made = testing::number_description({1, 2, 3});
    made.bitmap = {0b101};
    made.missing = 0;
    made.null_count = 1;
    c.breaks(made);
    ArrowProducer producer;
    const auto imported = import_number_column<std::int64_t>(
        testing::schema_of("l"), borrowed({producer.numbers(made)}), false);
    if (!c.reason) {
      ASSERT_TRUE(imported.has_value());
      EXPECT_EQ(imported->rows, 3);
    } else {
      ASSERT_FALSE(imported.has_value());
      EXPECT_EQ(imported.error().malformed, Malformed{*c.reason});
    }
  }
}

// The rows of one argument stop at what a 16-byte position can address, in one chunk or summed
// over chunks. No row is read at import, so lengths that large need no buffer that long.
TEST(Numbers, RowsStopAtWhatAPositionCanAddress) {
  constexpr std::int64_t most = int64_max / 16;
  struct Case {
    const char* name;
    std::vector<std::int64_t> lengths;
    bool refused;
  };
  const Case cases[] = {
      {"one chunk at the bound", {most}, false},
      {"one chunk past it", {most + 1}, true},
      {"chunks summing to the bound", {most - 1, 1}, false},
      {"chunks summing past it", {most / 2 + 1, most / 2 + 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrowProducer producer;
    std::vector<ArrowArray> arrays;
    for (std::int64_t length : c.lengths) {
      NumberArrayDescription made = testing::number_description({1});
      made.length = length;
      arrays.push_back(producer.numbers(made));
    }
    const auto imported =
        import_number_column<std::int64_t>(testing::schema_of("l"), borrowed(arrays), false);
    if (!c.refused) {
      ASSERT_TRUE(imported.has_value()) << describe(imported.error().malformed);
    } else {
      ASSERT_FALSE(imported.has_value());
      EXPECT_FALSE(imported.error().wrong_type);
      EXPECT_EQ(imported.error().malformed,
                Malformed{"the arrays hold more rows than can be addressed"});
    }
  }
}

// A dictionary of numbers is not a number column, whatever its values.
TEST(Numbers, ADictionaryOfInt64IsNotAnInt64Column) {
  ArrowSchema values_schema = testing::schema_of("l");
  ArrowProducer producer;
  const ArrowArray array =
      producer.indices(testing::index_description(4, {0}), testing::number_description({1}));
  for (const char* index_format : {"l", "i"}) {
    SCOPED_TRACE(index_format);
    const auto imported = import_number_column<std::int64_t>(
        testing::schema_of(index_format, &values_schema), borrowed({array}), false);
    ASSERT_FALSE(imported.has_value());
    EXPECT_TRUE(imported.error().wrong_type);
  }
}

}  // namespace
}  // namespace corvalen_columns
