// Ranges of rows run at once give the bytes of one range: every layout, cut into 1, 2, 3 and 7
// ranges, on the caller alone and on the pool, with invalid rows and nulls at the ranges' edges.
// And the pool itself: callers sharing it, and a child forked while a call runs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "arrow_producer.hpp"
#include "corvalen_columns/arrow_export.hpp"
#include "corvalen_columns/arrow_import.hpp"
#include "corvalen_columns/ranges.hpp"
#include "corvalen_columns/row_starts.hpp"
#include "corvalen_columns/work_pool.hpp"

namespace corvalen_columns {
namespace {

using testing::ArrowProducer;
using testing::Rows;
using testing::TextArrayDescription;

// Upper-cases a row, 64 times over when it starts with 'x', so that ranges differ in size
// and the later ones pass the room the result was given; a row starting with '!' is invalid.
struct Shout {
  template <class Sink>
  std::string_view operator()(Sink& sink, std::string_view text) const {
    if (!text.empty() && text[0] == '!') return "bang";
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (!text.empty() && text[0] == 'x') {
      for (int twice = 0; twice < 6; ++twice) upper += upper;
    }
    sink.append(upper);
    return {};
  }
};

// Joins texts by appending: GCC 12 warns falsely (-Wrestrict) of operator+ on short strings.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

// 448 rows: 7 ranges of 64, or 3 of 192 and one of 64, or 256 and 192, or one.
constexpr std::int64_t row_count = 448;
constexpr std::int64_t edges[] = {0, 63, 64, 191, 192, 255, 256, 383, 384, 447};

bool at_edge(std::int64_t row) {
  for (const std::int64_t edge : edges) {
    if (edge == row) return true;
  }
  return false;
}

// Texts of every length around the 12 bytes a view holds inline; nulls and (when `invalid`)
// invalid rows at the edges of every range.
Rows rows_with(bool invalid) {
  Rows rows;
  for (std::int64_t row = 0; row < row_count; ++row) {
    if (at_edge(row) && row % 2 == 1) {
      rows.emplace_back(std::nullopt);
    } else if (invalid && at_edge(row) && row > 64) {
      rows.emplace_back(cat("!bad", std::to_string(row)));
    } else {
      const std::string text = cat(std::string_view(row % 5 == 0 ? "x" : "n"),
                                   std::string(static_cast<std::size_t>(row % 17), 'a'),
                                   std::to_string(row));
      rows.emplace_back(text);
    }
  }
  return rows;
}

// The chunk of a made array, read as the import reads one it has checked.
TextChunk chunk_of(const ArrowArray& array, TextLayout layout) {
  TextChunk chunk;
  chunk.layout = layout;
  chunk.length = array.length;
  chunk.offset = array.offset;
  chunk.validity = static_cast<const std::uint8_t*>(array.buffers[0]);
  chunk.positions = array.buffers[1];
  if (layout == TextLayout::Utf8View) {
    chunk.view_buffers = reinterpret_cast<const char* const*>(array.buffers + 2);
    chunk.view_buffer_count = array.n_buffers - 3;
    chunk.view_sizes = array.buffers[array.n_buffers - 1];
  } else {
    chunk.data = static_cast<const char*>(array.buffers[2]);
  }
  return chunk;
}

// The bytes of the valid rows.
std::size_t bytes_of(const Rows& rows) {
  std::size_t bytes = 0;
  for (const auto& row : rows) bytes += row ? row->size() : 0;
  return bytes;
}

// One input in some layout, with what keeps its buffers.
struct Input {
  ArrowProducer producer;
  std::vector<std::string_view> items;
  std::vector<std::int32_t> indices;
  std::vector<TextColumnChunk> chunks;
};

// The layouts a column may come in.
enum class Shape { Utf8, LargeUtf8, Utf8View, Items, Chunked, Sliced, MemoDictionary,
                   IndexedDictionary, IndexedViewDictionary };

Input input_of(Shape shape, const Rows& rows) {
  Input input;
  auto plain = [&](TextLayout layout, const Rows& part, std::size_t padding) {
    TextColumnChunk chunk;
    chunk.texts = chunk_of(input.producer.text(testing::text_description(layout, part, padding)),
                           layout);
    input.chunks.push_back(chunk);
  };
  switch (shape) {
    case Shape::Utf8: plain(TextLayout::Utf8, rows, 0); break;
    case Shape::LargeUtf8: plain(TextLayout::LargeUtf8, rows, 0); break;
    case Shape::Utf8View: plain(TextLayout::Utf8View, rows, 0); break;
    case Shape::Sliced: plain(TextLayout::Utf8, rows, 5); break;
    case Shape::Chunked: {
      // Chunk edges that are not range edges, and an empty chunk.
      const std::size_t cuts[] = {0, 1, 100, 100, 300, rows.size()};
      const TextLayout layouts[] = {TextLayout::Utf8View, TextLayout::Utf8, TextLayout::LargeUtf8, TextLayout::Utf8,
                                TextLayout::Utf8View};
      for (std::size_t part = 0; part + 1 < std::size(cuts); ++part) {
        plain(layouts[part], Rows(rows.begin() + static_cast<std::ptrdiff_t>(cuts[part]),
                                  rows.begin() + static_cast<std::ptrdiff_t>(cuts[part + 1])),
              part);
      }
      break;
    }
    case Shape::Items: {
      for (const auto& row : rows) input.items.push_back(row ? std::string_view(*row) : std::string_view());
      TextColumnChunk chunk;
      chunk.texts.layout = TextLayout::Items;
      chunk.texts.length = static_cast<std::int64_t>(rows.size());
      chunk.texts.positions = input.items.data();
      input.chunks.push_back(chunk);
      break;
    }
    case Shape::MemoDictionary:
    case Shape::IndexedDictionary:
    case Shape::IndexedViewDictionary: {
      // Values in reverse order, so that row i reads value row_count - 1 - i, the row's own text.
      // The memo road needs fewer values than rows: it gets the first half of the rows' texts,
      // each used twice, by row i and by row i + row_count / 2. The indexed road gets one value
      // per row and two unused.
      const bool memo = shape == Shape::MemoDictionary;
      Rows values(rows.rbegin(), rows.rend());
      if (memo) {
        values.erase(values.begin(), values.begin() + row_count / 2);
      } else {
        values.insert(values.end(), {std::string("unused"), std::string("!unused")});
      }
      // Values as views too, which the indexed road must read as views.
      const TextLayout layout = shape == Shape::IndexedViewDictionary ? TextLayout::Utf8View : TextLayout::Utf8;
      TextColumnChunk chunk;
      chunk.texts = chunk_of(input.producer.text(testing::text_description(layout, values)), layout);
      chunk.dictionary_encoded = true;
      const std::int64_t count = memo ? row_count / 2 : row_count;
      for (std::int64_t row = 0; row < row_count; ++row) {
        input.indices.push_back(static_cast<std::int32_t>(count - 1 - row % count));
      }
      chunk.indices.width = 4;
      chunk.indices.length = static_cast<std::int64_t>(input.indices.size());
      chunk.indices.values = input.indices.data();
      chunk.values_bytes = bytes_of(values);
      EXPECT_EQ(takes_memo(chunk), memo);
      input.chunks.push_back(chunk);
      break;
    }
  }
  return input;
}

std::vector<std::optional<std::string>> read(TextArray* array) {
  std::vector<std::optional<std::string>> out;
  for (std::int64_t row = 0; row < array->length(); ++row) {
    out.emplace_back(array->valid(row) ? std::optional(std::string(array->text(row))) : std::nullopt);
  }
  return out;
}

// The rows of the result built from `chunks` by `compute`, cut by `split` and run by `runner`.
template <class Runner, class Compute>
std::vector<std::optional<std::string>> built_rows(std::span<const TextColumnChunk> chunks,
                                                   DictionaryMemos& memos, Split split,
                                                   std::size_t hint, const Runner& runner,
                                                   Compute& compute) {
  const BuiltRows built =
      build_in_ranges(row_count, hint, split, runner, [&](RowWriter& out, RowRange range) {
        return run_text_rows(chunks, memos, range, Errors::Raise, out, compute);
      });
  auto rows = read(built.array);
  built.array->release();
  return rows;
}

struct Outcome {
  std::vector<std::optional<std::string>> rows;
  std::int64_t nulls = 0;
  std::int64_t failed_row = -1;
  std::string token;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// What a call built, its array released.
Outcome outcome_of(const BuiltRows& built) {
  Outcome outcome;
  outcome.failed_row = built.failure.row;
  outcome.token = std::string(built.failure.token);
  if (built.array != nullptr) {
    outcome.rows = read(built.array);
    outcome.nulls = built.array->null_count();
    built.array->release();
  }
  return outcome;
}

template <class Runner>
Outcome run(const Input& input, Errors errors, Split split, const Runner& runner) {
  const std::span<const TextColumnChunk> chunks(input.chunks);
  std::int64_t rows = 0;
  for (const TextColumnChunk& chunk : chunks) rows += chunk.length();
  Shout shout;
  DictionaryMemos memos(chunks);
  for (std::size_t task = 0; task < memos.tasks(); ++task) memos.compute(task, shout);
  memos.total();
  // A small guess, so that ranges past it are placed once all have run.
  return outcome_of(build_in_ranges(rows, 16, split, runner, [&](RowWriter& out, RowRange range) {
    return run_text_rows(chunks, memos, range, errors, out, shout);
  }));
}

TEST(Ranges, EveryLayoutGivesTheBytesOfOneRange) {
  set_pool_threads(6);
  const Shape shapes[] = {Shape::Utf8, Shape::LargeUtf8, Shape::Utf8View, Shape::Items,
                          Shape::Chunked, Shape::Sliced, Shape::MemoDictionary,
                          Shape::IndexedDictionary, Shape::IndexedViewDictionary};
  for (const bool invalid : {false, true}) {
    const Rows rows = rows_with(invalid);
    for (const Shape shape : shapes) {
      const Input input = input_of(shape, rows);
      for (const Errors errors : {Errors::Null, Errors::Raise}) {
        const Outcome one = run(input, errors, Split{}, CallerOnly{});
        if (errors == Errors::Raise && invalid) {
          ASSERT_GT(one.failed_row, 64) << static_cast<int>(shape);
        } else {
          ASSERT_EQ(one.failed_row, -1);
          ASSERT_EQ(one.rows.size(), static_cast<std::size_t>(row_count));
        }
        for (const std::int64_t ranges : {1, 2, 3, 7}) {
          const std::int64_t range_rows = 64 * ((row_count / 64 + ranges - 1) / ranges);
          for (const unsigned threads : {1u, 3u, 7u}) {
            SCOPED_TRACE(::testing::Message() << "shape " << static_cast<int>(shape) << ", "
                                              << ranges << " ranges, " << threads
                                              << " threads, invalid " << invalid);
            const Split split{range_rows, threads};
            EXPECT_EQ(run(input, errors, split, CallerOnly{}), one);
            EXPECT_EQ(run(input, errors, split, OnPool{}), one);
          }
        }
      }
    }
  }
}

// The first invalid row of the whole input is named, whichever range finds it first; a plain
// row-by-row reading agrees on which row that is.
TEST(Ranges, TheLowestInvalidRowIsNamed) {
  set_pool_threads(6);
  Rows rows = rows_with(false);
  rows[447] = "!last";
  rows[300] = "!middle";
  rows[65] = "!early";
  const Input input = input_of(Shape::Utf8, rows);
  for (const unsigned threads : {1u, 2u, 7u}) {
    const Outcome outcome = run(input, Errors::Raise, Split{64, threads}, OnPool{});
    EXPECT_EQ(outcome.failed_row, 65);
    EXPECT_EQ(outcome.token, "bang");
    EXPECT_TRUE(outcome.rows.empty());
  }
}

// A row that does not take the bytes planned for it: 'n' null, 'l' a byte more, 's' a byte
// fewer, '!' invalid.
struct Odd {
  std::int64_t row;
  char kind;
};

// The kind of `row` among `odd`, ' ' for a row as planned.
char kind_of(std::span<const Odd> odd, std::int64_t row) {
  char kind = ' ';
  for (const Odd& o : odd) kind = o.row == row ? o.kind : kind;
  return kind;
}

// Rows as planned but for `odd` ones, given by `text_of(row)` and made odd by their kind.
template <class TextOf>
RowFailure planned_rows(RowWriter& out, RowRange range, std::span<const Odd> odd,
                        const TextOf& text_of) {
  for (std::int64_t row = range.begin; row < range.end; ++row) {
    std::string text = text_of(row);
    const char kind = kind_of(odd, row);
    if (kind == '!') return {row, "bang"};
    if (kind == 'n') {
      out.append_null();
      continue;
    }
    if (kind == 'l') text += "+";
    if (kind == 's') text.pop_back();
    out.append(text);
  }
  return {};
}

// For every case of odd rows, 1, 2, 3 and 7 ranges on 1, 3 and 7 threads, on the caller alone
// and on the pool, give the outcome of one range: rows as planned, the result built as any other
// when some are not, or the first invalid row. With no odd row the last row is `last_row`.
template <class OutcomeOf>
void expect_planned_rows_give_one_range(const std::vector<std::vector<Odd>>& cases,
                                        const OutcomeOf& outcome, std::string_view last_row) {
  for (const auto& odd : cases) {
    const Outcome one = outcome(odd, Split{}, CallerOnly{});
    ASSERT_EQ(one.rows.empty(), !odd.empty() && odd.back().kind == '!');
    if (odd.empty()) {
      ASSERT_EQ(one.rows[row_count - 1], last_row);
    }
    for (const std::int64_t ranges : {1, 2, 3, 7}) {
      const std::int64_t range_rows = 64 * ((row_count / 64 + ranges - 1) / ranges);
      for (const unsigned threads : {1u, 3u, 7u}) {
        SCOPED_TRACE(::testing::Message() << odd.size() << " odd rows, " << ranges
                                          << " ranges, " << threads << " threads");
        EXPECT_EQ(outcome(odd, Split{range_rows, threads}, CallerOnly{}), one);
        EXPECT_EQ(outcome(odd, Split{range_rows, threads}, OnPool{}), one);
      }
    }
  }
}

// Rows planned to take four bytes each are written straight into their places. A row that takes
// other bytes (a null, five bytes, also in the last row, where the result's room ends) makes the
// call build its result as any other, with the same bytes as one range; an invalid row is named.
TEST(Ranges, RowsOfOnePlannedSizeGiveTheBytesOfOneRange) {
  set_pool_threads(6);
  auto outcome = [](std::span<const Odd> odd, Split split, auto runner) {
    TextPlan plan(0);
    plan.row_bytes = 4;
    return outcome_of(build_in_ranges(row_count, plan, split, runner,
                                      [&](RowWriter& out, RowRange range) {
      return planned_rows(out, range, odd, [](std::int64_t row) { return std::to_string(1000 + row); });
    }));
  };
  expect_planned_rows_give_one_range(
      {{}, {{64, 'n'}}, {{191, 'l'}}, {{447, 'l'}}, {{0, 'n'}, {383, 'l'}},
       {{300, '!'}, {65, '!'}}, {{447, '!'}}, {{64, 'n'}, {256, '!'}}},
      outcome, "1447");
}

// Rows planned to take as many bytes as their two inputs and one more, "a|b", are written
// straight into their places, over inputs whose chunks are cut apart from the ranges: behind
// offsets, where places come from the offsets, and partly in views, where each range counts its
// rows' bytes and is placed after those before it. A row that takes other bytes (a null, one byte
// more or fewer, also in the last row) makes the call build its result as any other, with the
// same bytes as one range; so do rows one byte short and long in one range, which still fill it.
// An invalid row is named.
TEST(Ranges, RowsAsLongAsTheirInputsGiveTheBytesOfOneRange) {
  set_pool_threads(6);
  Rows a_rows;
  Rows b_rows;
  for (std::int64_t row = 0; row < row_count; ++row) {
    a_rows.emplace_back(std::string(static_cast<std::size_t>(row % 13), 'a'));
    b_rows.emplace_back(cat(std::string_view("b"), std::to_string(row),
                            std::string(static_cast<std::size_t>(row % 11), 'b')));
  }
  ArrowProducer producer;
  auto chunk_over = [&](TextLayout layout, const Rows& rows, std::size_t begin, std::size_t end,
                        std::size_t padding) {
    TextColumnChunk chunk;
    chunk.texts = chunk_of(producer.text(testing::text_description(
                               layout, Rows(rows.begin() + static_cast<std::ptrdiff_t>(begin),
                                            rows.begin() + static_cast<std::ptrdiff_t>(end)),
                               padding)),
                           layout);
    chunk.texts.validity = nullptr;  // no null row, as the import gives it
    return chunk;
  };
  const auto rows = static_cast<std::size_t>(row_count);
  const std::vector<TextColumnChunk> a = {chunk_over(TextLayout::Utf8, a_rows, 0, 100, 3),
                                          chunk_over(TextLayout::LargeUtf8, a_rows, 100, 100, 0),
                                          chunk_over(TextLayout::LargeUtf8, a_rows, 100, rows, 0)};
  const std::vector<TextColumnChunk> b_offsets = {
      chunk_over(TextLayout::LargeUtf8, b_rows, 0, 250, 0),
      chunk_over(TextLayout::Utf8, b_rows, 250, rows, 7)};
  const std::vector<TextColumnChunk> b_views = {
      chunk_over(TextLayout::Utf8View, b_rows, 0, 250, 2),
      chunk_over(TextLayout::Utf8, b_rows, 250, rows, 0)};
  for (const auto* b : {&b_offsets, &b_views}) {
    const InputSizedRows starts(1, {std::span<const TextColumnChunk>(a),
                                    std::span<const TextColumnChunk>(*b)});
    ASSERT_EQ(starts.behind_offsets(), b == &b_offsets);
    auto outcome = [&](std::span<const Odd> odd, Split split, auto runner) {
      TextPlan plan(starts.bytes_in(0, row_count) - row_count);  // the inputs' bytes
      plan.starts = &starts;
      return outcome_of(build_in_ranges(row_count, plan, split, runner,
                                        [&](RowWriter& out, RowRange range) {
        TextCursor a_at(a);
        TextCursor b_at(*b);
        a_at.seek(range.begin);
        b_at.seek(range.begin);
        return planned_rows(out, range, odd, [&](std::int64_t) {
          a_at.advance();
          b_at.advance();
          return cat(a_at.value(), std::string_view("|"), b_at.value());
        });
      }));
    };
    SCOPED_TRACE(b == &b_offsets ? "behind offsets" : "in views");
    expect_planned_rows_give_one_range(
        {{}, {{64, 'n'}}, {{191, 'l'}}, {{447, 'l'}}, {{100, 's'}}, {{447, 's'}},
         {{63, 's'}, {64, 'l'}}, {{300, '!'}, {65, '!'}}, {{64, 's'}, {256, '!'}}},
        outcome, cat(std::string(447 % 13, 'a'), std::string_view("|b447"), std::string(447 % 11, 'b')));
  }
}

// Ranges that finish before the one ahead of them keep their text while their threads go on;
// once the slow range is done, the places of the others follow and their threads copy their
// texts. With few threads, a thread's waiting texts reach their bound and it waits instead.
TEST(Ranges, RangesFinishedOutOfOrderArePlacedInOrder) {
  set_pool_threads(6);
  const Rows rows = rows_with(false);
  const Input input = input_of(Shape::Utf8, rows);
  const std::span<const TextColumnChunk> chunks(input.chunks);
  DictionaryMemos memos(chunks);
  auto outcome = [&](Split split, std::int64_t slow_row) {
    Shout shout;
    auto slow = [&](auto& sink, std::string_view text) {
      if (text == *rows[static_cast<std::size_t>(slow_row)]) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      return shout(sink, text);
    };
    return built_rows(chunks, memos, split, 0, OnPool{}, slow);
  };
  const auto one = outcome(Split{}, 70);
  for (const unsigned threads : {2u, 4u, 7u}) {
    EXPECT_EQ(outcome(Split{64, threads}, 70), one) << threads;   // range 1 is slow
    EXPECT_EQ(outcome(Split{64, threads}, 10), one) << threads;   // range 0 is slow
  }
}

// Runs range 1 on a thread of its own before range 0, then every other range in order on the
// caller's: range 1's thread gets no later range after which to copy its text.
struct SecondRangeFirst {
  template <class Work>
  void operator()(std::size_t tasks, unsigned, Work& work) const {
    work(1, 1);
    for (std::size_t task = 0; task < tasks; ++task) {
      if (task != 1) work(task, 0);
    }
  }
};

// A text whose thread had no later range when its place became known is copied at the end, in
// its place, also when texts after it did not fit and the result grew for them.
TEST(Ranges, TextsLeftByAThreadWithNoLaterRangeAreCopiedAtTheEnd) {
  const Input input = input_of(Shape::Utf8, rows_with(false));
  const std::span<const TextColumnChunk> chunks(input.chunks);
  DictionaryMemos memos(chunks);
  Shout shout;
  EXPECT_EQ(built_rows(chunks, memos, Split{64, 2}, 0, SecondRangeFirst{}, shout),
            built_rows(chunks, memos, Split{}, 0, CallerOnly{}, shout));
}

// A result guessed large enough has its ranges' texts copied past the caches: the same bytes.
TEST(Ranges, TextsCopiedPastTheCachesAreTheSameBytes) {
  set_pool_threads(4);
  const Input input = input_of(Shape::Utf8, rows_with(false));
  const std::span<const TextColumnChunk> chunks(input.chunks);
  DictionaryMemos memos(chunks);
  Shout shout;
  const auto one = built_rows(chunks, memos, Split{}, 0, CallerOnly{}, shout);
  EXPECT_EQ(built_rows(chunks, memos, Split{64, 4}, past_caches_from, CallerOnly{}, shout), one);
  EXPECT_EQ(built_rows(chunks, memos, Split{64, 4}, past_caches_from, OnPool{}, shout), one);
}

// Memory refused to any range, on any thread, reaches the caller as std::bad_alloc, and every
// buffer is given back (the sanitizer's leak check holds the C++ tests to that).
TEST(Ranges, MemoryRefusedToAnyRangeReachesTheCaller) {
  set_pool_threads(6);
  const Input input = input_of(Shape::Utf8, rows_with(false));
  const std::span<const TextColumnChunk> chunks(input.chunks);
  DictionaryMemos memos(chunks);
  for (const std::int64_t refused_at : {0, 100, 446}) {
    auto refusing = [&](auto& sink, std::string_view text) -> std::string_view {
      if (text == *rows_with(false)[static_cast<std::size_t>(refused_at)]) throw std::bad_alloc();
      return Shout{}(sink, text);
    };
    auto run_with = [&](const auto& runner) {
      return build_in_ranges(row_count, 0, Split{64, 4}, runner, [&](RowWriter& out, RowRange range) {
        return run_text_rows(chunks, memos, range, Errors::Null, out, refusing);
      });
    };
    EXPECT_THROW(run_with(OnPool{}), std::bad_alloc) << refused_at;
    EXPECT_THROW(run_with(CallerOnly{}), std::bad_alloc) << refused_at;
    // Rows of 8 bytes each, none null, written in their places.
    auto run_placed = [&](const auto& runner) {
      TextPlan plan(0);
      plan.row_bytes = 8;
      auto rows_of = [&](RowWriter& out, RowRange range) {
        for (std::int64_t row = range.begin; row < range.end; ++row) {
          if (row == refused_at) throw std::bad_alloc();
          out.append("8 bytes.");
        }
        return RowFailure{};
      };
      return build_in_ranges(row_count, plan, Split{64, 4}, runner, rows_of);
    };
    EXPECT_THROW(run_placed(OnPool{}), std::bad_alloc) << refused_at;
    EXPECT_THROW(run_placed(CallerOnly{}), std::bad_alloc) << refused_at;
  }
}

// Several columns, chunked differently, cut into ranges.
TEST(Ranges, ColumnsOfSeveralChunksLineUpInEveryRange) {
  set_pool_threads(4);
  std::vector<std::string> a_texts;
  std::vector<std::string> b_texts;
  for (int row = 0; row < 300; ++row) {
    a_texts.push_back(cat("a", std::to_string(row)));
    b_texts.push_back(cat("b", std::string(static_cast<std::size_t>(row % 7), 'z')));
  }
  std::vector<std::string_view> a_items(a_texts.begin(), a_texts.end());
  std::vector<std::string_view> b_items(b_texts.begin(), b_texts.end());
  a_items[64] = {};
  b_items[127] = {};
  auto items = [](std::vector<std::string_view>& all, std::size_t begin, std::size_t end) {
    TextColumnChunk chunk;
    chunk.texts.layout = TextLayout::Items;
    chunk.texts.length = static_cast<std::int64_t>(end - begin);
    chunk.texts.positions = all.data() + begin;
    return chunk;
  };
  const std::vector<TextColumnChunk> a = {items(a_items, 0, 10), items(a_items, 10, 300)};
  const std::vector<TextColumnChunk> b = {items(b_items, 0, 150), items(b_items, 150, 151),
                                          items(b_items, 151, 300)};
  auto join = [](auto& sink, std::string_view x, std::string_view y) {
    sink.append(cat(x, "-", y));
    return std::string_view();
  };
  auto outcome = [&](Split split) {
    const BuiltRows built = build_in_ranges(300, 0, split, OnPool{}, [&](RowWriter& out, RowRange range) {
      return run_rows(range, Errors::Raise, out, join, TextCursor(a), TextCursor(b));
    });
    auto rows = read(built.array);
    built.array->release();
    return rows;
  };
  const auto one = outcome(Split{});
  ASSERT_EQ(one[0], "a0-b");
  ASSERT_EQ(one[64], std::nullopt);
  ASSERT_EQ(one[127], std::nullopt);
  ASSERT_EQ(one[299], cat("a299-b", std::string(299 % 7, 'z')));
  for (const std::int64_t range_rows : {64, 128, 192}) EXPECT_EQ(outcome(Split{range_rows, 4}), one);
}

// Callers on several threads share the pool's threads: it never starts more than it was given.
TEST(Pool, ConcurrentCallersShareItsThreads) {
  set_pool_threads(3);
  const Input input = input_of(Shape::Utf8, rows_with(false));
  const Outcome one = run(input, Errors::Raise, Split{}, CallerOnly{});
  std::atomic<int> mismatches{0};
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 4; ++caller) {
    callers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        if (!(run(input, Errors::Raise, Split{64, 4}, OnPool{}) == one)) ++mismatches;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_LE(pool_threads_started(), 6u);  // the threads of earlier tests, at most
}

// With more callers at once than the places where calls are posted, every call still runs each
// of its tasks once: the first task of every call waits until all callers are inside theirs, so
// that every place is held at once.
TEST(Pool, CallersBeyondItsPostingsRunTheirCallsAlone) {
  set_pool_threads(3);
  const std::size_t count = pool_postings + 4;
  std::atomic<std::size_t> inside{0};
  std::vector<std::array<std::atomic<int>, 2>> runs(count);
  std::vector<std::thread> callers;
  for (std::size_t caller = 0; caller < count; ++caller) {
    callers.emplace_back([&, caller] {
      auto work = [&](std::size_t task, unsigned) noexcept {
        if (task == 0) {
          inside.fetch_add(1);
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (inside.load() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
          }
        }
        runs[caller][task].fetch_add(1);
      };
      run_tasks(2, 2, work);
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(inside.load(), count);
  for (std::size_t caller = 0; caller < count; ++caller) {
    EXPECT_EQ(runs[caller][0].load(), 1) << caller;
    EXPECT_EQ(runs[caller][1].load(), 1) << caller;
  }
}

// A child forked while another thread is in the middle of a call has a pool that works.
TEST(Pool, AChildForkedDuringACallHasAWorkingPool) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator may stay locked in a child forked while another "
                  "thread allocates";
#endif
  set_pool_threads(3);
  const Input input = input_of(Shape::Utf8, rows_with(false));
  const Outcome one = run(input, Errors::Raise, Split{}, CallerOnly{});
  std::atomic<bool> done{false};
  std::thread busy([&] {
    while (!done.load()) run(input, Errors::Raise, Split{64, 4}, OnPool{});
  });
  for (int child = 0; child < 5; ++child) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const bool same = run(input, Errors::Raise, Split{64, 4}, OnPool{}) == one;
      _exit(same && pool_threads_started() > 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  done = true;
  busy.join();
}

// Stopping ends every thread; the next call starts them again.
TEST(Pool, StopsAndStartsAgain) {
  set_pool_threads(2);
  const Input input = input_of(Shape::Utf8, rows_with(false));
  const Outcome one = run(input, Errors::Raise, Split{}, CallerOnly{});
  stop_pool();
  EXPECT_EQ(pool_threads_started(), 0u);
  EXPECT_EQ(run(input, Errors::Raise, Split{64, 3}, OnPool{}), one);
  EXPECT_EQ(pool_threads_started(), 2u);
}

// The buffers of an export, as bytes: the validity bits in use, the offsets or views, and the
// variadic buffers' sizes.
std::vector<std::string> export_bytes(TextArray* array, TextType type, ExportLimits limits) {
  ArrowArray out;
  export_array(array, &out, type, limits);
  std::vector<std::string> bytes;
  const auto rows = static_cast<std::size_t>(out.length);
  bytes.emplace_back(out.buffers[0] == nullptr ? "" : std::string(static_cast<const char*>(out.buffers[0]), rows / 8));
  if (type == TextType::utf8) {
    bytes.emplace_back(static_cast<const char*>(out.buffers[1]), (rows + 1) * 4);
  } else {
    bytes.emplace_back(static_cast<const char*>(out.buffers[1]), rows * 16);
    const auto buffers = static_cast<std::size_t>(out.n_buffers) - 3;
    bytes.emplace_back(static_cast<const char*>(out.buffers[out.n_buffers - 1]), buffers * 8);
    for (std::size_t buffer = 0; buffer < buffers; ++buffer) {
      bytes.push_back(std::to_string(static_cast<const char*>(out.buffers[2 + buffer]) - array->data()));
    }
  }
  out.release(&out);
  return bytes;
}

// Conversions of a large result are written in pieces on the pool, with the bytes of one piece.
TEST(Pool, ConversionsInPiecesGiveTheBytesOfOne) {
  TextArrayBuilder builder(300'000, 0);
  for (int row = 0; row < 300'000; ++row) {
    if (row % 7 == 3) {
      builder.append_null();
    } else {
      builder.append(std::string(static_cast<std::size_t>(row % 29), static_cast<char>('a' + row % 26)));
    }
  }
  TextArray* array = builder.finish();
  for (const auto& [type, limits] : {std::pair{TextType::utf8, ExportLimits{}},
                                     std::pair{TextType::utf8_view, ExportLimits{}},
                                     // Several variadic buffers: written row by row.
                                     std::pair{TextType::utf8_view, ExportLimits{1 << 30, 1 << 20}}}) {
    set_pool_threads(0);
    const auto one = export_bytes(array, type, limits);
    set_pool_threads(5);
    EXPECT_EQ(export_bytes(array, type, limits), one);
  }
  array->release();
}

// A long chunk's row checks, shared among threads in pieces, find what one pass finds: the same
// first fault, or the same bytes.
TEST(Pool, ChecksInPiecesFindWhatOnePassFinds) {
  set_pool_threads(4);
  constexpr std::int64_t rows = 200'000;
  Rows texts;
  for (std::int64_t row = 0; row < rows; ++row) {
    texts.emplace_back(row % 11 == 0 ? std::nullopt
                                     : std::optional(std::string(static_cast<std::size_t>(row % 23), 'q')));
  }
  struct Case {
    const char* what;
    TextLayout layout;
    std::function<void(TextArrayDescription&)> spoil;
  };
  const Case cases[] = {
      {"sound utf8", TextLayout::Utf8, [](TextArrayDescription&) {}},
      {"sound utf8_view", TextLayout::Utf8View, [](TextArrayDescription&) {}},
      {"offsets decreasing in the second piece and the fourth", TextLayout::Utf8,
       [](TextArrayDescription& a) { a.offsets[70'001] = 0; a.offsets[190'001] = -5; }},
      {"a decrease at the first row of a piece", TextLayout::LargeUtf8,
       [](TextArrayDescription& a) { a.offsets[131'072] = a.offsets[131'073] + 1; }},
      {"no data buffer, and a decrease later", TextLayout::Utf8,
       [](TextArrayDescription& a) { a.missing = 1 << 2; a.offsets[150'000] = 1; }},
      {"views naming a missing buffer, twice", TextLayout::Utf8View,
       [](TextArrayDescription& a) {
         for (const std::size_t row : {140'008, 199'996}) a.views[row].buffer = 9;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextArrayDescription made = testing::text_description(c.layout, texts);
    c.spoil(made);
    ArrowProducer producer;
    TextColumnChunk chunk;
    chunk.texts = chunk_of(producer.text(made), c.layout);
    const auto one = check_text_rows(chunk, 3, 1);
    const auto shared = check_text_rows(chunk, 3, 4);
    ASSERT_EQ(one.has_value(), shared.has_value());
    if (one) {
      EXPECT_EQ(*one, *shared);
    } else {
      EXPECT_EQ(one.error(), shared.error());
    }
  }
  // Dictionary indices, out of range in two pieces.
  ArrowProducer producer;
  std::vector<std::int16_t> indices(rows, 1);
  indices[65'536] = 2;
  indices[150'000] = -1;
  TextColumnChunk chunk;
  chunk.texts = chunk_of(
      producer.text(testing::text_description(TextLayout::Utf8, {std::string("a"), std::string("b")})),
      TextLayout::Utf8);
  chunk.dictionary_encoded = true;
  chunk.indices.width = 2;
  chunk.indices.length = rows;
  chunk.indices.values = indices.data();
  const auto one = check_text_rows(chunk, 0, 1);
  const auto shared = check_text_rows(chunk, 0, 4);
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().at, 65'536);
  EXPECT_EQ(one.error(), shared.error());
}

// The chunks of a stream are checked in one share of pieces among the threads: each chunk's
// bytes, or the fault that checking chunk after chunk meets first, a dictionary's values before
// its indices.
TEST(Pool, ChunksAreCheckedInOneShareWithTheFaultOfOnePass) {
  set_pool_threads(4);
  constexpr std::int64_t rows = 100'000;
  std::vector<std::optional<std::string>> texts;
  for (std::int64_t row = 0; row < rows; ++row) texts.emplace_back(std::string(1 + row % 5, 'k'));
  ArrowProducer producer;
  TextArrayDescription sound = testing::text_description(TextLayout::Utf8, texts);
  TextArrayDescription decreasing = sound;
  decreasing.offsets[80'001] = 0;
  TextArrayDescription bad_value = testing::text_description(TextLayout::Utf8, texts);
  bad_value.offsets[3] = -1;
  std::vector<std::int32_t> indices(rows, 0);
  indices[70'000] = static_cast<std::int32_t>(rows);
  auto plain = [&](const TextArrayDescription& made) {
    TextColumnChunk chunk;
    chunk.texts = chunk_of(producer.text(made), TextLayout::Utf8);
    return chunk;
  };
  auto dictionary = [&](const TextArrayDescription& values) {
    TextColumnChunk chunk = plain(values);
    chunk.dictionary_encoded = true;
    chunk.indices.width = 4;
    chunk.indices.length = rows;
    chunk.indices.values = indices.data();
    return chunk;
  };
  const TextColumnChunk a = plain(sound), b = plain(decreasing), d = dictionary(sound),
                        e = dictionary(bad_value);
  const struct {
    const char* what;
    std::vector<TextColumnChunk> chunks;
    std::optional<Malformed> fault;
  } cases[] = {
      {"sound", {a, a, a}, std::nullopt},
      {"a decrease in the third chunk", {a, a, b}, Malformed{"the offsets decrease", Malformed::Where::Row, 280'000}},
      {"an index in the second before a decrease in the third", {a, d, b},
       Malformed{"a dictionary index is out of range", Malformed::Where::Row, 170'000}},
      {"a dictionary's value before its index", {a, e},
       Malformed{"the offsets decrease", Malformed::Where::DictionaryValue, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::int64_t> first_rows;
    for (std::size_t chunk = 0; chunk < c.chunks.size(); ++chunk) {
      first_rows.push_back(static_cast<std::int64_t>(chunk) * rows);
    }
    for (const unsigned threads : {1u, 4u}) {
      const auto checked = check_chunk_rows(c.chunks, first_rows, threads);
      if (!c.fault) {
        ASSERT_TRUE(checked.has_value()) << threads;
        for (std::size_t chunk = 0; chunk < c.chunks.size(); ++chunk) {
          EXPECT_EQ((*checked)[chunk], *check_text_rows(c.chunks[chunk], 0, 1)) << threads;
        }
      } else {
        ASSERT_FALSE(checked.has_value()) << threads;
        EXPECT_EQ(checked.error(), *c.fault) << threads;
      }
    }
  }
}

}  // namespace
}  // namespace corvalen_columns
