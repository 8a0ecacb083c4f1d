// How many bytes the rows of a result take, known before any row is computed, for results whose
// every row takes as many bytes as its inputs' texts and a fixed number more.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "corvalen_columns/chunks.hpp"

namespace corvalen_columns {

// Whether the bytes of any run of a column's rows can be read from the column: every chunk holds
// Arrow texts (utf8, large_utf8, utf8_view), none is dictionary-encoded and none has a null row,
// whose bytes would count.
[[nodiscard]] inline bool texts_sized_in_place(std::span<const TextColumnChunk> chunks) noexcept {
  return std::ranges::all_of(chunks, [](const TextColumnChunk& chunk) {
    return !chunk.dictionary_encoded && chunk.texts.validity == nullptr &&
           chunk.texts.layout != TextLayout::Items;
  });
}

// Whether, besides, those bytes come from two offsets a chunk, no row read: no chunk is in views.
[[nodiscard]] inline bool texts_behind_offsets(std::span<const TextColumnChunk> chunks) noexcept {
  return texts_sized_in_place(chunks) &&
         std::ranges::none_of(chunks, [](const TextColumnChunk& chunk) {
           return chunk.texts.layout == TextLayout::Utf8View;
         });
}

// The bytes of the texts of rows `begin` to `end` - 1 of a column whose texts are sized in place.
[[nodiscard]] inline std::size_t text_bytes_in(std::span<const TextColumnChunk> chunks,
                                               std::int64_t begin, std::int64_t end) noexcept {
  std::size_t bytes = 0;
  for (const TextColumnChunk& chunk : chunks) {
    if (end <= 0) break;
    const TextChunk& texts = chunk.texts;
    const std::int64_t from = std::max<std::int64_t>(begin, 0) + texts.offset;
    const std::int64_t to = std::min(end, texts.length) + texts.offset;
    begin -= texts.length;
    end -= texts.length;
    if (from >= to) continue;
    switch (texts.layout) {
      case TextLayout::Utf8:
        bytes += static_cast<std::size_t>(load<std::int32_t>(texts.positions, to) -
                                          load<std::int32_t>(texts.positions, from));
        break;
      case TextLayout::LargeUtf8:
        bytes += static_cast<std::size_t>(load<std::int64_t>(texts.positions, to) -
                                          load<std::int64_t>(texts.positions, from));
        break;
      case TextLayout::Utf8View:
        // A view starts with its text's length.
        for (std::int64_t at = from; at < to; ++at) {
          bytes += static_cast<std::uint32_t>(load<std::int32_t>(texts.positions, at * 4));
        }
        break;
      case TextLayout::Items:
        break;
    }
  }
  return bytes;
}

// The rows of a result that each take `bytes_beyond` bytes more than their texts in the given
// columns together, all sized in place. A call that plans its result by it (TextPlan::starts)
// has every range written straight into its place.
class InputSizedRows {
 public:
  InputSizedRows(std::size_t bytes_beyond,
                 std::vector<std::span<const TextColumnChunk>> columns) noexcept
      : bytes_beyond_(bytes_beyond),
        columns_(std::move(columns)),
        behind_offsets_(std::ranges::all_of(columns_, [](auto column) {
          return texts_behind_offsets(column);
        })) {}

  // The bytes that rows `begin` to `end` - 1 take.
  [[nodiscard]] std::size_t bytes_in(std::int64_t begin, std::int64_t end) const noexcept {
    std::size_t bytes = bytes_beyond_ * static_cast<std::size_t>(end - begin);
    for (const std::span<const TextColumnChunk> column : columns_) {
      bytes += text_bytes_in(column, begin, end);
    }
    return bytes;
  }
  // Whether every column is behind offsets, so that where a row starts (bytes_in(0, row)) is
  // found without reading the rows before it.
  [[nodiscard]] bool behind_offsets() const noexcept { return behind_offsets_; }

 private:
  std::size_t bytes_beyond_;
  std::vector<std::span<const TextColumnChunk>> columns_;
  bool behind_offsets_;
};

}  // namespace corvalen_columns
