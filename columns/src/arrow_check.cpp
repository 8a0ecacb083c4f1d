// The row-level checks of a text chunk, made once before the row loop so that the loop reads
// only inside the buffers the structures describe: offsets, views and dictionary indices.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "corvalen_columns/arrow_import.hpp"
#include "corvalen_columns/work_pool.hpp"

namespace corvalen_columns {
namespace {

using Where = Malformed::Where;

// The passes below read each buffer once, front to back. Asking for the bytes a page ahead
// keeps them streaming faster than the hardware's own prefetcher does on its own. A hint only: it
// never faults, past a buffer's end included. The address is computed on integers, so that no
// pointer is moved outside its buffer.
inline void stream_ahead(const char* at) noexcept {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(at) + 4096));
}

// Offsets of the rows in use are non-negative and never decrease. The first pass only learns
// whether any pair decreases, with no branch per row, so the compiler can vectorise it; the row is
// looked for only when one does. Gives the bytes the offsets span.
// A chunk's rows may be checked in pieces, each as a chunk of its own: the checks of the chunk as
// a whole belong to its first piece (the first offset) or its last (the data buffer's presence).
struct Piece {
  bool first = true;
  bool last = true;
};

template <class Offset>
std::expected<std::size_t, Malformed> check_offsets(const TextChunk& chunk, Where where,
                                                    std::int64_t first_row, Piece piece) noexcept {
  const std::int64_t begin = chunk.offset;
  const std::int64_t end = chunk.offset + chunk.length;
  if (piece.first && load<Offset>(chunk.positions, begin) < 0) {
    return std::unexpected(Malformed{"an offset is negative", where, first_row});
  }
  // Each pair read afresh rather than carried from the last step, so no step waits on another.
  // With every offset non-negative, the difference of a pair has its top bit set exactly when
  // the pair decreases; so one OR of every offset and every difference, in unsigned arithmetic
  // (SSE2 has no 64-bit signed compare, but it subtracts and ORs), tells whether the rows need a
  // closer look. A negative offset after a non-negative first one implies a decrease somewhere.
  using Bits = std::make_unsigned_t<Offset>;
  const char* const bytes = static_cast<const char*>(chunk.positions) + begin * sizeof(Offset);
  Bits signs = 0;
  auto judge = [&](std::int64_t row) {
    const auto next = static_cast<Bits>(load<Offset>(bytes, row + 1));
    signs |= next | static_cast<Bits>(next - static_cast<Bits>(load<Offset>(bytes, row)));
  };
  // Whole cache lines of offsets, each asking for one further ahead, then the rest.
  constexpr std::int64_t per_line = 64 / sizeof(Offset);
  std::int64_t row = 0;
  for (; row + per_line <= chunk.length; row += per_line) {
    stream_ahead(bytes + row * sizeof(Offset));
    for (std::int64_t at = row; at < row + per_line; ++at) judge(at);
  }
  for (; row < chunk.length; ++row) judge(row);
  if ((signs >> (8 * sizeof(Bits) - 1)) != 0) [[unlikely]] {
    for (std::int64_t row = 0; row < chunk.length; ++row) {
      if (load<Offset>(chunk.positions, begin + row + 1) < load<Offset>(chunk.positions, begin + row)) {
        return std::unexpected(Malformed{"the offsets decrease", where, first_row + row});
      }
    }
  }
  // A missing data buffer is allowed only where no row reads it: every offset in use is 0.
  if (piece.last && chunk.data == nullptr && load<Offset>(chunk.positions, end) != 0) {
    return std::unexpected(Malformed{"the data buffer is missing",
                                     where == Where::Row ? Where::Array : Where::Dictionary, 0});
  }
  return static_cast<std::size_t>(load<Offset>(chunk.positions, end) -
                                  load<Offset>(chunk.positions, begin));
}

// Every non-null view in use has a non-negative length, and one longer than its inline 12 bytes
// names a variadic buffer that exists and lies inside that buffer's stated size. Gives the bytes
// of those rows, each counted up to guess_row_limit.
template <bool WithNulls>
std::expected<std::size_t, Malformed> check_views(const TextChunk& chunk, Where where,
                                                  std::int64_t first_row) noexcept {
  const char* const views = static_cast<const char*>(chunk.positions) + chunk.offset * 16;
  const std::int64_t buffers = chunk.view_buffer_count;
  const void* const sizes = chunk.view_sizes;
  std::size_t bytes = 0;
  for (std::int64_t row = 0; row < chunk.length; ++row) {
    if constexpr (WithNulls) {
      if (!chunk.valid_in<TextLayout::Utf8View>(row)) continue;
    }
    const char* const view = views + row * 16;
    stream_ahead(view);
    const auto size = load<std::int32_t>(view, 0);
    bytes += static_cast<std::uint32_t>(std::min(size, guess_row_limit));
    if (size <= 12) [[unlikely]] {
      if (size < 0) {
        return std::unexpected(Malformed{"a view's length is negative", where, first_row + row});
      }
      continue;
    }
    const auto buffer = load<std::int32_t>(view + 8, 0);
    const auto start = load<std::int32_t>(view + 12, 0);
    if (static_cast<std::uint32_t>(buffer) >= static_cast<std::uint64_t>(buffers)) [[unlikely]] {
      return std::unexpected(
          Malformed{"a view names a variadic buffer that does not exist", where, first_row + row});
    }
    // Both are below 2^31, so their sum cannot overflow in 64 bits.
    if (start < 0 || std::int64_t{start} + size > load<std::int64_t>(sizes, buffer)) [[unlikely]] {
      return std::unexpected(
          Malformed{"a view reaches outside its variadic buffer", where, first_row + row});
    }
  }
  return bytes;
}

// Gives the bytes of the chunk's texts: what the offsets span, or each non-null view's length up
// to guess_row_limit.
std::expected<std::size_t, Malformed> check_texts(const TextChunk& chunk, Where where,
                                                  std::int64_t first_row, Piece piece = {}) noexcept {
  switch (chunk.layout) {
    case TextLayout::Utf8: return check_offsets<std::int32_t>(chunk, where, first_row, piece);
    case TextLayout::LargeUtf8: return check_offsets<std::int64_t>(chunk, where, first_row, piece);
    case TextLayout::Utf8View:
      return chunk.validity == nullptr ? check_views<false>(chunk, where, first_row)
                                       : check_views<true>(chunk, where, first_row);
    case TextLayout::Items: return 0;
  }
  return 0;
}

// Every non-null index in use lies inside the dictionary. Indices are read with their own width
// and signedness; an unsigned 64-bit index above the signed range reads as negative and is
// refused with the rest.
//
// The first pass only learns whether any index is outside, in the indices' own unsigned width,
// where a negative index reads as one past every dictionary that width can index; with no
// validity bitmap it has no branch and vectorises. The row is looked for only when one is.
template <class Index>
std::expected<void, Malformed> check_indices(const IndexChunk& indices, std::int64_t size,
                                             std::int64_t first_row) noexcept {
  // Unsigned 64-bit indices are read as signed, so that the ones past the signed range are
  // refused as negative.
  static_assert(sizeof(Index) < 8 || std::is_signed_v<Index>);
  // No row, and perhaps no indices buffer to point into.
  if (indices.length == 0) return {};
  using Unsigned = std::make_unsigned_t<Index>;
  // The number of values an index of this type can reach; a larger dictionary is reached only
  // in part, and no unsigned index can leave it.
  constexpr auto reach = std::uint64_t{std::numeric_limits<Index>::max()} + 1;
  if (std::is_unsigned_v<Index> && static_cast<std::uint64_t>(size) >= reach) return {};
  const auto limit = static_cast<Unsigned>(std::min(static_cast<std::uint64_t>(size), reach));
  const char* const values = static_cast<const char*>(indices.values) + indices.offset * sizeof(Index);
  bool outside = false;
  if (indices.validity == nullptr) {
    constexpr std::int64_t per_line = 64 / sizeof(Index);
    std::int64_t row = 0;
    for (; row + per_line <= indices.length; row += per_line) {
      stream_ahead(values + row * sizeof(Index));
      for (std::int64_t at = row; at < row + per_line; ++at) {
        outside |= load<Unsigned>(values, at) >= limit;
      }
    }
    for (; row < indices.length; ++row) outside |= load<Unsigned>(values, row) >= limit;
  } else {
    for (std::int64_t row = 0; row < indices.length; ++row) {
      outside |= load<Unsigned>(values, row) >= limit && indices.valid(row);
    }
  }
  if (!outside) [[likely]] return {};
  for (std::int64_t row = 0; row < indices.length; ++row) {
    if (!indices.valid(row)) continue;
    const std::int64_t index = indices.index(row);
    if (index < 0 || index >= size) {
      return std::unexpected(
          Malformed{"a dictionary index is out of range", Where::Row, first_row + row});
    }
  }
  return {};
}

std::expected<void, Malformed> check_indices(const IndexChunk& indices, std::int64_t size,
                                             std::int64_t first_row) noexcept {
  switch (indices.width) {
    case 1:
      return indices.is_signed ? check_indices<std::int8_t>(indices, size, first_row)
                               : check_indices<std::uint8_t>(indices, size, first_row);
    case 2:
      return indices.is_signed ? check_indices<std::int16_t>(indices, size, first_row)
                               : check_indices<std::uint16_t>(indices, size, first_row);
    case 4:
      return indices.is_signed ? check_indices<std::int32_t>(indices, size, first_row)
                               : check_indices<std::uint32_t>(indices, size, first_row);
    default:
      return check_indices<std::int64_t>(indices, size, first_row);
  }
}

// Rows a piece of a checked chunk holds when the check is shared among threads.
constexpr std::int64_t piece_rows = 65536;

}  // namespace

std::expected<std::vector<std::size_t>, Malformed> check_chunk_rows(
    std::span<const TextColumnChunk> chunks, std::span<const std::int64_t> first_rows,
    unsigned threads) {
  // A piece of a chunk's texts, or of its dictionary indices.
  struct Task {
    std::size_t chunk;
    bool indices;
    std::int64_t begin;
    std::int64_t length;
    Piece piece;
  };
  std::vector<Task> tasks;
  // On one thread each chunk is checked in one pass.
  const std::int64_t most_rows = threads > 1 ? piece_rows : std::numeric_limits<std::int64_t>::max();
  auto add_pieces = [&](std::size_t chunk, bool indices, std::int64_t length) {
    const std::int64_t pieces = length <= most_rows ? 1 : (length + most_rows - 1) / most_rows;
    for (std::int64_t index = 0; index < pieces; ++index) {
      const std::int64_t begin = index * most_rows;
      tasks.push_back(Task{chunk, indices, begin, std::min(length - begin, most_rows),
                           Piece{index == 0, index + 1 == pieces}});
    }
  };
  // A dictionary's values before its indices: every value is checked, whichever the indices use.
  for (std::size_t chunk = 0; chunk < chunks.size(); ++chunk) {
    add_pieces(chunk, false, chunks[chunk].texts.length);
    if (chunks[chunk].dictionary_encoded) add_pieces(chunk, true, chunks[chunk].indices.length);
  }
  std::vector<std::expected<std::size_t, Malformed>> found(tasks.size());
  auto check = [&](std::size_t index, unsigned) noexcept {
    const Task& task = tasks[index];
    const TextColumnChunk& chunk = chunks[task.chunk];
    if (task.indices) {
      IndexChunk part = chunk.indices;
      part.offset += task.begin;
      part.length = task.length;
      if (auto checked = check_indices(part, chunk.texts.length, first_rows[task.chunk] + task.begin);
          !checked) {
        found[index] = std::unexpected(checked.error());
      } else {
        found[index] = 0;
      }
      return;
    }
    TextChunk part = chunk.texts;
    part.offset += task.begin;
    part.length = task.length;
    found[index] = chunk.dictionary_encoded
                       ? check_texts(part, Where::DictionaryValue, task.begin, task.piece)
                       : check_texts(part, Where::Row, first_rows[task.chunk] + task.begin, task.piece);
  };
  if (threads <= 1 || tasks.size() <= 1) {
    for (std::size_t index = 0; index < tasks.size(); ++index) {
      check(index, 0);
      if (!found[index]) return std::unexpected(found[index].error());
    }
  } else {
    run_tasks(tasks.size(), threads, check);
  }
  // The first fault in the order one pass over the chunks meets it.
  std::vector<std::size_t> bytes(chunks.size(), 0);
  for (std::size_t index = 0; index < tasks.size(); ++index) {
    if (!found[index]) return std::unexpected(found[index].error());
    bytes[tasks[index].chunk] += *found[index];
  }
  return bytes;
}

std::expected<std::size_t, Malformed> check_text_rows(const TextColumnChunk& chunk,
                                                      std::int64_t first_row,
                                                      unsigned threads) {
  auto bytes = check_chunk_rows(std::span(&chunk, 1), std::span(&first_row, 1), threads);
  if (!bytes) return std::unexpected(bytes.error());
  return bytes->front();
}

}  // namespace corvalen_columns
