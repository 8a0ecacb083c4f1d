// Read-only views of one chunk of a column: Arrow text, dictionary indices, numbers, or items
// that the caller converted itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace corvalen_columns {

[[nodiscard]] inline bool bit_set(const std::uint8_t* bits, std::int64_t index) noexcept {
  return (bits[index >> 3] >> (index & 7)) & 1;
}

// Element `index` of a producer's buffer of T. Producers are asked, not made, to align their
// buffers, so every multi-byte value is read through memcpy: one plain load on the targets built
// for, and no misaligned access for the sanitizers to report.
template <class T>
[[nodiscard]] inline T load(const void* buffer, std::int64_t index) noexcept {
  T value;
  std::memcpy(&value, static_cast<const char*>(buffer) + index * static_cast<std::int64_t>(sizeof(T)),
              sizeof(T));
  return value;
}

// Where a chunk's texts are kept.
enum class TextLayout : std::uint8_t {
  Utf8,       // int32 offsets into one data buffer
  LargeUtf8,  // int64 offsets into one data buffer
  Utf8View,   // 16-byte views: short texts inline, longer ones in variadic data buffers
  Items,      // std::string_view per row, a null data pointer for a null row
};

// Rows 0 .. length-1 of a text chunk; `offset` is the Arrow offset into its buffers.
struct TextChunk {
  TextLayout layout = TextLayout::Items;
  std::int64_t length = 0;
  std::int64_t offset = 0;
  const std::uint8_t* validity = nullptr;  // null when every row is valid
  const void* positions = nullptr;         // offsets, views or items, by layout
  const char* data = nullptr;              // the data buffer of Utf8 and LargeUtf8
  const char* const* view_buffers = nullptr;  // the variadic buffers of Utf8View
  std::int64_t view_buffer_count = 0;
  const void* view_sizes = nullptr;  // their sizes in bytes, int64 each

  [[nodiscard]] bool valid(std::int64_t row) const noexcept {
    return layout == TextLayout::Items ? valid_in<TextLayout::Items>(row)
                                       : valid_in<TextLayout::Utf8>(row);
  }
  // The bytes of a valid row.
  [[nodiscard]] std::string_view text(std::int64_t row) const noexcept {
    switch (layout) {
      case TextLayout::Utf8: return text_in<TextLayout::Utf8>(row);
      case TextLayout::LargeUtf8: return text_in<TextLayout::LargeUtf8>(row);
      case TextLayout::Utf8View: return text_in<TextLayout::Utf8View>(row);
      case TextLayout::Items: return text_in<TextLayout::Items>(row);
    }
    return {};
  }

  // The same with the layout fixed, for loops that choose it once per chunk.
  template <TextLayout Layout>
  [[nodiscard]] bool valid_in(std::int64_t row) const noexcept {
    if constexpr (Layout == TextLayout::Items) {
      return static_cast<const std::string_view*>(positions)[row].data() != nullptr;
    } else {
      return validity == nullptr || bit_set(validity, offset + row);
    }
  }
  template <TextLayout Layout>
  [[nodiscard]] std::string_view text_in(std::int64_t row) const noexcept {
    const std::int64_t at = offset + row;
    if constexpr (Layout == TextLayout::Utf8) {
      const std::int32_t begin = load<std::int32_t>(positions, at);
      return {data + begin, static_cast<std::size_t>(load<std::int32_t>(positions, at + 1) - begin)};
    } else if constexpr (Layout == TextLayout::LargeUtf8) {
      const std::int64_t begin = load<std::int64_t>(positions, at);
      return {data + begin, static_cast<std::size_t>(load<std::int64_t>(positions, at + 1) - begin)};
    } else if constexpr (Layout == TextLayout::Utf8View) {
      // A view is its length, then either the text itself (up to 12 bytes) or a 4-byte prefix,
      // the index of a variadic buffer and the offset into it.
      const char* view = static_cast<const char*>(positions) + at * 16;
      std::int32_t size = 0;
      std::memcpy(&size, view, 4);
      if (size <= 12) return {view + 4, static_cast<std::size_t>(size)};
      std::int32_t buffer = 0;
      std::int32_t start = 0;
      std::memcpy(&buffer, view + 8, 4);
      std::memcpy(&start, view + 12, 4);
      return {view_buffers[buffer] + start, static_cast<std::size_t>(size)};
    } else {
      return static_cast<const std::string_view*>(positions)[row];
    }
  }
};

// A row counts toward a guess of what its result takes up to this many bytes: results are short,
// and one huge row must not map its size for a result that will not hold it.
constexpr std::int32_t guess_row_limit = 4096;

// The integer indices of a dictionary-encoded chunk.
struct IndexChunk {
  std::uint8_t width = 0;  // bytes per index: 1, 2, 4 or 8
  bool is_signed = true;
  std::int64_t length = 0;
  std::int64_t offset = 0;
  const std::uint8_t* validity = nullptr;
  const void* values = nullptr;

  [[nodiscard]] bool valid(std::int64_t row) const noexcept {
    return validity == nullptr || bit_set(validity, offset + row);
  }
  // Unsigned 64-bit indices above the signed range come back negative, which every range check
  // refuses.
  [[nodiscard]] std::int64_t index(std::int64_t row) const noexcept {
    const std::int64_t at = offset + row;
    switch (width) {
      case 1:
        return is_signed ? load<std::int8_t>(values, at) : load<std::uint8_t>(values, at);
      case 2:
        return is_signed ? load<std::int16_t>(values, at) : load<std::uint16_t>(values, at);
      case 4:
        return is_signed ? load<std::int32_t>(values, at) : load<std::uint32_t>(values, at);
      default:
        return load<std::int64_t>(values, at);
    }
  }
};

// One chunk of a text column: its texts, or indices into a dictionary of texts.
struct TextColumnChunk {
  TextChunk texts;  // the rows, or the dictionary's values
  bool dictionary_encoded = false;
  IndexChunk indices;
  // A dictionary's values' bytes, as the import's check of them counts them: what their offsets
  // span, or each non-null view's length up to guess_row_limit. The row loop sizes a dictionary's
  // results by it, once it knows which road it takes.
  std::size_t values_bytes = 0;

  [[nodiscard]] std::int64_t length() const noexcept {
    return dictionary_encoded ? indices.length : texts.length;
  }
  // A dictionary row is null when its index is, or when the value it points at is.
  [[nodiscard]] bool valid(std::int64_t row) const noexcept {
    if (!dictionary_encoded) return texts.valid(row);
    return indices.valid(row) && texts.valid(indices.index(row));
  }
  [[nodiscard]] std::string_view text(std::int64_t row) const noexcept {
    return dictionary_encoded ? texts.text(indices.index(row)) : texts.text(row);
  }
};

// Where a column's texts start when its rows are read in order from one place: the first row's
// text, in a first chunk of Arrow texts that is not dictionary-encoded. Null otherwise.
[[nodiscard]] inline const char* first_text_of(std::span<const TextColumnChunk> chunks) noexcept {
  if (chunks.empty()) return nullptr;
  const TextColumnChunk& chunk = chunks.front();
  if (chunk.dictionary_encoded || chunk.texts.layout == TextLayout::Items ||
      chunk.texts.length == 0 || !chunk.texts.valid(0)) {
    return nullptr;
  }
  return chunk.texts.text(0).data();
}

// Where a chunk's numbers are kept.
enum class NumberLayout : std::uint8_t {
  Int64,    // Arrow int64 values
  Float64,  // Arrow float64 values
  Items,    // values the caller converted, one validity byte per row
  Scalar,   // one value for every row
};

// Rows of a numeric column, read as Number (std::int64_t or double).
template <class Number>
struct NumberChunk {
  NumberLayout layout = NumberLayout::Items;
  std::int64_t length = 0;
  std::int64_t offset = 0;
  const std::uint8_t* validity = nullptr;  // a bitmap for Arrow, bytes for Items
  const void* values = nullptr;
  Number scalar{};

  [[nodiscard]] bool valid(std::int64_t row) const noexcept {
    switch (layout) {
      case NumberLayout::Items:
        return validity[row] != 0;
      case NumberLayout::Scalar:
        return true;
      default:
        return validity == nullptr || bit_set(validity, offset + row);
    }
  }
  [[nodiscard]] Number value(std::int64_t row) const noexcept {
    switch (layout) {
      case NumberLayout::Int64:
        return static_cast<Number>(load<std::int64_t>(values, offset + row));
      case NumberLayout::Float64:
        return static_cast<Number>(load<double>(values, offset + row));
      case NumberLayout::Items:
        return static_cast<const Number*>(values)[row];
      case NumberLayout::Scalar:
        return scalar;
    }
    return scalar;
  }
};

// Whether a chunk is known to hold no null row, from its buffers alone: Arrow rows with no
// bitmap, a dictionary whose indices and values have none, or one number for every row. Rows the
// caller converted are not known without reading them.
[[nodiscard]] inline bool known_without_nulls(const TextColumnChunk& chunk) noexcept {
  if (chunk.texts.layout == TextLayout::Items || chunk.texts.validity != nullptr) return false;
  return !chunk.dictionary_encoded || chunk.indices.validity == nullptr;
}
template <class Number>
[[nodiscard]] bool known_without_nulls(const NumberChunk<Number>& chunk) noexcept {
  switch (chunk.layout) {
    case NumberLayout::Scalar: return true;
    case NumberLayout::Items: return false;
    default: return chunk.validity == nullptr;
  }
}

}  // namespace corvalen_columns
