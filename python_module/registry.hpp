// Creating function objects from static descriptions and listing them in __all__.
#pragma once

#include "py_ref.hpp"

namespace corvalen_binding {

// Creates one function object bound to `module`, appends its name to __all__ (creating the list
// on the first call) and sets it as an attribute. Its __module__ is `public_name`, or the
// module's own name when that is null (a module inside a package names the package users
// import). Returns 0, or -1 with an exception set.
[[nodiscard]] int add_function(PyObject* module, PyMethodDef* description,
                               const char* public_name = nullptr);

// Adds every description up to the terminating null entry, stopping at the first failure. Runs
// under the same guard as a function entry. Returns 0, or -1 with an exception set.
[[nodiscard]] int add_functions(PyObject* module, PyMethodDef* table,
                                const char* public_name = nullptr) noexcept;

}  // namespace corvalen_binding
