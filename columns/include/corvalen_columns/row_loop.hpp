// The loop over rows: nulls in, nulls out; every other row through the caller's computation.
// It touches nothing but the chunks and the writer, so it runs without the interpreter lock, and
// any range of the rows may run on its own, writing its own writer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "corvalen_columns/chunks.hpp"
#include "corvalen_columns/copy_text.hpp"
#include "corvalen_columns/page_buffer.hpp"
#include "corvalen_columns/prefetch.hpp"
#include "corvalen_columns/text_array.hpp"

namespace corvalen_columns {

// What an invalid row does: stop the loop, or become a null row.
enum class Errors : std::uint8_t { Raise, Null };

// The first invalid row when errors raise, counted over the whole input.
struct RowFailure {
  std::int64_t row = -1;
  std::string_view token;

  [[nodiscard]] bool failed() const noexcept { return row >= 0; }
};

// Rows begin .. end-1 of the whole input.
struct RowRange {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// A computation is called as compute(sink, values...) for a row whose values are all valid. It
// appends the row's text to the sink (append(text), or append_written(size) after writing into
// room_for(size)) and gives an empty token, or appends nothing and gives the row's error token
// (never empty). The sink is a RowWriter, a TextArrayBuilder, or a dictionary's memo.

namespace detail {

// After a row's computation gave `token`: true when the loop stops at that row, an invalid row
// when errors raise; otherwise an invalid row becomes null and the loop goes on.
template <class Out>
bool stops_at(std::string_view token, Errors errors, Out& out) {
  if (token.empty()) [[likely]] return false;
  if (errors == Errors::Raise) return true;
  out.append_null();
  return false;
}

}  // namespace detail

namespace detail {

// The chunk that holds `row` of the whole input, and the row within it.
template <class Chunk, class Length>
void seek_in(std::span<const Chunk> chunks, std::int64_t row, Length length_of, std::size_t& chunk,
             std::int64_t& within) noexcept {
  chunk = 0;
  while (chunk + 1 < chunks.size() && row >= length_of(chunks[chunk])) {
    row -= length_of(chunks[chunk]);
    ++chunk;
  }
  within = row;
}

}  // namespace detail

// Walks the chunks of one text column in row order.
class TextCursor {
 public:
  using Value = std::string_view;
  explicit TextCursor(std::span<const TextColumnChunk> chunks) noexcept : chunks_(chunks) {}

  // Places the cursor before `row` of the whole input.
  void seek(std::int64_t row) noexcept {
    detail::seek_in(chunks_, row, [](const TextColumnChunk& c) { return c.length(); }, chunk_, row_);
  }
  // Moves to the next row; false when it is null.
  bool advance() noexcept {
    while (row_ == chunks_[chunk_].length()) {
      ++chunk_;
      row_ = 0;
    }
    const TextColumnChunk& chunk = chunks_[chunk_];
    const bool valid = chunk.valid(row_);
    if (valid) value_ = chunk.text(row_);
    ++row_;
    return valid;
  }
  [[nodiscard]] std::string_view value() const noexcept { return value_; }

 private:
  std::span<const TextColumnChunk> chunks_;
  std::size_t chunk_ = 0;
  std::int64_t row_ = 0;
  std::string_view value_;
};

// Walks the chunks of one numeric column in row order.
template <class Number>
class NumberCursor {
 public:
  using Value = Number;
  explicit NumberCursor(std::span<const NumberChunk<Number>> chunks) noexcept : chunks_(chunks) {}

  void seek(std::int64_t row) noexcept {
    detail::seek_in(chunks_, row, [](const NumberChunk<Number>& c) { return c.length; }, chunk_,
                    row_);
  }
  bool advance() noexcept {
    while (row_ == chunks_[chunk_].length) {
      ++chunk_;
      row_ = 0;
    }
    const NumberChunk<Number>& chunk = chunks_[chunk_];
    const bool valid = chunk.valid(row_);
    if (valid) value_ = chunk.value(row_);
    ++row_;
    return valid;
  }
  [[nodiscard]] Number value() const noexcept { return value_; }

 private:
  std::span<const NumberChunk<Number>> chunks_;
  std::size_t chunk_ = 0;
  std::int64_t row_ = 0;
  Number value_{};
};

// Any number of columns of equal length, row by row, over `range` of their rows. Each cursor is
// a copy: ranges may run at once.
template <class Out, class Compute, class... Cursors>
RowFailure run_rows(RowRange range, Errors errors, Out& out, Compute& compute,
                    Cursors... cursors) {
  (cursors.seek(range.begin), ...);
  for (std::int64_t row = range.begin; row < range.end; ++row) {
    // Every cursor moves on, whichever of them are null.
    const bool valid = (static_cast<unsigned>(cursors.advance()) & ...) != 0;
    if (!valid) {
      out.append_null();
      continue;
    }
    const std::string_view token = compute(out, cursors.value()...);
    if (detail::stops_at(token, errors, out)) [[unlikely]] return {row, token};
  }
  return {};
}

template <class Out, class Compute, class... Cursors>
RowFailure run_rows(std::int64_t rows, Errors errors, Out& out, Compute& compute,
                    Cursors&... cursors) {
  return run_rows(RowRange{0, rows}, errors, out, compute, cursors...);
}

// The results of a dictionary's values, each computed once, for chunks whose rows outnumber
// their values. They are computed before any row, in tasks of `task_values` values each, which
// may run at once: each task keeps its results in a sink of its own.
class DictionaryMemos {
 public:
  static constexpr int task_shift = 12;
  static constexpr std::int64_t task_values = std::int64_t{1} << task_shift;

  // The same ways to append as a RowWriter's, into a buffer like a result's: a memo the size of a
  // freed result reuses its memory, and growing moves no byte of a mapping.
  struct Sink : AppendsText<Sink> {
    PageBuffer pages;
    std::size_t used = 0;  // bytes past this are room handed out and not kept

    void reserve_more(std::size_t size) {
      if (pages.capacity() - used < size) pages.reserve(std::max(used + size, 2 * pages.capacity()));
    }
    char* room_for(std::size_t size) {
      if (pages.capacity() - used < size) [[unlikely]] {
        pages.reserve(std::max(used + size, 2 * pages.capacity()));
      }
      return pages.data() + used;
    }
    void append_written(std::size_t size) noexcept { used += size; }
  };
  struct Entry {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view token;  // the error, when not empty
    bool valid = false;      // false for a null dictionary value
  };
  // One chunk's memo: its entries, and one sink per task of its values.
  struct Memo {
    std::vector<Entry> entries;
    std::vector<Sink> sinks;
    std::size_t bytes = 0;  // over every sink, once computed

    [[nodiscard]] std::string_view text(const Entry& entry, std::int64_t value) const noexcept {
      const Sink& sink = sinks[static_cast<std::size_t>(value >> task_shift)];
      return {sink.pages.data() + entry.begin, entry.end - entry.begin};
    }
  };

  // Plans a memo for every chunk that takes the memo road, and its tasks.
  explicit DictionaryMemos(std::span<const TextColumnChunk> chunks);

  [[nodiscard]] std::size_t tasks() const noexcept { return tasks_.size(); }
  // Computes task `task`'s values.
  template <class Compute>
  void compute(std::size_t task, Compute& compute) {
    const Task& planned = tasks_[task];
    const TextColumnChunk& chunk = *planned.chunk;
    Memo& memo = memos_[planned.memo];
    Sink& sink = memo.sinks[static_cast<std::size_t>(planned.first >> task_shift)];
    const std::int64_t count = planned.end - planned.first;
    // The task's share of the values' bytes, each value counting up to guess_row_limit: a huge
    // invalid value reserves no more than that.
    const auto share = static_cast<std::size_t>(
        static_cast<double>(chunk.values_bytes) * static_cast<double>(count) /
        static_cast<double>(chunk.texts.length));
    sink.pages.reserve(std::max<std::size_t>(
        std::min(share, static_cast<std::size_t>(count) * guess_row_limit), 1));
    for (std::int64_t value = planned.first; value < planned.end; ++value) {
      Entry& entry = memo.entries[static_cast<std::size_t>(value)];
      if (!chunk.texts.valid(value)) continue;
      entry.valid = true;
      entry.begin = sink.used;
      entry.token = compute(sink, chunk.texts.text(value));
      entry.end = sink.used;
    }
  }
  // Once every task ran: each memo's bytes.
  void total() noexcept;

  // The memo of chunk `index`, or null when that chunk takes another road.
  [[nodiscard]] const Memo* of(std::size_t index) const noexcept {
    return memo_of_[index] < 0 ? nullptr : &memos_[static_cast<std::size_t>(memo_of_[index])];
  }

 private:
  struct Task {
    const TextColumnChunk* chunk = nullptr;
    std::size_t memo = 0;
    std::int64_t first = 0;
    std::int64_t end = 0;
  };
  std::vector<std::ptrdiff_t> memo_of_;
  std::vector<Memo> memos_;
  std::vector<Task> tasks_;
};

// Whether a chunk's values are computed once each in a memo: a dictionary with more rows than
// values. Otherwise each row is computed from its value where it stands, as a plain chunk is:
// the memo would compute as many values or more, and then copy every result a second time.
[[nodiscard]] inline bool takes_memo(const TextColumnChunk& chunk) noexcept {
  return chunk.dictionary_encoded && chunk.indices.length > chunk.texts.length;
}

inline DictionaryMemos::DictionaryMemos(std::span<const TextColumnChunk> chunks)
    : memo_of_(chunks.size(), -1) {
  for (std::size_t index = 0; index < chunks.size(); ++index) {
    const TextColumnChunk& chunk = chunks[index];
    if (!takes_memo(chunk)) continue;
    memo_of_[index] = static_cast<std::ptrdiff_t>(memos_.size());
    Memo& memo = memos_.emplace_back();
    const std::int64_t values = chunk.texts.length;
    memo.entries.resize(static_cast<std::size_t>(values));
    memo.sinks.resize(static_cast<std::size_t>((values + task_values - 1) / task_values));
    for (std::int64_t first = 0; first < values; first += task_values) {
      tasks_.push_back({&chunk, memos_.size() - 1, first, std::min(values, first + task_values)});
    }
  }
}

inline void DictionaryMemos::total() noexcept {
  for (Memo& memo : memos_) {
    memo.bytes = 0;
    for (const Sink& sink : memo.sinks) memo.bytes += sink.used;
  }
}

namespace detail {

template <TextLayout Layout, class Out, class Compute>
RowFailure run_plain_chunk(const TextChunk& chunk, RowRange rows, std::int64_t first_row,
                           Errors errors, Out& out, Compute& compute) {
  for (std::int64_t row = rows.begin; row < rows.end; ++row) {
    if (!chunk.valid_in<Layout>(row)) {
      out.append_null();
      continue;
    }
    const std::string_view text = chunk.text_in<Layout>(row);
    prefetch_ahead<false>(text.data());
    const std::string_view token = compute(out, text);
    if (stops_at(token, errors, out)) [[unlikely]] return {first_row + row, token};
  }
  return {};
}

template <class Out>
RowFailure run_memo_chunk(const TextColumnChunk& chunk, const DictionaryMemos::Memo& memo,
                          RowRange rows, std::int64_t first_row, Errors errors, Out& out) {
  // Room for the rows in one step, as if each row's value took the values' average: exact when
  // the values are used equally often, and no pass over the indices (counting the rows' bytes
  // exactly cost a twentieth of the loop). An invalid value, kept as no bytes, adds nothing.
  if (chunk.texts.length > 0) {
    const std::size_t average = memo.bytes / static_cast<std::size_t>(chunk.texts.length);
    out.reserve_more(std::min(average, std::size_t{guess_row_limit}) *
                     static_cast<std::size_t>(rows.end - rows.begin));
  }
  for (std::int64_t row = rows.begin; row < rows.end; ++row) {
    if (!chunk.indices.valid(row)) {
      out.append_null();
      continue;
    }
    const std::int64_t value = chunk.indices.index(row);
    const DictionaryMemos::Entry& entry = memo.entries[static_cast<std::size_t>(value)];
    if (!entry.valid) {
      out.append_null();
    } else if (entry.token.empty()) {
      out.append(memo.text(entry, value));
    } else if (stops_at(entry.token, errors, out)) {
      return {first_row + row, entry.token};
    }
  }
  return {};
}

template <TextLayout Layout, class Out, class Compute>
RowFailure run_indexed_chunk(const TextColumnChunk& chunk, RowRange rows, std::int64_t first_row,
                             Errors errors, Out& out, Compute& compute) {
  const TextChunk& values = chunk.texts;
  const std::int64_t count = rows.end - rows.begin;
  const auto most = static_cast<std::size_t>(count) * guess_row_limit;
  // The values' bytes, in the range's share of the rows.
  const auto share = chunk.indices.length == 0
                         ? std::size_t{0}
                         : static_cast<std::size_t>(static_cast<double>(chunk.values_bytes) *
                                                    static_cast<double>(count) /
                                                    static_cast<double>(chunk.indices.length));
  out.reserve_more(std::min(share, most));
  std::int64_t previous = -1;
  for (std::int64_t row = rows.begin; row < rows.end; ++row) {
    if (!chunk.indices.valid(row)) {
      out.append_null();
      continue;
    }
    const std::int64_t value = chunk.indices.index(row);
    if (!values.valid_in<Layout>(value)) {
      out.append_null();
      continue;
    }
    const std::string_view text = values.text_in<Layout>(value);
    // Values taken in their own order, as a dictionary of distinct values mostly is, are read
    // front to back as a plain column's texts are, and asked for ahead as those are. Values in
    // any other order are not: the lines ahead of one would not be the next one's.
    if (value == previous + 1) prefetch_ahead<false>(text.data());
    previous = value;
    const std::string_view token = compute(out, text);
    if (stops_at(token, errors, out)) [[unlikely]] return {first_row + row, token};
  }
  return {};
}

// Rows `rows` of one chunk (counted within it), which starts at `first_row` of the input.
template <class Out, class Compute>
RowFailure run_chunk(const TextColumnChunk& chunk, const DictionaryMemos::Memo* memo,
                     RowRange rows, std::int64_t first_row, Errors errors, Out& out,
                     Compute& compute) {
  if (memo != nullptr) return run_memo_chunk(chunk, *memo, rows, first_row, errors, out);
  if (chunk.dictionary_encoded) {
    switch (chunk.texts.layout) {
      case TextLayout::Utf8:
        return run_indexed_chunk<TextLayout::Utf8>(chunk, rows, first_row, errors, out, compute);
      case TextLayout::LargeUtf8:
        return run_indexed_chunk<TextLayout::LargeUtf8>(chunk, rows, first_row, errors, out,
                                                        compute);
      case TextLayout::Utf8View:
        return run_indexed_chunk<TextLayout::Utf8View>(chunk, rows, first_row, errors, out,
                                                       compute);
      case TextLayout::Items:
        return run_indexed_chunk<TextLayout::Items>(chunk, rows, first_row, errors, out, compute);
    }
    return {};
  }
  const TextChunk& texts = chunk.texts;
  switch (texts.layout) {
    case TextLayout::Utf8:
      return run_plain_chunk<TextLayout::Utf8>(texts, rows, first_row, errors, out, compute);
    case TextLayout::LargeUtf8:
      return run_plain_chunk<TextLayout::LargeUtf8>(texts, rows, first_row, errors, out, compute);
    case TextLayout::Utf8View:
      return run_plain_chunk<TextLayout::Utf8View>(texts, rows, first_row, errors, out, compute);
    case TextLayout::Items:
      return run_plain_chunk<TextLayout::Items>(texts, rows, first_row, errors, out, compute);
  }
  return {};
}

}  // namespace detail

// Rows `range` of one text column, chunk by chunk: the layout is chosen once per chunk, and a
// dictionary's values come from `memos` where its chunk takes the memo road.
template <class Out, class Compute>
RowFailure run_text_rows(std::span<const TextColumnChunk> chunks, const DictionaryMemos& memos,
                         RowRange range, Errors errors, Out& out, Compute& compute) {
  std::int64_t first_row = 0;
  for (std::size_t index = 0; index < chunks.size() && first_row < range.end; ++index) {
    const TextColumnChunk& chunk = chunks[index];
    const std::int64_t length = chunk.length();
    const std::int64_t begin = std::max(range.begin, first_row);
    const std::int64_t end = std::min(range.end, first_row + length);
    if (begin < end) {
      const RowFailure failure =
          detail::run_chunk(chunk, memos.of(index), RowRange{begin - first_row, end - first_row},
                            first_row, errors, out, compute);
      if (failure.failed()) return failure;
    }
    first_row += length;
  }
  return {};
}

// The whole of one text column on the calling thread.
template <class Out, class Compute>
RowFailure run_text_rows(std::span<const TextColumnChunk> chunks, Errors errors, Out& out,
                         Compute& compute) {
  DictionaryMemos memos(chunks);
  for (std::size_t task = 0; task < memos.tasks(); ++task) memos.compute(task, compute);
  memos.total();
  std::int64_t rows = 0;
  for (const TextColumnChunk& chunk : chunks) rows += chunk.length();
  return run_text_rows(chunks, memos, RowRange{0, rows}, errors, out, compute);
}

}  // namespace corvalen_columns
