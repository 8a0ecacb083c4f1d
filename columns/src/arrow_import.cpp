// Arrow format strings, the checks of each array as a whole, and the import of one argument.
#include "corvalen_columns/arrow_import.hpp"

#include <cstring>
#include <limits>
#include <string_view>

namespace corvalen_columns {
namespace {

// Turns the Arrow C data of one argument into chunks that point into the producer's buffers,
// without copying them. The schema's format string picks the layout first; a type that is not
// taken ends the import before an array is looked at. Each array then passes its whole-array
// checks, text arrays also pass check_text_rows, and the running row total is bounded before the
// chunk is stored. The first failure ends the import with a reason, and describe turns that into a
// message. Since chunks hold borrowed pointers, the buffers must outlive them.
std::optional<TextLayout> string_layout(std::string_view format) noexcept {
  if (format == "u") return TextLayout::Utf8;
  if (format == "U") return TextLayout::LargeUtf8;
  if (format == "vu") return TextLayout::Utf8View;
  return std::nullopt;
}

// The width is in bytes: it serves as the element size in check_fields and is copied into the
// chunk's indices.
struct IndexType {
  std::uint8_t width;
  bool is_signed;
};

// The letter gives the width and its case the sign, so "s" is {2, true} and "S" is {2, false}. The
// size test comes first because format[0] must not be read from an empty format.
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

// A string_view must not be built from a null pointer, so a null format becomes an empty one,
// which matches no known format and is refused as a type. The view borrows the schema's string.
std::string_view format_of(const ArrowSchema& schema) noexcept {
  return schema.format == nullptr ? std::string_view() : std::string_view(schema.format);
}

struct Named {
  std::string_view format;
  std::string_view name;
};

// Used for naming types in type_name_of; being listed here does not mean that a type is accepted.
// The match is on the whole string, so a format with parameters such as "tsu:UTC" is not found.
constexpr Named named_formats[] = {
    {"n", "null"},       {"b", "bool"},         {"c", "int8"},         {"C", "uint8"},
    {"s", "int16"},      {"S", "uint16"},       {"i", "int32"},        {"I", "uint32"},
    {"l", "int64"},      {"L", "uint64"},       {"e", "float16"},      {"f", "float32"},
    {"g", "float64"},    {"z", "binary"},       {"Z", "large_binary"}, {"vz", "binary_view"},
    {"u", "utf8"},       {"U", "large_utf8"},   {"vu", "utf8_view"},   {"+s", "struct"},
    {"+l", "list"},      {"+L", "large_list"},  {"+m", "map"},         {"tdD", "date32"},
    {"tdm", "date64"},
};

// The reason a check failed, or nothing.
using Fault = std::string_view;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// What every array must satisfy: length, offset and null count in range, no children, and every
// byte position an element of `width` bytes can reach, (offset + length + 1) * width, inside int64.
std::expected<void, Fault> check_fields(const ArrowArray& array, std::int64_t width) noexcept {
  if (array.length < 0 || array.offset < 0) return std::unexpected("negative length or offset");
  // With width 16, int64_max / 16 is 2^59 - 1, so last is 2^59 - 2 and the farthest byte position
  // is (2^59 - 1) * 16 = 2^63 - 16. Comparing length with last - offset avoids a sum that could
  // overflow, and testing the offset first keeps that difference from going negative. The width
  // must not be 0.
  const std::int64_t last = int64_max / width - 1;
  if (array.offset > last || array.length > last - array.offset) {
    return std::unexpected("the length and offset are too large");
  }
  // -1 means the producer did not count its nulls.
  if (array.null_count < -1 || array.null_count > array.length) {
    return std::unexpected("the null count is out of range");
  }
  if (array.n_children != 0) return std::unexpected("an array of this type has no children");
  return {};
}

// The validity bitmap to read, or null when every row is valid. A producer that reports nulls
// must give their bitmap; one that did not count them (-1) may leave it out.
std::expected<const std::uint8_t*, Fault> validity_of(const ArrowArray& array) noexcept {
  // A count of 0 wins over any bitmap that was passed, which is then ignored. Callers must have
  // checked the buffer count and the buffers pointer already, as buffers[0] is read below.
  if (array.null_count == 0) return nullptr;
  const auto* bits = static_cast<const std::uint8_t*>(array.buffers[0]);
  if (bits == nullptr && array.null_count > 0) {
    return std::unexpected("the validity bitmap is missing");
  }
  return bits;
}

// Bytes of one element in buffer 1: a 32-bit offset, a 64-bit offset or a 16-byte view. Offsets
// have one element more than there are rows, which the + 1 in check_fields accounts for.
std::int64_t position_width(TextLayout layout) noexcept {
  switch (layout) {
    case TextLayout::Utf8: return 4;
    case TextLayout::LargeUtf8: return 8;
    default: return 16;
  }
}

// The checks of a string array as a whole; its rows are checked by check_text_rows.
std::expected<TextChunk, Fault> plain_text_chunk(TextLayout layout,
                                                 const ArrowArray& array) noexcept {
  // Runs before anything else because the sum of length and offset further down relies on it not
  // to overflow.
  if (auto fields = check_fields(array, position_width(layout)); !fields) {
    return std::unexpected(fields.error());
  }
  if (layout == TextLayout::Utf8View) {
    // Validity, the views, the variadic data buffers, then one buffer of their sizes.
    if (array.n_buffers < 3) return std::unexpected("a utf8_view array needs at least 3 buffers");
  } else if (array.n_buffers != 3) {
    return std::unexpected(layout == TextLayout::Utf8 ? "a utf8 array needs 3 buffers"
                                                      : "a large_utf8 array needs 3 buffers");
  }
  if (array.buffers == nullptr) return std::unexpected("the buffers are missing");
  TextChunk chunk;
  chunk.layout = layout;
  chunk.length = array.length;
  chunk.offset = array.offset;
  auto validity = validity_of(array);
  if (!validity) return std::unexpected(validity.error());
  chunk.validity = *validity;
  chunk.positions = array.buffers[1];
  if (chunk.positions == nullptr) {
    // Both must be 0 for the buffer to be left out: an array of no rows at offset 5 is still
    // refused without it.
    if (array.length + array.offset > 0) {
      return std::unexpected("the offsets or views buffer is missing");
    }
    // Zero rows: the single offset 0 is all a utf8 array has, and it may be left out.
    static constexpr std::int64_t zero_offset[2] = {};
    // Static because the chunk keeps the pointer after this call. Its 16 zero bytes are enough for
    // a first offset of either width, or for one view.
    chunk.positions = zero_offset;
  }
  if (layout != TextLayout::Utf8View) {
    // May be null; check_text_rows refuses that unless no row in use has a byte.
    chunk.data = static_cast<const char*>(array.buffers[2]);
    return chunk;
  }
  // With n_buffers = 5, buffers 2 and 3 hold text, buffer 4 holds their sizes, and the count is 2.
  // With n_buffers = 3 there is no text buffer and buffer 2 is the sizes, which may then be null
  // because the return below comes before they are read.
  chunk.view_buffers = reinterpret_cast<const char* const*>(array.buffers + 2);
  chunk.view_buffer_count = array.n_buffers - 3;
  chunk.view_sizes = array.buffers[array.n_buffers - 1];
  if (chunk.view_buffer_count == 0) return chunk;
  if (chunk.view_sizes == nullptr) return std::unexpected("the variadic buffer sizes are missing");
  for (std::int64_t buffer = 0; buffer < chunk.view_buffer_count; ++buffer) {
    const auto size = load<std::int64_t>(chunk.view_sizes, buffer);
    if (size < 0) return std::unexpected("a variadic buffer's size is negative");
    // A null pointer is accepted for a buffer of size 0, since it has no byte to read.
    if (size > 0 && chunk.view_buffers[buffer] == nullptr) {
      return std::unexpected("a variadic buffer is missing");
    }
  }
  return chunk;
}

// The checks of a dictionary-encoded array as a whole: its indices, then its dictionary.
std::expected<TextColumnChunk, Malformed> dictionary_chunk(const TextColumnType& type,
                                                           const ArrowArray& array) noexcept {
  // These failures concern the indices; a failure in the values is built separately below so that
  // describe can add "in its dictionary".
  auto fail = [](Fault reason) { return std::unexpected(Malformed{reason}); };
  // The index width is the divisor in check_fields. A plain type carries width 0, so this function
  // must be reached only for encoded types, as text_chunk_of ensures.
  if (auto fields = check_fields(array, type.index_width); !fields) return fail(fields.error());
  if (array.n_buffers != 2) return fail("a dictionary's indices need two buffers");
  if (array.buffers == nullptr) return fail("the buffers are missing");
  // Indices have no extra closing element as offsets do, so an array without rows needs no buffer
  // here, whatever its offset.
  if (array.length > 0 && array.buffers[1] == nullptr) return fail("the indices buffer is missing");
  auto validity = validity_of(array);
  if (!validity) return fail(validity.error());
  if (array.dictionary == nullptr) return fail("the dictionary is missing");
  auto texts = plain_text_chunk(type.layout, *array.dictionary);
  if (!texts) return std::unexpected(Malformed{texts.error(), Malformed::Where::Dictionary});

  TextColumnChunk chunk;
  // The values keep their own validity, length and offset, apart from those of the indices. A row
  // can thus be null through its index's bit or through the dictionary value it points at.
  chunk.texts = *texts;
  chunk.dictionary_encoded = true;
  chunk.indices.width = type.index_width;
  chunk.indices.is_signed = type.index_signed;
  chunk.indices.length = array.length;
  chunk.indices.offset = array.offset;
  chunk.indices.validity = *validity;
  chunk.indices.values = array.buffers[1];
  return chunk;
}

std::expected<TextColumnChunk, Malformed> text_chunk_of(const TextColumnType& type,
                                                        const ArrowArray& array) noexcept {
  if (type.dictionary_encoded) return dictionary_chunk(type, array);
  auto texts = plain_text_chunk(type.layout, array);
  if (!texts) return std::unexpected(Malformed{texts.error()});
  TextColumnChunk chunk;
  chunk.texts = *texts;
  return chunk;
}

// Both number layouts are 8 bytes wide, hence the fixed width. The values are neither read nor
// converted here: the layout is stored beside the untyped pointer because Number alone does not
// say what the buffer holds.
template <class Number>
std::expected<NumberChunk<Number>, Fault> number_chunk_of(NumberLayout layout,
                                                          const ArrowArray& array) noexcept {
  if (auto fields = check_fields(array, 8); !fields) return std::unexpected(fields.error());
  if (array.n_buffers != 2) return std::unexpected("a numeric array needs two buffers");
  if (array.buffers == nullptr) return std::unexpected("the buffers are missing");
  if (array.length > 0 && array.buffers[1] == nullptr) {
    return std::unexpected("the values buffer is missing");
  }
  auto validity = validity_of(array);
  if (!validity) return std::unexpected(validity.error());
  NumberChunk<Number> chunk;
  chunk.layout = layout;
  chunk.length = array.length;
  chunk.offset = array.offset;
  chunk.validity = *validity;
  chunk.values = array.buffers[1];
  return chunk;
}

// The rows of one argument may not add up past what a position can address.
constexpr std::int64_t most_rows = int64_max / 16;

// Needs rows within most_rows and more not negative; check_fields and the earlier calls provide
// both. Subtracting instead of adding keeps the test itself from overflowing, and on failure rows
// is left unchanged.
std::expected<void, Malformed> count_rows(std::int64_t& rows, std::int64_t more) noexcept {
  if (more > most_rows - rows) {
    return std::unexpected(Malformed{"the arrays hold more rows than can be addressed"});
  }
  rows += more;
  return {};
}
}  // namespace

// In an encoded schema the format describes the indices and the nested schema the values: "s" with
// a dictionary of "u" gives {Utf8, true, 2, true}. For a plain string the last two members are
// fillers. An index type without a dictionary, or a dictionary of something other than strings,
// gives nothing.
std::optional<TextColumnType> text_type_of(const ArrowSchema& schema) noexcept {
  const std::string_view format = format_of(schema);
  if (auto layout = string_layout(format)) return TextColumnType{*layout, false, 0, true};
  if (schema.dictionary == nullptr) return std::nullopt;
  const auto index = index_type(format);
  const auto values = string_layout(format_of(*schema.dictionary));
  if (!index || !values) return std::nullopt;
  return TextColumnType{*values, true, index->width, index->is_signed};
}

std::optional<NumberLayout> number_type_of(const ArrowSchema& schema,
                                           bool float64_allowed) noexcept {
  const std::string_view format = format_of(schema);
  // With a dictionary, "l" would be the type of the indices, so without this test encoded values
  // would be taken for plain int64 numbers.
  if (schema.dictionary != nullptr) return std::nullopt;
  if (format == "l") return NumberLayout::Int64;
  if (format == "g" && float64_allowed) return NumberLayout::Float64;
  return std::nullopt;
}

// An unknown format is returned as it stands, and a null one as an empty name. A dictionary is
// named by recursion: "i" over "z" gives "dictionary<int32, binary>".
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

// The position is used just for the two cases that have one, for example "a dictionary index is
// out of range at row 1".
std::string describe(const Malformed& malformed) {
  std::string text(malformed.reason);
  switch (malformed.where) {
    case Malformed::Where::Array: break;
    case Malformed::Where::Row: text += " at row " + std::to_string(malformed.at); break;
    case Malformed::Where::Dictionary: text += " in its dictionary"; break;
    case Malformed::Where::DictionaryValue:
      text += " at dictionary index " + std::to_string(malformed.at);
      break;
  }
  return text;
}

std::expected<Imported<TextColumnChunk>, ImportError> import_text_column(
    const ArrowSchema& schema, std::span<const OwnedArray> arrays, unsigned threads) {
  const auto type = text_type_of(schema);
  if (!type) return std::unexpected(ImportError{true, {}});
  auto fail = [](Malformed malformed) { return std::unexpected(ImportError{false, malformed}); };
  Imported<TextColumnChunk> out;
  out.chunks.reserve(arrays.size());
  std::vector<std::int64_t> first_rows;
  first_rows.reserve(arrays.size());
  // The fault of a chunk as a whole that ends the chunks read; the rows before it still come
  // first, as one pass chunk after chunk would meet them.
  std::optional<Malformed> ended;
  for (const OwnedArray& array : arrays) {
    auto chunk = text_chunk_of(*type, array.get());
    if (!chunk) {
      ended = chunk.error();
      break;
    }
    first_rows.push_back(out.rows);
    out.chunks.push_back(*chunk);
    if (auto counted = count_rows(out.rows, chunk->length()); !counted) {
      ended = counted.error();
      break;
    }
  }
  // Every chunk's rows in one share among the threads: a stream of many short chunks wakes the
  // pool once, not once a chunk.
  const auto bytes = check_chunk_rows(out.chunks, first_rows, threads);
  if (!bytes) return fail(bytes.error());
  if (ended) return fail(*ended);
  for (std::size_t index = 0; index < out.chunks.size(); ++index) {
    TextColumnChunk& chunk = out.chunks[index];
    // A dictionary's rows are sized by the row loop, once it knows how it reads them.
    if (chunk.dictionary_encoded) {
      chunk.values_bytes = (*bytes)[index];
    } else {
      out.bytes += (*bytes)[index];
    }
    TextChunk& texts = chunk.texts;
    if (texts.layout != TextLayout::Utf8View && texts.data == nullptr) {
      // No row in use has a byte, and every offset in use is 0 (check_chunk_rows made sure).
      static constexpr char no_data[1] = {};
      texts.data = no_data;
    }
  }
  return out;
}

// Follows the same path as text, but without a pass over the rows and without adding to out.bytes.
// No arrays at all is a success with no chunks, while an array of length 0 still adds one.
template <class Number>
std::expected<Imported<NumberChunk<Number>>, ImportError> import_number_column(
    const ArrowSchema& schema, std::span<const OwnedArray> arrays, bool float64_allowed) {
  const auto layout = number_type_of(schema, float64_allowed);
  if (!layout) return std::unexpected(ImportError{true, {}});
  Imported<NumberChunk<Number>> out;
  out.chunks.reserve(arrays.size());
  for (const OwnedArray& array : arrays) {
    auto chunk = number_chunk_of<Number>(*layout, array.get());
    if (!chunk) return std::unexpected(ImportError{false, Malformed{chunk.error()}});
    if (auto counted = count_rows(out.rows, chunk->length); !counted) {
      return std::unexpected(ImportError{false, counted.error()});
    }
    out.chunks.push_back(*chunk);
  }
  return out;
}

// The template's body is in this source file, so other sources can link only against the
// instantiations listed here; a further Number type needs its own line.
template std::expected<Imported<NumberChunk<std::int64_t>>, ImportError> import_number_column(
    const ArrowSchema&, std::span<const OwnedArray>, bool);
template std::expected<Imported<NumberChunk<double>>, ImportError> import_number_column(
    const ArrowSchema&, std::span<const OwnedArray>, bool);

}  // namespace corvalen_columns
