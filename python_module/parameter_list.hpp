// The static description of a function's parameters, used to bind a call.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <string_view>

#include "py_ref.hpp"

namespace corvalen_binding {

// Every parameter is required and may be given by position or by keyword. The names are string
// literals: messages pass their NUL-terminated bytes to the interpreter's formatter.
struct ParameterList {
  std::string_view function;               // the Python name, e.g. "krn_org"
  std::span<const std::string_view> names;  // in order, UTF-8
  // Optional: one place per name for its interned str object, filled by remember_names() on the
  // main interpreter, so that a keyword written in code is matched by identity before its bytes
  // are compared. A null place is compared by bytes alone.
  std::atomic<PyObject*>* name_objects = nullptr;
};

}  // namespace corvalen_binding
