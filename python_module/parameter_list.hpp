// The static description of a function's parameters, used to bind a call.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace corvalen_binding {

// Every parameter is required and may be given by position or by keyword. The names are string
// literals: messages pass their NUL-terminated bytes to the interpreter's formatter.
struct ParameterList {
  std::string_view function;               // the Python name, e.g. "krn_org"
  std::span<const std::string_view> names;  // in order, UTF-8
};

}  // namespace corvalen_binding
