// Every check the import makes before the row loop: a producer's array broken in one way is
// refused with exactly that fault and where it is; arrays that only look odd are read in full.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "arrow_fixture.hpp"
#include "corvalen_columns/arrow_import.hpp"

namespace corvalen_columns {
namespace {

using testing::HandMadeArray;
using testing::Layout;
using Where = Malformed::Where;
using Rows = std::vector<std::optional<std::string>>;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// Two chunks of texts, so that rows are counted across them: the first holds one row, the second
// the rows below behind two padding rows that its offset skips. Rows 3 and 4 of the argument lie
// in variadic buffers 1 and 0 when the layout is utf8_view.
const Rows first_rows = {"first"};
const Rows rows = {"short", std::nullopt, "thirteen-byte", "fourteen-bytes", ""};

struct Broken {
  const char* name;
  Layout layout;
  std::function<void(HandMadeArray&, ArrowArray&)> breaks;
  Malformed fault;
};

std::vector<OwnedArray> borrowed(std::vector<ArrowArray> arrays) {
  std::vector<OwnedArray> owned;
  for (ArrowArray& array : arrays) {
    array.release = [](ArrowArray* a) { a->release = nullptr; };
    owned.push_back(OwnedArray::take(&array));
  }
  return owned;
}

const char* format_of(Layout layout) {
  switch (layout) {
    case Layout::Utf8: return "u";
    case Layout::LargeUtf8: return "U";
    case Layout::Utf8View: return "vu";
  }
  return "";
}

void set_offset32(HandMadeArray& made, std::size_t at, std::int32_t value) {
  made.offsets32[at] = value;
}

void set_view_field(HandMadeArray& made, std::size_t row, std::size_t field, std::int32_t value) {
  std::memcpy(made.views.data() + row * 16 + field, &value, 4);
}

const std::vector<Broken> broken_arrays = {
    {"NegativeLength", Layout::Utf8, [](HandMadeArray&, ArrowArray& a) { a.length = -1; },
     {"negative length or offset"}},
    {"NegativeOffset", Layout::Utf8View, [](HandMadeArray&, ArrowArray& a) { a.offset = -2; },
     {"negative length or offset"}},
    {"OffsetPositionOverflows", Layout::LargeUtf8,
     [](HandMadeArray&, ArrowArray& a) { a.offset = int64_max / 8 - a.length; },
     {"the length and offset are too large"}},
    {"ViewPositionOverflows", Layout::Utf8View,
     [](HandMadeArray&, ArrowArray& a) { a.length = int64_max / 16; },
     {"the length and offset are too large"}},
    {"NullCountBelowMinusOne", Layout::Utf8, [](HandMadeArray&, ArrowArray& a) { a.null_count = -2; },
     {"the null count is out of range"}},
    {"NullCountAboveLength", Layout::Utf8, [](HandMadeArray&, ArrowArray& a) { a.null_count = 6; },
     {"the null count is out of range"}},
    {"Children", Layout::LargeUtf8, [](HandMadeArray&, ArrowArray& a) { a.n_children = 1; },
     {"an array of this type has no children"}},
    {"Utf8WithTwoBuffers", Layout::Utf8, [](HandMadeArray&, ArrowArray& a) { a.n_buffers = 2; },
     {"a utf8 array needs 3 buffers"}},
    {"LargeUtf8WithFourBuffers", Layout::LargeUtf8,
     [](HandMadeArray&, ArrowArray& a) { a.n_buffers = 4; },
     {"a large_utf8 array needs 3 buffers"}},
    {"Utf8ViewWithTwoBuffers", Layout::Utf8View,
     [](HandMadeArray&, ArrowArray& a) { a.n_buffers = 2; },
     {"a utf8_view array needs at least 3 buffers"}},
    {"NoBuffers", Layout::Utf8, [](HandMadeArray&, ArrowArray& a) { a.buffers = nullptr; },
     {"the buffers are missing"}},
    {"NoBitmapForCountedNulls", Layout::Utf8,
     [](HandMadeArray& m, ArrowArray&) { m.buffers[0] = nullptr; },
     {"the validity bitmap is missing"}},
    {"NoOffsets", Layout::Utf8, [](HandMadeArray& m, ArrowArray&) { m.buffers[1] = nullptr; },
     {"the offsets or views buffer is missing"}},
    {"NoViews", Layout::Utf8View, [](HandMadeArray& m, ArrowArray&) { m.buffers[1] = nullptr; },
     {"the offsets or views buffer is missing"}},
    {"NoDataUnderBytes", Layout::LargeUtf8,
     [](HandMadeArray& m, ArrowArray&) { m.buffers[2] = nullptr; }, {"the data buffer is missing"}},
    {"NoVariadicSizes", Layout::Utf8View,
     [](HandMadeArray& m, ArrowArray&) { m.buffers.back() = nullptr; },
     {"the variadic buffer sizes are missing"}},
    {"NegativeVariadicSize", Layout::Utf8View,
     [](HandMadeArray& m, ArrowArray&) { m.view_sizes[1] = -1; },
     {"a variadic buffer's size is negative"}},
    {"NoVariadicBufferUnderItsSize", Layout::Utf8View,
     [](HandMadeArray& m, ArrowArray&) { m.buffers[3] = nullptr; }, {"a variadic buffer is missing"}},
    // The smallest size that needs a buffer, judged before any view is read.
    {"NoVariadicBufferUnderOneByte", Layout::Utf8View,
     [](HandMadeArray& m, ArrowArray&) {
       m.view_sizes[1] = 1;
       m.buffers[3] = nullptr;
     },
     {"a variadic buffer is missing"}},
    // Offsets 2..7 are the slice's; the first of them is the first row's start. The padding's
    // offsets before it stay 0, so only the slice's own first offset is negative.
    {"NegativeFirstOffset", Layout::Utf8,
     [](HandMadeArray& m, ArrowArray&) { set_offset32(m, 2, -8); },
     {"an offset is negative", Where::Row, 1}},
    {"OffsetsDecrease", Layout::Utf8,
     [](HandMadeArray& m, ArrowArray&) { set_offset32(m, 5, m.offsets32[4] - 1); },
     {"the offsets decrease", Where::Row, 3}},
    // The last step goes from the top of int32 to its bottom, a difference that wraps to +1 in
    // 32 bits.
    {"OffsetsJumpFromInt32MaxToMin", Layout::Utf8,
     [](HandMadeArray& m, ArrowArray&) {
       set_offset32(m, 6, std::numeric_limits<std::int32_t>::max());
       set_offset32(m, 7, std::numeric_limits<std::int32_t>::min());
     },
     {"the offsets decrease", Where::Row, 5}},
    {"LargeOffsetsDecreaseAtTheLastRow", Layout::LargeUtf8,
     [](HandMadeArray& m, ArrowArray&) { m.offsets64[7] = m.offsets64[6] - 1; },
     {"the offsets decrease", Where::Row, 5}},
    {"NegativeViewLength", Layout::Utf8View,
     [](HandMadeArray& m, ArrowArray&) { set_view_field(m, 2, 0, -5); },
     {"a view's length is negative", Where::Row, 1}},
    {"ViewNamesAMissingBuffer", Layout::Utf8View,
     [](HandMadeArray& m, ArrowArray&) { set_view_field(m, 5, 8, 2); },
     {"a view names a variadic buffer that does not exist", Where::Row, 4}},
    {"ViewNamesANegativeBuffer", Layout::Utf8View,
     [](HandMadeArray& m, ArrowArray&) { set_view_field(m, 4, 8, -1); },
     {"a view names a variadic buffer that does not exist", Where::Row, 3}},
    {"ViewStartsPastItsBuffer", Layout::Utf8View,
     [](HandMadeArray& m, ArrowArray&) { set_view_field(m, 4, 12, 1 << 30); },
     {"a view reaches outside its variadic buffer", Where::Row, 3}},
    {"ViewEndsPastItsBuffer", Layout::Utf8View,
     [](HandMadeArray& m, ArrowArray&) { set_view_field(m, 5, 12, 1); },
     {"a view reaches outside its variadic buffer", Where::Row, 4}},
    {"ViewStartsBelowItsBuffer", Layout::Utf8View,
     [](HandMadeArray& m, ArrowArray&) { set_view_field(m, 5, 12, -1); },
     {"a view reaches outside its variadic buffer", Where::Row, 4}},
};

void PrintTo(const Broken& broken, std::ostream* out) { *out << broken.name; }

class BrokenArray : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenArray, IsRefusedWithItsFaultAndRow) {
  const Broken& c = GetParam();
  HandMadeArray first = testing::make_text_array(c.layout, first_rows, 0);
  HandMadeArray second = testing::make_text_array(c.layout, rows, 2);
  ArrowArray array = second.array(static_cast<std::int64_t>(rows.size()), 2, 3);
  c.breaks(second, array);
  const ArrowSchema schema = testing::schema_of(format_of(c.layout));
  const auto imported = import_text_column(schema, borrowed({first.array(1, 0, 0), array}));
  ASSERT_FALSE(imported.has_value());
  EXPECT_FALSE(imported.error().wrong_type);
  EXPECT_EQ(imported.error().malformed, c.fault) << describe(imported.error().malformed);
}

INSTANTIATE_TEST_SUITE_P(Checks, BrokenArray, ::testing::ValuesIn(broken_arrays),
                         [](const ::testing::TestParamInfo<Broken>& info) {
                           return std::string(info.param.name);
                         });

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
  for (Layout layout : {Layout::Utf8, Layout::LargeUtf8, Layout::Utf8View}) {
    SCOPED_TRACE(format_of(layout));
    HandMadeArray made = testing::make_text_array(layout, rows, 2);
    // Padding rows 0 and 1 lie outside the slice: garbage there is never read.
    made.offsets32[0] = 1000;
    made.offsets64[0] = -1000;
    std::int32_t garbage = -7;
    std::memcpy(made.views.data(), &garbage, 4);
    // Row 1 of the slice is null: its view is never read either.
    std::memcpy(made.views.data() + 3 * 16, &garbage, 4);
    const auto imported = import_text_column(
        testing::schema_of(format_of(layout)),
        borrowed({made.array(static_cast<std::int64_t>(rows.size()), 2, 1)}));
    ASSERT_TRUE(imported.has_value()) << describe(imported.error().malformed);
    const TextColumnChunk& chunk = imported->chunks.front();
    Rows read;
    for (std::int64_t row = 0; row < chunk.length(); ++row) {
      read.push_back(chunk.valid(row) ? std::optional<std::string>(chunk.text(row)) : std::nullopt);
    }
    EXPECT_EQ(read, rows);
  }
  // Empty texts only: the data buffer may be left out.
  HandMadeArray empty = testing::make_text_array(Layout::Utf8, {"", ""}, 0);
  empty.buffers[2] = nullptr;
  const auto imported =
      import_text_column(testing::schema_of("u"), borrowed({empty.array(2, 0, 0)}));
  ASSERT_TRUE(imported.has_value());
  EXPECT_EQ(imported->chunks.front().text(1), "");
}

// Dictionary-encoded arrays: the indices of every width, the dictionary as a whole, and each of
// its values, which are all computed and so all checked.
struct Dictionary {
  HandMadeArray values = testing::make_text_array(Layout::Utf8View, {"zero", "thirteen-byte"}, 1);
  ArrowArray values_array = values.array(2, 1, 0);
  std::vector<std::uint8_t> indices;  // raw bytes of `count` indices of `width` bytes
  std::uint8_t validity[1] = {0b1011};  // row 2 is null
  std::vector<const void*> buffers;
  ArrowArray array{};

  Dictionary(std::uint8_t width, std::vector<std::uint64_t> raw) {
    for (std::uint64_t index : raw) {
      for (std::uint8_t byte = 0; byte < width; ++byte) {
        indices.push_back(static_cast<std::uint8_t>(index >> (8 * byte)));
      }
    }
    buffers = {validity, indices.data()};
    array.length = static_cast<std::int64_t>(raw.size());
    array.null_count = 1;
    array.n_buffers = 2;
    array.buffers = buffers.data();
    array.dictionary = &values_array;
  }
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
    leading.array.null_count = 0;
    const auto imported =
        import_text_column(testing::schema_of(c.format, &values_schema),
                           borrowed({leading.array, made.array}));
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
  HandMadeArray values = testing::make_text_array(Layout::Utf8, many, 0);
  ArrowArray values_array = values.array(300, 0, 0);
  ArrowSchema values_schema = testing::schema_of("u");
  struct Case {
    const char* format;
    std::uint8_t indices[3];
    std::optional<Malformed> fault;
  };
  const Case cases[] = {
      {"C", {200, 128, 255}, std::nullopt},
      {"c", {127, 0xFF, 0}, Malformed{"a dictionary index is out of range", Where::Row, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const void* buffers[] = {nullptr, c.indices};
    const ArrowArray array = testing::encoded_array(3, buffers, &values_array);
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
  for (const Layout layout : {Layout::Utf8, Layout::LargeUtf8}) {
    for (std::int64_t offset : {0, 1, 3}) {
      for (std::int64_t row = 0; row < length; ++row) {
        HandMadeArray made = testing::make_text_array(layout, texts, 0);
        // Row `row` of the slice ends before it starts.
        const auto at = static_cast<std::size_t>(offset + row + 1);
        made.offsets32[at] = made.offsets32[at - 1] - 1;
        made.offsets64[at] = made.offsets64[at - 1] - 1;
        made.buffers[0] = nullptr;
        const auto imported = import_text_column(testing::schema_of(format_of(layout)),
                                                 borrowed({made.array(length, offset, 0)}));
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
          made.buffers[0] = nullptr;
          made.array.null_count = 0;
          made.array.offset = offset;
          made.array.length = length;
          const auto imported = import_text_column(testing::schema_of(c.format, &values_schema),
                                                   borrowed({made.array}));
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
      {"no dictionary", [](Dictionary& d) { d.array.dictionary = nullptr; },
       {"the dictionary is missing"}},
      {"dictionary with two buffers", [](Dictionary& d) { d.values_array.n_buffers = 2; },
       {"a utf8_view array needs at least 3 buffers", Where::Dictionary}},
      {"dictionary's null count", [](Dictionary& d) { d.values_array.null_count = 3; },
       {"the null count is out of range", Where::Dictionary}},
      // Value 1 is the dictionary's second row after its offset of 1: view 2.
      {"value's view names a missing buffer",
       [](Dictionary& d) { set_view_field(d.values, 2, 8, 9); },
       {"a view names a variadic buffer that does not exist", Where::DictionaryValue, 1}},
      {"value's view of negative length", [](Dictionary& d) { set_view_field(d.values, 1, 0, -1); },
       {"a view's length is negative", Where::DictionaryValue, 0}},
      {"indices with three buffers", [](Dictionary& d) { d.array.n_buffers = 3; },
       {"a dictionary's indices need two buffers"}},
      {"no indices", [](Dictionary& d) { d.buffers[1] = nullptr; }, {"the indices buffer is missing"}},
      // One row is enough to need the buffer.
      {"no indices under one row",
       [](Dictionary& d) {
         d.buffers[1] = nullptr;
         d.buffers[0] = nullptr;
         d.array.null_count = 0;
         d.array.length = 1;
       },
       {"the indices buffer is missing"}},
      {"no bitmap for the indices' nulls", [](Dictionary& d) { d.buffers[0] = nullptr; },
       {"the validity bitmap is missing"}},
      {"indices' overflow", [](Dictionary& d) { d.array.offset = int64_max / 4 - 2; },
       {"the length and offset are too large"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dictionary made(4, {0, 1, 0, 1});
    c.breaks(made);
    const auto imported = import_text_column(schema, borrowed({made.array}));
    ASSERT_FALSE(imported.has_value());
    EXPECT_EQ(imported.error().malformed, c.fault) << describe(imported.error().malformed);
  }
}

TEST(Numbers, AreCheckedAsAWhole) {
  const std::int64_t values[] = {1, 2, 3};
  const std::uint8_t validity[] = {0b101};
  struct Case {
    const char* name;
    std::function<void(ArrowArray&, std::vector<const void*>&)> breaks;
    std::optional<std::string_view> reason;
  };
  const Case cases[] = {
      {"valid", [](ArrowArray&, std::vector<const void*>&) {}, std::nullopt},
      {"uncounted nulls without a bitmap",
       [](ArrowArray& a, std::vector<const void*>& b) { a.null_count = -1; b[0] = nullptr; },
       std::nullopt},
      {"no values", [](ArrowArray&, std::vector<const void*>& b) { b[1] = nullptr; },
       "the values buffer is missing"},
      // One row is enough to need the buffer.
      {"no values under one row",
       [](ArrowArray& a, std::vector<const void*>& b) {
         a.length = 1;
         a.null_count = 0;
         b[1] = nullptr;
       },
       "the values buffer is missing"},
      {"three buffers", [](ArrowArray& a, std::vector<const void*>&) { a.n_buffers = 3; },
       "a numeric array needs two buffers"},
      {"nulls without a bitmap", [](ArrowArray&, std::vector<const void*>& b) { b[0] = nullptr; },
       "the validity bitmap is missing"},
      {"overflow", [](ArrowArray& a, std::vector<const void*>&) { a.length = int64_max / 8; },
       "the length and offset are too large"},
      {"children", [](ArrowArray& a, std::vector<const void*>&) { a.n_children = 2; },
       "an array of this type has no children"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const void*> buffers = {validity, values};
    ArrowArray array{};
    array.length = 3;
    array.null_count = 1;
    array.n_buffers = 2;
    array.buffers = buffers.data();
    c.breaks(array, buffers);
    const auto imported =
        import_number_column<std::int64_t>(testing::schema_of("l"), borrowed({array}), false);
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
  const std::int64_t values[] = {1};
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
    std::vector<const void*> buffers = {nullptr, values};
    std::vector<ArrowArray> arrays;
    for (std::int64_t length : c.lengths) {
      ArrowArray array{};
      array.length = length;
      array.n_buffers = 2;
      array.buffers = buffers.data();
      arrays.push_back(array);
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
  const std::int64_t values[] = {1};
  const std::int32_t indices[] = {0};
  const void* buffers[] = {nullptr, values};
  const void* index_buffers[] = {nullptr, indices};
  ArrowArray values_array = testing::encoded_array(1, buffers, nullptr);
  const ArrowArray array = testing::encoded_array(1, index_buffers, &values_array);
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
