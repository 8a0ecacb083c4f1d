// Handing a TextArray to Arrow consumers as large_utf8, through the C data and C stream
// interfaces.
#pragma once

#include "corvalen_columns/arrow_c_data.hpp"
#include "corvalen_columns/text_array.hpp"

namespace corvalen_columns {

// Fills `out` with the large_utf8 schema. Nothing is allocated; its release only marks it
// released.
void export_schema(ArrowSchema* out) noexcept;

// Fills `out` with the array. The export holds its own reference to `array`, dropped by its
// release callback, which may run on any thread. Throws std::bad_alloc.
void export_array(TextArray* array, ArrowArray* out);

// Fills `out` with a stream of one chunk, the array. Throws std::bad_alloc.
void export_stream(TextArray* array, ArrowArrayStream* out);

}  // namespace corvalen_columns
