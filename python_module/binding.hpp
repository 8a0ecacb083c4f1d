// Matching positional and keyword arguments to a function's parameters.
#pragma once

#include "parameter_list.hpp"
#include "py_ref.hpp"

namespace corvalen_binding {

// Fills one slot per parameter with a borrowed reference, or raises TypeError and returns false.
// `args` holds `nargs` positional values followed by one value per name in `kwnames` (null when
// no keyword was passed). `slots` must be all null on entry. Building a message may throw
// std::bad_alloc, which the guard around every entry turns into MemoryError.
[[nodiscard]] bool bind_arguments(const ParameterList& parameters, PyObject* const* args,
                                  Py_ssize_t nargs, PyObject* kwnames, PyObject** slots);

// Fills the list's name_objects with the main interpreter's interned str of each name, holding a
// reference to each until the interpreter is finalized, which empties them again. On any other
// interpreter, or when the interpreter cannot say, it leaves them as they are: names are then
// compared by bytes. Never fails; a failure to intern is cleared.
void remember_names(const ParameterList& parameters) noexcept;

}  // namespace corvalen_binding
