// The column module's table and its `_functions`, made from the rows of functions.hpp in their
// order.
#include "column_table.hpp"

#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>

#include "column_call_path.hpp"
#include "function_row.hpp"
#include "functions.hpp"

namespace corvalen_binding {
namespace {

// The keyword-only parameters every column function takes after its own, as its signature line
// shows them.
inline constexpr std::string_view column_keywords = "*, errors='raise', threads=None";

// What every column docstring ends with.
inline constexpr std::string_view column_tail =
    "\n\nLarge inputs are split over threads; threads=N uses at most N, threads=1 only the\n"
    "caller's.";

template <class Row>
using ColumnDocstring = Docstring<Row, column_keywords, true, column_tail>;

// What code that loops over the functions reads of each, at run time.
struct FunctionFacts {
  std::string_view name;
  std::span<const Parameter> parameters;
  std::string_view docstring;  // as __doc__ shows it
  bool can_fail;
};

template <class Row>
constexpr FunctionFacts facts_of() noexcept {
  static_assert(well_formed<Row>(), "a row's parameter kinds must match its operation");
  return {Row::name, Row::parameters, ColumnDocstring<Row>::shown(), can_fail<Row>()};
}

template <class... Rows>
struct Table {
  static inline PyMethodDef methods[] = {
      describe_columns<Rows>(ColumnDocstring<Rows>::text.data())...,
      {nullptr, nullptr, 0, nullptr}};
  static constexpr FunctionFacts facts[] = {facts_of<Rows>()...};
};

template <class... Rows>
Table<Rows...> table_of(FunctionList<Rows...>);
using ColumnTable = decltype(table_of(Functions{}));

PyObject* new_text(std::string_view text) noexcept {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// (name, ((parameter, kind), ...), docstring, can_fail), or null with an exception set.
PyRef facts_tuple(const FunctionFacts& facts) noexcept {
  PyRef parameters(PyTuple_New(static_cast<Py_ssize_t>(facts.parameters.size())));
  if (!parameters) return {};
  for (std::size_t i = 0; i < facts.parameters.size(); ++i) {
    const Parameter& parameter = facts.parameters[i];
    PyRef pair(Py_BuildValue("(NN)", new_text(parameter.name),
                             new_text(kind_name(parameter.kind))));
    if (!pair) return {};
    PyTuple_SetItem(parameters.get(), static_cast<Py_ssize_t>(i), pair.release());
  }
  return PyRef(Py_BuildValue("(NNNO)", new_text(facts.name), parameters.release(),
                             new_text(facts.docstring), facts.can_fail ? Py_True : Py_False));
}

}  // namespace

PyMethodDef* const column_table = ColumnTable::methods;

int add_function_facts(PyObject* module) noexcept {
  PyRef all(PyTuple_New(static_cast<Py_ssize_t>(std::size(ColumnTable::facts))));
  if (!all) return -1;
  for (std::size_t i = 0; i < std::size(ColumnTable::facts); ++i) {
    PyRef one = facts_tuple(ColumnTable::facts[i]);
    if (!one) return -1;
    PyTuple_SetItem(all.get(), static_cast<Py_ssize_t>(i), one.release());
  }
  return PyModule_AddObjectRef(module, "_functions", all.get());
}

}  // namespace corvalen_binding
