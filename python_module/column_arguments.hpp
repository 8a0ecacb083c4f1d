// Turning one argument of a column function into chunks of rows: an Arrow array or stream taken
// through the PyCapsule interface, a list or tuple, or (for a timestamp) one number.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "corvalen_columns/chunks.hpp"
#include "corvalen_columns/owned.hpp"
#include "py_ref.hpp"

namespace corvalen_binding {

// Names an argument in messages: the function and the parameter.
struct ArgumentName {
  std::string_view function;
  std::string_view parameter;
};

// What keeps an argument's rows alive until the call ends: the consumed Arrow structures, each
// released once when this goes, or the tuple holding a list's items.
struct RowSource {
  corvalen_columns::OwnedSchema schema;
  corvalen_columns::OwnedStream stream;
  std::vector<corvalen_columns::OwnedArray> arrays;
  PyRef items;
};

struct TextArgument {
  RowSource source;
  std::vector<corvalen_columns::TextColumnChunk> chunks;
  std::vector<std::string_view> items;
  std::int64_t rows = 0;
  std::size_t bytes = 0;  // the input's text bytes, when known: a guess at the output's
};

template <class Number>
struct NumberArgument {
  RowSource source;
  std::vector<corvalen_columns::NumberChunk<Number>> chunks;
  std::vector<Number> items;
  std::vector<std::uint8_t> valid_items;
  std::int64_t rows = 0;
  bool scalar = false;  // one number for every row
};

// Each fills `out`, or raises (TypeError naming the parameter and what was found, a conversion
// error with a note naming the row, or the producer's own exception) and returns false.
// An Arrow text column's row checks are shared among up to `threads` threads.
[[nodiscard]] bool gather(PyObject* value, ArgumentName name, TextArgument& out,
                          unsigned threads = 1);
[[nodiscard]] bool gather(PyObject* value, ArgumentName name, NumberArgument<std::int64_t>& out);
// A timestamp column: int64 or float64, or a single int or float for every row.
[[nodiscard]] bool gather(PyObject* value, ArgumentName name, NumberArgument<double>& out);

}  // namespace corvalen_binding
