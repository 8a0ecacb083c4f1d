// Turning kernel errors and internal failures into Python exceptions, on out-of-line cold paths.
#pragma once

#include <string_view>

#include "py_ref.hpp"

namespace corvalen_binding {

// Each of these raises and returns null, so a caller can `return raise_...(...)`.

// ValueError whose single argument is the error's token.
[[gnu::cold, gnu::noinline]] PyObject* raise_value_error(std::string_view token) noexcept;

// The internal-failure exception with `text` as its only argument.
[[gnu::cold, gnu::noinline]] PyObject* raise_internal_failure(std::string_view text) noexcept;

// The interpreter failed to make an object we needed (a result or a message), with its exception
// pending. Running out of memory stays a MemoryError; anything else is an internal failure whose
// text is `what` followed by the pending exception's text.
[[gnu::cold, gnu::noinline]] PyObject* raise_interpreter_failure(std::string_view what) noexcept;

// Adds a note, made from `format` and its arguments as PyUnicode_FromFormat makes text, to the
// pending exception. If the note cannot be made or added, the exception is kept without it.
[[gnu::cold, gnu::noinline]] void add_note_to_pending(const char* format, ...) noexcept;

// Called from a catch-all handler: bad_alloc becomes MemoryError, any other C++ exception the
// internal-failure exception with its what() text.
[[gnu::cold, gnu::noinline]] PyObject* raise_current_cxx_exception() noexcept;

}  // namespace corvalen_binding
