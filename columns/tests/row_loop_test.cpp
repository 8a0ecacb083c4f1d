// The row loop: nulls, both error modes, rows counted across chunks, columns chunked differently,
// and each dictionary value computed once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen_columns/row_loop.hpp"

namespace corvalen_columns {
namespace {

using Rows = std::vector<std::optional<std::string>>;

// Upper-cases a row; a row starting with '!' is invalid. Counts its calls.
struct Shout {
  int calls = 0;
  template <class Sink>
  std::string_view operator()(Sink& sink, std::string_view text) {
    ++calls;
    if (!text.empty() && text[0] == '!') return "bang";
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    sink.append(upper);
    return {};
  }
};

// Joins two texts with a dash.
struct Join {
  template <class Sink>
  std::string_view operator()(Sink& sink, std::string_view a, std::string_view b) const {
    sink.append(std::string(a) + "-" + std::string(b));
    return {};
  }
};

Rows read(TextArray* array) {
  Rows out;
  for (std::int64_t row = 0; row < array->length(); ++row) {
    if (array->valid(row)) {
      out.emplace_back(std::string(array->text(row)));
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  array->release();
  return out;
}

// Item chunks over string views; a default view is a null row.
TextColumnChunk items_chunk(const std::vector<std::string_view>& items) {
  TextColumnChunk chunk;
  chunk.texts.layout = TextLayout::Items;
  chunk.texts.length = static_cast<std::int64_t>(items.size());
  chunk.texts.positions = items.data();
  return chunk;
}

TEST(RowLoop, NullsStayNullAndErrorsFollowTheMode) {
  const std::vector<std::string_view> first = {"ab", {}, "!x"};
  const std::vector<std::string_view> second = {};
  const std::vector<std::string_view> third = {"c", "!y", ""};
  const std::vector<TextColumnChunk> chunks = {items_chunk(first), items_chunk(second),
                                               items_chunk(third)};
  {
    Shout shout;
    TextArrayBuilder out(6, 0);
    const RowFailure failure = run_text_rows(chunks, Errors::Null, out, shout);
    EXPECT_FALSE(failure.failed());
    TextArray* array = out.finish();
    EXPECT_EQ(array->null_count(), 3);
    EXPECT_EQ(read(array), (Rows{"AB", std::nullopt, std::nullopt, "C", std::nullopt, ""}));
  }
  {
    Shout shout;
    TextArrayBuilder out(6, 0);
    const std::vector<TextColumnChunk> later = {items_chunk(second), items_chunk(third)};
    const RowFailure failure = run_text_rows(later, Errors::Raise, out, shout);
    EXPECT_EQ(failure.row, 1);
    EXPECT_EQ(failure.token, "bang");
  }
  {
    Shout shout;
    TextArrayBuilder out(6, 0);
    const RowFailure failure = run_text_rows(chunks, Errors::Raise, out, shout);
    EXPECT_EQ(failure.row, 2);  // the first invalid row stops the loop there
    EXPECT_EQ(shout.calls, 2);
  }
}

TEST(RowLoop, EachDictionaryValueIsComputedOnce) {
  const std::vector<std::string_view> values = {"a", "!b", {}, "d", "unused"};
  const std::vector<std::int32_t> indices = {0, 3, 0, 2, 3, 3, 0, 1, 0};
  TextColumnChunk chunk = items_chunk(values);
  chunk.dictionary_encoded = true;
  chunk.indices.width = 4;
  chunk.indices.length = static_cast<std::int64_t>(indices.size());
  chunk.indices.values = indices.data();
  const std::vector<TextColumnChunk> chunks = {chunk, chunk};

  Shout shout;
  TextArrayBuilder out(18, 0);
  EXPECT_FALSE(run_text_rows(chunks, Errors::Null, out, shout).failed());
  // Four non-null values in each of the two chunks, whatever the rows.
  EXPECT_EQ(shout.calls, 8);
  const Rows once = {"A", "D", "A", std::nullopt, "D", "D", "A", std::nullopt, "A"};
  Rows twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(read(out.finish()), twice);

  Shout raising;
  TextArrayBuilder stopped(18, 0);
  const RowFailure failure = run_text_rows(chunks, Errors::Raise, stopped, raising);
  EXPECT_EQ(failure.row, 7);
  EXPECT_EQ(failure.token, "bang");
}

TEST(RowLoop, ColumnsChunkedDifferentlyLineUpByRow) {
  const std::vector<std::string_view> a1 = {"a0"}, a2 = {"a1", {}, "a3"};
  const std::vector<std::string_view> b1 = {"b0", "b1"}, b2 = {}, b3 = {"b2", "b3"};
  const std::vector<TextColumnChunk> a = {items_chunk(a1), items_chunk(a2)};
  const std::vector<TextColumnChunk> b = {items_chunk(b1), items_chunk(b2), items_chunk(b3)};
  TextCursor first(a);
  TextCursor second(b);
  Join join;
  TextArrayBuilder out(4, 0);
  EXPECT_FALSE(run_rows(4, Errors::Raise, out, join, first, second).failed());
  EXPECT_EQ(read(out.finish()), (Rows{"a0-b0", "a1-b1", std::nullopt, "a3-b3"}));
}

TEST(Builder, GrowsPastItsFirstGuessAndKeepsEveryRow) {
  constexpr std::int64_t rows = 100000;
  TextArrayBuilder out(rows, 16);
  for (std::int64_t row = 0; row < rows; ++row) {
    if (row % 7 == 3) {
      out.append_null();
    } else {
      out.append(std::string(static_cast<std::size_t>(row % 50), static_cast<char>('a' + row % 26)));
    }
  }
  TextArray* array = out.finish();
  std::int64_t nulls = 0;
  for (std::int64_t row = 0; row < rows; ++row) {
    if (row % 7 == 3) {
      ++nulls;
      ASSERT_FALSE(array->valid(row));
      ASSERT_EQ(array->text(row), "");
    } else {
      ASSERT_TRUE(array->valid(row));
      ASSERT_EQ(array->text(row), std::string(static_cast<std::size_t>(row % 50),
                                              static_cast<char>('a' + row % 26)));
    }
  }
  EXPECT_EQ(array->null_count(), nulls);
  array->release();
}

}  // namespace
}  // namespace corvalen_columns

namespace corvalen_columns {
namespace {

TEST(Builder, AResultInMemoryAReleasedOneLeftStartsWithNoRowValid) {
  // Large enough that every buffer of the first result is kept for reuse.
  constexpr std::int64_t rows = std::int64_t{1} << 23;
  for (int round = 0; round < 3; ++round) {
    TextArrayBuilder out(rows, std::size_t{2} << 20);
    for (std::int64_t row = 0; row < rows; ++row) {
      if (round == 0 || row % 3 != 0) {
        out.append("v");
      } else {
        out.append_null();
      }
    }
    TextArray* array = out.finish();
    for (std::int64_t row = 0; row < rows; ++row) {
      ASSERT_EQ(array->valid(row), round == 0 || row % 3 != 0) << round << " " << row;
    }
    array->release();
  }
}

}  // namespace
}  // namespace corvalen_columns
