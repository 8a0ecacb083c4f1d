// The result type of every column function: one large_utf8 array, exported through the Arrow
// PyCapsule interface, with len(), iteration and to_pylist().
#pragma once

#include "corvalen_columns/text_array.hpp"
#include "py_ref.hpp"

namespace corvalen_binding {

// Creates the TextColumn type for one module object. Returns a new reference, or null with an
// exception set.
[[nodiscard]] PyObject* create_text_column_type(PyObject* module);

// A new TextColumn of `type` holding `array`, whose one reference it takes over in every case.
// Returns null with an exception set when the object cannot be made.
[[nodiscard]] PyObject* new_text_column(PyObject* type, corvalen_columns::TextArray* array) noexcept;

}  // namespace corvalen_binding
