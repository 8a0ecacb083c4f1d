// The run-time description of the column functions that the engine integrations loop over.
#pragma once

#include <span>
#include <string_view>

#include "py_ref.hpp"

namespace corvalen_binding {

// One function of column_table, at the same index: its parameters' names and kinds ("text",
// "int64" or "unix_ms"), and whether a row's content can make it fail.
struct ColumnDescription {
  std::span<const std::string_view> parameters;
  std::span<const std::string_view> kinds;
  bool can_fail;
};

// As many entries as column_table has functions, in its order.
extern const std::span<const ColumnDescription> column_descriptions;

// The module attribute `_functions`: a tuple, in table order, of
// (name, ((parameter, kind), ...), docstring, can_fail). New reference, or null with an exception.
[[nodiscard]] PyObject* describe_column_functions(PyObject* module);

}  // namespace corvalen_binding
