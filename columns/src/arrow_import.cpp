// Arrow format strings and the buffers each string type needs.
#include "corvalen_columns/arrow_import.hpp"

#include <cstring>
#include <string_view>

namespace corvalen_columns {
namespace {

std::optional<TextLayout> string_layout(std::string_view format) noexcept {
  if (format == "u") return TextLayout::Utf8;
  if (format == "U") return TextLayout::LargeUtf8;
  if (format == "vu") return TextLayout::Utf8View;
  return std::nullopt;
}

struct IndexType {
  std::uint8_t width;
  bool is_signed;
};

std::optional<IndexType> index_type(std::string_view format) noexcept {
  if (format.size() != 1) return std::nullopt;
  switch (format[0]) {
    case 'c': return IndexType{1, true};
    case 'C': return IndexType{1, false};
    case 's': return IndexType{2, true};
    case 'S': return IndexType{2, false};
    case 'i': return IndexType{4, true};
    case 'I': return IndexType{4, false};
    case 'l': return IndexType{8, true};
    case 'L': return IndexType{8, false};
    default: return std::nullopt;
  }
}

std::string_view format_of(const ArrowSchema& schema) noexcept {
  return schema.format == nullptr ? std::string_view() : std::string_view(schema.format);
}

struct Named {
  std::string_view format;
  std::string_view name;
};

constexpr Named named_formats[] = {
    {"n", "null"},       {"b", "bool"},         {"c", "int8"},         {"C", "uint8"},
    {"s", "int16"},      {"S", "uint16"},       {"i", "int32"},        {"I", "uint32"},
    {"l", "int64"},      {"L", "uint64"},       {"e", "float16"},      {"f", "float32"},
    {"g", "float64"},    {"z", "binary"},       {"Z", "large_binary"}, {"vz", "binary_view"},
    {"u", "utf8"},       {"U", "large_utf8"},   {"vu", "utf8_view"},   {"+s", "struct"},
    {"+l", "list"},      {"+L", "large_list"},  {"+m", "map"},         {"tdD", "date32"},
    {"tdm", "date64"},
};

std::expected<TextChunk, Malformed> plain_text_chunk(TextLayout layout,
                                                     const ArrowArray& array) noexcept {
  if (array.length < 0 || array.offset < 0) return std::unexpected("negative length or offset");
  if (array.buffers == nullptr) return std::unexpected("the buffers are missing");
  TextChunk chunk;
  chunk.layout = layout;
  chunk.length = array.length;
  chunk.offset = array.offset;
  chunk.validity =
      array.null_count == 0 ? nullptr : static_cast<const std::uint8_t*>(array.buffers[0]);
  if (layout == TextLayout::Utf8View) {
    // Validity, the views, the variadic data buffers, then one buffer of their sizes.
    if (array.n_buffers < 3) return std::unexpected("a utf8_view array needs at least 3 buffers");
    chunk.positions = array.buffers[1];
    chunk.view_buffers = reinterpret_cast<const char* const*>(array.buffers + 2);
    chunk.view_buffer_count = array.n_buffers - 3;
  } else {
    if (array.n_buffers != 3) return std::unexpected("a utf8 array needs 3 buffers");
    chunk.positions = array.buffers[1];
    chunk.data = static_cast<const char*>(array.buffers[2]);
    // An empty text column may leave its data buffer out; no row reads it then.
    static constexpr char no_data[1] = {};
    if (chunk.data == nullptr) chunk.data = no_data;
  }
  if (chunk.positions == nullptr && array.length + array.offset > 0) {
    return std::unexpected("the offsets or views buffer is missing");
  }
  if (chunk.positions == nullptr) {
    // Zero rows: the single offset 0 is all a utf8 array has, and it may be left out.
    static constexpr std::int64_t zero_offset[2] = {};
    chunk.positions = zero_offset;
  }
  if (array.null_count != 0 && chunk.validity == nullptr && array.length > 0) {
    // A producer that reports nulls must give their bitmap; -1 (not computed) may come without.
    if (array.null_count > 0) return std::unexpected("the validity bitmap is missing");
  }
  return chunk;
}

}  // namespace

std::optional<TextType> text_type_of(const ArrowSchema& schema) noexcept {
  const std::string_view format = format_of(schema);
  if (auto layout = string_layout(format)) return TextType{*layout, false, 0, true};
  if (schema.dictionary == nullptr) return std::nullopt;
  const auto index = index_type(format);
  const auto values = string_layout(format_of(*schema.dictionary));
  if (!index || !values) return std::nullopt;
  return TextType{*values, true, index->width, index->is_signed};
}

std::optional<NumberLayout> number_type_of(const ArrowSchema& schema,
                                           bool float64_allowed) noexcept {
  const std::string_view format = format_of(schema);
  if (schema.dictionary != nullptr) return std::nullopt;
  if (format == "l") return NumberLayout::Int64;
  if (format == "g" && float64_allowed) return NumberLayout::Float64;
  return std::nullopt;
}

std::string type_name_of(const ArrowSchema& schema) {
  const std::string_view format = format_of(schema);
  std::string name(format);
  for (const Named& known : named_formats) {
    if (known.format == format) name = known.name;
  }
  if (schema.dictionary != nullptr) {
    return "dictionary<" + name + ", " + type_name_of(*schema.dictionary) + ">";
  }
  return name;
}

std::expected<TextColumnChunk, Malformed> text_chunk_of(const TextType& type,
                                                        const ArrowArray& array) noexcept {
  TextColumnChunk chunk;
  if (!type.dictionary_encoded) {
    auto texts = plain_text_chunk(type.layout, array);
    if (!texts) return std::unexpected(texts.error());
    chunk.texts = *texts;
    return chunk;
  }
  if (array.dictionary == nullptr) return std::unexpected("the dictionary is missing");
  auto texts = plain_text_chunk(type.layout, *array.dictionary);
  if (!texts) return std::unexpected(texts.error());
  if (array.length < 0 || array.offset < 0) return std::unexpected("negative length or offset");
  if (array.n_buffers != 2 || array.buffers == nullptr) {
    return std::unexpected("a dictionary's indices need two buffers");
  }
  if (array.length > 0 && array.buffers[1] == nullptr) {
    return std::unexpected("the indices buffer is missing");
  }
  chunk.texts = *texts;
  chunk.dictionary_encoded = true;
  chunk.indices.width = type.index_width;
  chunk.indices.is_signed = type.index_signed;
  chunk.indices.length = array.length;
  chunk.indices.offset = array.offset;
  chunk.indices.validity =
      array.null_count == 0 ? nullptr : static_cast<const std::uint8_t*>(array.buffers[0]);
  chunk.indices.values = array.buffers[1];
  return chunk;
}

bool indices_in_range(const TextColumnChunk& chunk) noexcept {
  if (!chunk.dictionary_encoded) return true;
  const std::int64_t size = chunk.texts.length;
  for (std::int64_t row = 0; row < chunk.indices.length; ++row) {
    if (!chunk.indices.valid(row)) continue;
    const std::int64_t index = chunk.indices.index(row);
    if (index < 0 || index >= size) return false;
  }
  return true;
}

}  // namespace corvalen_columns
