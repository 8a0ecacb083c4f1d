// Where each row of a result starts, known before any row is computed, for results whose every
// row takes as many bytes as its inputs' texts and a fixed number more.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "corvalen_columns/chunks.hpp"

namespace corvalen_columns {

// Whether the bytes of any run of a column's rows can be read from two offsets: every chunk
// keeps its texts behind offsets (utf8, large_utf8), none is dictionary-encoded and none has a
// null row, whose bytes would count.
[[nodiscard]] inline bool texts_behind_offsets(std::span<const TextColumnChunk> chunks) noexcept {
  return std::ranges::all_of(chunks, [](const TextColumnChunk& chunk) {
    const TextLayout layout = chunk.texts.layout;
    return !chunk.dictionary_encoded && chunk.texts.validity == nullptr &&
           (layout == TextLayout::Utf8 || layout == TextLayout::LargeUtf8);
  });
}

// The bytes of the texts of rows 0 to row - 1 of a column whose texts are behind offsets.
[[nodiscard]] inline std::size_t text_bytes_before(std::span<const TextColumnChunk> chunks,
                                                   std::int64_t row) noexcept {
  std::size_t bytes = 0;
  for (const TextColumnChunk& chunk : chunks) {
    const TextChunk& texts = chunk.texts;
    const std::int64_t taken = std::min(row, texts.length);
    const std::int64_t at = texts.offset;
    bytes += texts.layout == TextLayout::Utf8
                 ? static_cast<std::size_t>(load<std::int32_t>(texts.positions, at + taken) -
                                            load<std::int32_t>(texts.positions, at))
                 : static_cast<std::size_t>(load<std::int64_t>(texts.positions, at + taken) -
                                            load<std::int64_t>(texts.positions, at));
    row -= taken;
    if (row == 0) break;
  }
  return bytes;
}

// The rows of a result that each take `bytes_beyond` bytes more than their texts in the given
// columns together, all behind offsets. A call that plans its result by it (TextPlan::starts)
// has every range written straight into its place.
class InputSizedRows {
 public:
  InputSizedRows(std::size_t bytes_beyond,
                 std::vector<std::span<const TextColumnChunk>> columns) noexcept
      : bytes_beyond_(bytes_beyond), columns_(std::move(columns)) {}

  // Where row `row` starts, and so where row - 1 ends.
  [[nodiscard]] std::size_t start_of(std::int64_t row) const noexcept {
    std::size_t bytes = bytes_beyond_ * static_cast<std::size_t>(row);
    for (const std::span<const TextColumnChunk> column : columns_) {
      bytes += text_bytes_before(column, row);
    }
    return bytes;
  }

 private:
  std::size_t bytes_beyond_;
  std::vector<std::span<const TextColumnChunk>> columns_;
};

}  // namespace corvalen_columns
