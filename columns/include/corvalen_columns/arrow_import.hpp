// Reading consumed Arrow structures: which column types a schema describes, and chunk views of
// the arrays of those types.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "corvalen_columns/arrow_c_data.hpp"
#include "corvalen_columns/chunks.hpp"

namespace corvalen_columns {

// A string type: utf8, large_utf8 or utf8_view, possibly dictionary-encoded.
struct TextType {
  TextLayout layout = TextLayout::Utf8;
  bool dictionary_encoded = false;
  std::uint8_t index_width = 0;
  bool index_signed = true;
};

// The string type `schema` describes, or nothing for any other type.
[[nodiscard]] std::optional<TextType> text_type_of(const ArrowSchema& schema) noexcept;

// Int64, or Float64 when `float64_allowed`, or nothing for any other type.
[[nodiscard]] std::optional<NumberLayout> number_type_of(const ArrowSchema& schema,
                                                         bool float64_allowed) noexcept;

// A readable name of the type, for messages: "binary", "int32", "struct", "dictionary<int8,
// binary>", or the format string itself for types without a name here.
[[nodiscard]] std::string type_name_of(const ArrowSchema& schema);

// The reason an array does not have the buffers its type needs. A string literal.
using Malformed = const char*;

[[nodiscard]] std::expected<TextColumnChunk, Malformed> text_chunk_of(const TextType& type,
                                                                      const ArrowArray& array) noexcept;

// Checks every non-null index of a dictionary chunk against the dictionary's length, so that the
// row loop can read without checking.
[[nodiscard]] bool indices_in_range(const TextColumnChunk& chunk) noexcept;

template <class Number>
[[nodiscard]] std::expected<NumberChunk<Number>, Malformed> number_chunk_of(
    NumberLayout layout, const ArrowArray& array) noexcept {
  if (array.length < 0 || array.offset < 0) return std::unexpected("negative length or offset");
  if (array.n_buffers != 2 || array.buffers == nullptr) {
    return std::unexpected("a numeric array needs two buffers");
  }
  if (array.length > 0 && array.buffers[1] == nullptr) {
    return std::unexpected("the values buffer is missing");
  }
  NumberChunk<Number> chunk;
  chunk.layout = layout;
  chunk.length = array.length;
  chunk.offset = array.offset;
  chunk.validity = array.null_count == 0 ? nullptr : static_cast<const std::uint8_t*>(array.buffers[0]);
  chunk.values = array.buffers[1];
  return chunk;
}

}  // namespace corvalen_columns
