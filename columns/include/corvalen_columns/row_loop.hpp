// The loop over rows: nulls in, nulls out; every other row through the caller's computation.
// It touches nothing but the chunks and the builder, so it runs without the interpreter lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "corvalen_columns/chunks.hpp"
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

// A computation is called as compute(sink, values...) for a row whose values are all valid. It
// appends the row's text to the sink (append(text), or append_written(size) after writing into
// room_for(size)) and gives an empty token, or appends nothing and gives the row's error token
// (never empty).

namespace detail {

// After a row's computation gave `token`: true when the loop stops at that row, an invalid row
// when errors raise; otherwise an invalid row becomes null and the loop goes on.
inline bool stops_at(std::string_view token, Errors errors, TextArrayBuilder& out) {
  if (token.empty()) [[likely]] return false;
  if (errors == Errors::Raise) return true;
  out.append_null();
  return false;
}

}  // namespace detail

// Walks the chunks of one text column in row order.
class TextCursor {
 public:
  using Value = std::string_view;
  explicit TextCursor(std::span<const TextColumnChunk> chunks) noexcept : chunks_(chunks) {}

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

// Any number of columns of equal length, row by row.
template <class Compute, class... Cursors>
RowFailure run_rows(std::int64_t rows, Errors errors, TextArrayBuilder& out, Compute& compute,
                    Cursors&... cursors) {
  for (std::int64_t row = 0; row < rows; ++row) {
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

namespace detail {

template <TextLayout Layout, class Compute>
RowFailure run_plain_chunk(const TextChunk& chunk, std::int64_t first_row, Errors errors,
                           TextArrayBuilder& out, Compute& compute) {
  for (std::int64_t row = 0; row < chunk.length; ++row) {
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

// The results of a dictionary's values, each computed once.
struct Memo {
  // The same ways to append as TextArrayBuilder's, into pages like a result's: a memo the size
  // of a freed result reuses its mapping, and growing moves no byte.
  struct Sink {
    PageBuffer pages;
    std::size_t used = 0;  // bytes past this are room handed out and not kept

    void append(std::string_view text) {
      char* const at = room_for(text.size());
      if (!text.empty()) std::memcpy(at, text.data(), text.size());
      append_written(text.size());
    }
    char* room_for(std::size_t size) {
      if (pages.capacity() - used < size) [[unlikely]] {
        pages.reserve(std::max(used + size, 2 * pages.capacity()));
      }
      return pages.data() + used;
    }
    void append_written(std::size_t size) noexcept { used += size; }
    [[nodiscard]] std::string_view kept() const noexcept { return {pages.data(), used}; }
  };
  struct Entry {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view token;  // the error, when not empty
    bool valid = false;      // false for a null dictionary value
  };
  Sink sink;
  std::vector<Entry> entries;
};

template <class Compute>
RowFailure run_dictionary_chunk(const TextColumnChunk& chunk, std::int64_t first_row,
                                Errors errors, TextArrayBuilder& out, Compute& compute) {
  Memo memo;
  const auto most = static_cast<std::size_t>(chunk.texts.length) * guess_row_limit;
  memo.sink.pages.reserve(std::max<std::size_t>(std::min(chunk.values_bytes, most), 1));
  memo.entries.resize(static_cast<std::size_t>(chunk.texts.length));
  for (std::int64_t value = 0; value < chunk.texts.length; ++value) {
    Memo::Entry& entry = memo.entries[static_cast<std::size_t>(value)];
    if (!chunk.texts.valid(value)) continue;
    entry.valid = true;
    entry.begin = memo.sink.used;
    entry.token = compute(memo.sink, chunk.texts.text(value));
    entry.end = memo.sink.used;
  }
  const std::string_view bytes = memo.sink.kept();
  // Room for the rows in one step, as if each row's value took the values' average: exact when
  // the values are used equally often, and no pass over the indices (counting the rows' bytes
  // exactly cost a twentieth of the loop). An invalid value, kept as no bytes, adds nothing.
  if (chunk.texts.length > 0) {
    const std::size_t average = bytes.size() / static_cast<std::size_t>(chunk.texts.length);
    out.reserve_more(std::min(average, std::size_t{guess_row_limit}) *
                     static_cast<std::size_t>(chunk.indices.length));
  }
  for (std::int64_t row = 0; row < chunk.indices.length; ++row) {
    if (!chunk.indices.valid(row)) {
      out.append_null();
      continue;
    }
    const Memo::Entry& entry = memo.entries[static_cast<std::size_t>(chunk.indices.index(row))];
    if (!entry.valid) {
      out.append_null();
    } else if (entry.token.empty()) {
      out.append(bytes.substr(entry.begin, entry.end - entry.begin));
    } else if (stops_at(entry.token, errors, out)) {
      return {first_row + row, entry.token};
    }
  }
  return {};
}

// A dictionary with no fewer values than the chunk has rows: each row computed from its value
// where it stands, as a plain chunk is. The memo would compute as many values or more, and then
// copy every result a second time.
template <TextLayout Layout, class Compute>
RowFailure run_indexed_chunk(const TextColumnChunk& chunk, std::int64_t first_row, Errors errors,
                             TextArrayBuilder& out, Compute& compute) {
  const TextChunk& values = chunk.texts;
  const auto most = static_cast<std::size_t>(chunk.indices.length) * guess_row_limit;
  out.reserve_more(std::min(chunk.values_bytes, most));
  for (std::int64_t row = 0; row < chunk.indices.length; ++row) {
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
    const std::string_view token = compute(out, text);
    if (stops_at(token, errors, out)) [[unlikely]] return {first_row + row, token};
  }
  return {};
}

template <class Compute>
RowFailure run_encoded_chunk(const TextColumnChunk& chunk, std::int64_t first_row, Errors errors,
                             TextArrayBuilder& out, Compute& compute) {
  if (chunk.indices.length > chunk.texts.length) {
    return run_dictionary_chunk(chunk, first_row, errors, out, compute);
  }
  switch (chunk.texts.layout) {
    case TextLayout::Utf8:
      return run_indexed_chunk<TextLayout::Utf8>(chunk, first_row, errors, out, compute);
    case TextLayout::LargeUtf8:
      return run_indexed_chunk<TextLayout::LargeUtf8>(chunk, first_row, errors, out, compute);
    case TextLayout::Utf8View:
      return run_indexed_chunk<TextLayout::Utf8View>(chunk, first_row, errors, out, compute);
    case TextLayout::Items:
      return run_indexed_chunk<TextLayout::Items>(chunk, first_row, errors, out, compute);
  }
  return {};
}

}  // namespace detail

// One text column, chunk by chunk: the layout is chosen once per chunk, and a dictionary's
// values are computed at most once each when rows outnumber them; otherwise every row is computed
// from its value directly.
template <class Compute>
RowFailure run_text_rows(std::span<const TextColumnChunk> chunks, Errors errors,
                         TextArrayBuilder& out, Compute& compute) {
  std::int64_t first_row = 0;
  for (const TextColumnChunk& chunk : chunks) {
    RowFailure failure;
    if (chunk.dictionary_encoded) {
      failure = detail::run_encoded_chunk(chunk, first_row, errors, out, compute);
    } else {
      switch (chunk.texts.layout) {
        case TextLayout::Utf8:
          failure = detail::run_plain_chunk<TextLayout::Utf8>(chunk.texts, first_row, errors, out,
                                                              compute);
          break;
        case TextLayout::LargeUtf8:
          failure = detail::run_plain_chunk<TextLayout::LargeUtf8>(chunk.texts, first_row, errors,
                                                                   out, compute);
          break;
        case TextLayout::Utf8View:
          failure = detail::run_plain_chunk<TextLayout::Utf8View>(chunk.texts, first_row, errors,
                                                                  out, compute);
          break;
        case TextLayout::Items:
          failure = detail::run_plain_chunk<TextLayout::Items>(chunk.texts, first_row, errors, out,
                                                               compute);
          break;
      }
    }
    if (failure.failed()) return failure;
    first_row += chunk.length();
  }
  return {};
}

}  // namespace corvalen_columns
