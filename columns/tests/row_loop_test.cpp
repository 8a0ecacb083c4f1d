// The row loop: nulls, both error modes, rows counted across chunks, columns chunked differently,
// each dictionary value computed once, and reading ahead at the very end of the input.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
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

// A memo grows as its values' texts come, by appends or by room asked for ahead. The room it asks
// for counts the bytes it already keeps: a text longer than what is left, and then one longer than
// the room doubled, still land inside it, after the bytes before them.
TEST(RowLoop, AMemoGrowsAroundTheBytesItKeeps) {
  const std::string texts[] = {std::string(40, 'a'), std::string(40, 'b'), std::string(200, 'c')};
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "room asked for ahead" : "appends");
    DictionaryMemos::Sink sink;
    std::string kept;
    for (const std::string& text : texts) {
      if (ahead) {
        sink.reserve_more(text.size());
        ASSERT_GE(sink.pages.capacity() - sink.used, text.size());
      }
      sink.append(text);
      kept += text;
      ASSERT_LE(sink.used, sink.pages.capacity());
      ASSERT_EQ(std::string_view(sink.pages.data(), sink.used), kept);
    }
  }
}

// A dictionary with no fewer values than rows is computed row by row from the values, a smaller
// one through its memo; both must give exactly what the rows' own texts give, nulls, errors and the
// failing row included. Either road sizes its room from the values' bytes, each value counting up
// to guess_row_limit: the huge invalid value (1 GiB, of which only its first byte is ever read)
// must not give the memo or the result room for itself.
TEST(RowLoop, DictionaryRowsMatchTheirTextsByEitherRoad) {
  constexpr std::size_t huge = std::size_t{1} << 30;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* reserved =
      mmap(nullptr, huge, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  ASSERT_EQ(mprotect(reserved, page, PROT_READ | PROT_WRITE), 0);
  static_cast<char*>(reserved)[0] = '!';
  const std::string_view unused(static_cast<const char*>(reserved), huge);
  const std::vector<std::string_view> values = {"a", "!b", {}, "d", unused, "f", "g", "h"};
  std::size_t values_bytes = 0;  // as the import counts a utf8 dictionary's values
  for (const std::string_view value : values) values_bytes += value.size();
  constexpr std::size_t room = std::size_t{1} << 20;
  const struct {
    const char* name;
    std::vector<std::int32_t> indices;
    std::vector<bool> index_valid;
  } cases[] = {
      {"fewer rows than values", {3, 0, 2, 5, 1, 0}, {true, true, true, false, true, true}},
      {"as many rows as values", {7, 6, 5, 3, 2, 0, 0, 1}, {true, true, true, true, true, true,
                                                           true, true}},
      {"more rows than values", {0, 3, 0, 2, 3, 5, 0, 6, 7, 1, 0}, std::vector<bool>(11, true)},
      {"no invalid value used", {0, 3, 5}, {true, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = static_cast<std::int64_t>(c.indices.size());
    std::vector<std::uint8_t> validity((c.indices.size() + 7) / 8, 0);
    std::vector<std::string_view> texts;
    for (std::size_t row = 0; row < c.indices.size(); ++row) {
      if (c.index_valid[row]) validity[row / 8] |= static_cast<std::uint8_t>(1u << (row % 8));
      texts.push_back(c.index_valid[row] ? values[static_cast<std::size_t>(c.indices[row])]
                                         : std::string_view());
    }
    TextColumnChunk chunk = items_chunk(values);
    chunk.dictionary_encoded = true;
    chunk.indices.width = 4;
    chunk.indices.length = rows;
    chunk.indices.validity = validity.data();
    chunk.indices.values = c.indices.data();
    chunk.values_bytes = values_bytes;
    const std::vector<TextColumnChunk> encoded = {chunk};
    const std::vector<TextColumnChunk> plain = {items_chunk(texts)};
    for (const Errors errors : {Errors::Null, Errors::Raise}) {
      Shout by_index;
      Shout by_text;
      TextArrayBuilder from_index(rows, 0);
      TextArrayBuilder from_text(rows, 0);
      DictionaryMemos memos(encoded);
      for (std::size_t task = 0; task < memos.tasks(); ++task) memos.compute(task, by_index);
      memos.total();
      const RowFailure failed =
          run_text_rows(encoded, memos, RowRange{0, rows}, errors, from_index.writer(), by_index);
      const RowFailure expected = run_text_rows(plain, errors, from_text, by_text);
      EXPECT_EQ(failed.row, expected.row);
      EXPECT_EQ(failed.token, expected.token);
      if (const DictionaryMemos::Memo* memo = memos.of(0)) {
        for (const DictionaryMemos::Sink& sink : memo->sinks) {
          EXPECT_LT(sink.pages.capacity(), room);
        }
      }
      EXPECT_LT(from_index.data().capacity(), room);
      if (!expected.failed()) {
        EXPECT_EQ(read(from_index.finish()), read(from_text.finish()));
      }
    }
  }
  munmap(reserved, huge);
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

// The loop asks for memory ahead of each row. That must stay a hint: a column whose bytes end at
// the last byte of a page, with no page mapped after it, is read to its end without a fault.
TEST(RowLoop, ReadsAheadSafelyWhereTheInputEndsAtAPageEdge) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mapped =
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* const first_page = static_cast<char*>(mapped);
  ASSERT_EQ(mprotect(first_page + page, page, PROT_NONE), 0);

  // Rows of "ab" filling the page to its last byte.
  const std::int32_t rows = static_cast<std::int32_t>(page / 2);
  std::memset(first_page, 'a', page);
  for (std::size_t at = 1; at < page; at += 2) first_page[at] = 'b';
  std::vector<std::int32_t> offsets(static_cast<std::size_t>(rows) + 1);
  for (std::int32_t row = 0; row <= rows; ++row) offsets[static_cast<std::size_t>(row)] = 2 * row;
  TextColumnChunk chunk;
  chunk.texts.layout = TextLayout::Utf8;
  chunk.texts.length = rows;
  chunk.texts.positions = offsets.data();
  chunk.texts.data = first_page;
  const std::vector<TextColumnChunk> chunks = {chunk};

  Shout shout;
  TextArrayBuilder out(rows, 0);
  EXPECT_FALSE(run_text_rows(chunks, Errors::Raise, out, shout).failed());
  const Rows seen = read(out.finish());
  EXPECT_EQ(seen, Rows(static_cast<std::size_t>(rows), std::string("AB")));
  munmap(mapped, 2 * page);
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
