// The column module's functions, in the order of functions.hpp, and their facts for code that
// loops over them.
#pragma once

#include "py_ref.hpp"

namespace corvalen_binding {

// Terminated by an entry whose name is null. Static: the interpreter keeps pointers into it.
extern PyMethodDef* const column_table;

// Sets the module attribute `_functions`: a tuple, in table order, of (name, parameters,
// docstring, can_fail), where parameters is a tuple of (name, kind) with kind "text", "int64"
// or "unix_ms", docstring is what the function shows as __doc__, and can_fail says whether some
// row can be invalid. Returns 0, or -1 with an exception set.
[[nodiscard]] int add_function_facts(PyObject* module) noexcept;

}  // namespace corvalen_binding
