// Importing one consumed Arrow argument: which column type its schema describes, chunk views of
// its arrays, and every check the structures allow before a row is read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen_columns/arrow_c_data.hpp"
#include "corvalen_columns/chunks.hpp"
#include "corvalen_columns/owned.hpp"

namespace corvalen_columns {

// The string type of a consumed column: utf8, large_utf8 or utf8_view, possibly
// dictionary-encoded.
struct TextColumnType {
  TextLayout layout = TextLayout::Utf8;
  bool dictionary_encoded = false;
  std::uint8_t index_width = 0;
  bool index_signed = true;
};

// The string type `schema` describes, or nothing for any other type.
[[nodiscard]] std::optional<TextColumnType> text_type_of(const ArrowSchema& schema) noexcept;

// Int64, or Float64 when `float64_allowed`, or nothing for any other type.
[[nodiscard]] std::optional<NumberLayout> number_type_of(const ArrowSchema& schema,
                                                         bool float64_allowed) noexcept;

// A readable name of the type, for messages: "binary", "int32", "struct", "dictionary<int8,
// binary>", or the format string itself for types without a name here.
[[nodiscard]] std::string type_name_of(const ArrowSchema& schema);

// What is wrong with an array a producer handed over, and where.
struct Malformed {
  enum class Where : std::uint8_t {
    Array,            // the array as a whole: its fields or buffers
    Row,              // `at` is a row, counted over the whole argument from the slice's start
    Dictionary,       // the dictionary as a whole
    DictionaryValue,  // `at` is the index of a dictionary value
  };
  std::string_view reason;  // a constant text, e.g. "the offsets decrease"
  Where where = Where::Array;
  std::int64_t at = 0;

  friend bool operator==(const Malformed&, const Malformed&) = default;
};

// "the offsets decrease at row 7", "a utf8 array needs 3 buffers in its dictionary".
[[nodiscard]] std::string describe(const Malformed& malformed);

// Why an argument was refused: a type other than the one asked for, or a malformed array.
struct ImportError {
  bool wrong_type = false;
  Malformed malformed;
};

// The checked chunks of one argument, ready for the row loop to read without checks.
template <class Chunk>
struct Imported {
  std::vector<Chunk> chunks;
  std::int64_t rows = 0;
  // A guess at the output's bytes: the text bytes of utf8 and large_utf8 rows, those of utf8_view
  // rows up to guess_row_limit each, none for a dictionary's (the row loop sizes those from the
  // chunk's values_bytes).
  std::size_t bytes = 0;
};

// Imports every array of one argument described by `schema`, checking each as a whole and then
// every row in use (offsets, views, dictionary indices and the dictionary's values), so that the
// row loop reads only inside the buffers the structures describe.
// The row checks of a long chunk are shared among up to `threads` threads of the pool.
[[nodiscard]] std::expected<Imported<TextColumnChunk>, ImportError> import_text_column(
    const ArrowSchema& schema, std::span<const OwnedArray> arrays, unsigned threads = 1);

// The same for int64 columns, and float64 ones when `float64_allowed`.
template <class Number>
[[nodiscard]] std::expected<Imported<NumberChunk<Number>>, ImportError> import_number_column(
    const ArrowSchema& schema, std::span<const OwnedArray> arrays, bool float64_allowed);

extern template std::expected<Imported<NumberChunk<std::int64_t>>, ImportError>
import_number_column(const ArrowSchema&, std::span<const OwnedArray>, bool);
extern template std::expected<Imported<NumberChunk<double>>, ImportError> import_number_column(
    const ArrowSchema&, std::span<const OwnedArray>, bool);

// The row-level pass alone, over one text chunk whose structure was checked: `first_row` is the
// argument's row at the chunk's first row. Gives the bytes of the chunk's texts (its rows', or its
// dictionary's values'): what the offsets span, or each non-null view's length up to
// guess_row_limit. Exposed so that its cost can be measured on its own.
// With `threads` above 1, a long chunk is checked in pieces on the pool, with the same outcome.
// Throws std::bad_alloc.
[[nodiscard]] std::expected<std::size_t, Malformed> check_text_rows(const TextColumnChunk& chunk,
                                                                    std::int64_t first_row,
                                                                    unsigned threads = 1);

// The same over every chunk of an argument, chunks[i] starting at its row first_rows[i], all
// their pieces shared among up to `threads` threads at once: the fault that checking chunk after
// chunk meets first, or each chunk's bytes. Throws std::bad_alloc.
[[nodiscard]] std::expected<std::vector<std::size_t>, Malformed> check_chunk_rows(
    std::span<const TextColumnChunk> chunks, std::span<const std::int64_t> first_rows,
    unsigned threads = 1);

}  // namespace corvalen_columns
