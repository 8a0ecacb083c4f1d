// Handing a TextArray to Arrow consumers through the C data and C stream interfaces: as
// large_utf8, its own layout, or converted to utf8 or utf8_view when a consumer asks for them.
#pragma once

#include <cstdint>
#include <limits>

#include "corvalen_columns/arrow_c_data.hpp"
#include "corvalen_columns/text_array.hpp"

namespace corvalen_columns {

// The string types an export can take. large_utf8 shares every buffer of the result; the others
// share its text and add offsets or views of their own.
enum class TextType : std::uint8_t {
  large_utf8,
  utf8,
  utf8_view,
};

// The type a consumer's requested schema asks for, or large_utf8 for a type that is not offered
// (a request may be declined). `requested` must not be released.
[[nodiscard]] TextType requested_text_type(const ArrowSchema& requested) noexcept;

// How much one converted array may address. Both are int32 in Arrow; a test lowers them to reach
// the splits with a few bytes.
struct ExportLimits {
  // The most text bytes one utf8 array holds, its offsets being int32.
  std::int64_t utf8_text = std::numeric_limits<std::int32_t>::max();
  // The most bytes one variadic buffer of a utf8_view array spans, its views' offsets and lengths
  // being int32.
  std::int64_t view_buffer = std::numeric_limits<std::int32_t>::max();
};

// Fills `out` with the schema of `type`, nullable. Nothing is allocated; its release only marks
// it released.
void export_schema(ArrowSchema* out, TextType type = TextType::large_utf8) noexcept;

// Fills `out` with the array as `requested`, and returns the type it was given: large_utf8 when
// the request cannot be met (utf8 over more text than int32 offsets reach, utf8_view with a row
// longer than a view buffer). The export holds its own reference to `array`, dropped by its
// release callback, which may run on any thread; converted offsets or views are freed there too.
// Throws std::bad_alloc.
TextType export_array(TextArray* array, ArrowArray* out,
                      TextType requested = TextType::large_utf8, ExportLimits limits = {});

// Fills `out` with a stream of the array as `requested`: one chunk, but for utf8 over more text
// than one utf8 array holds, several chunks that each do. A request that cannot be met (a single
// row too long for the type) gives large_utf8. Chunks are converted as they are taken. Throws
// std::bad_alloc.
void export_stream(TextArray* array, ArrowArrayStream* out,
                   TextType requested = TextType::large_utf8, ExportLimits limits = {});

}  // namespace corvalen_columns
