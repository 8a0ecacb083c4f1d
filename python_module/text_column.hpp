// The result type of every column function: one large_utf8 array, exported through the Arrow
// PyCapsule interface (as utf8 or utf8_view on request), with len(), iteration and to_pylist().
#pragma once

#include "corvalen_columns/text_array.hpp"
#include "py_ref.hpp"

namespace corvalen_binding {

// The types one module object makes, kept in its state: the result and the iterator over its rows.
struct TextColumnTypes {
  PyObject* text_column_type;
  PyObject* row_iterator_type;
};

// Creates both types for one module object, whose state `types` is. Returns 0, or -1 with an
// exception set (a type made before the failure stays in `types`, for the module to clear).
[[nodiscard]] int create_text_column_types(PyObject* module, TextColumnTypes& types);

// A new TextColumn of `type` holding `array`, whose one reference it takes over in every case.
// Returns null with an exception set when the object cannot be made.
[[nodiscard]] PyObject* new_text_column(PyObject* type, corvalen_columns::TextArray* array) noexcept;

}  // namespace corvalen_binding
