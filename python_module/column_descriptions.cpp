// The `_functions` tuple, from the column table's names and docstrings and the parameter kinds.
#include "column_descriptions.hpp"

#include "column_table.hpp"

namespace corvalen_binding {
namespace {

PyObject* text_of(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// ((name, kind), ...) of one function.
PyObject* parameters_of(const ColumnDescription& description) {
  PyRef parameters(PyTuple_New(static_cast<Py_ssize_t>(description.parameters.size())));
  if (!parameters) return nullptr;
  for (std::size_t i = 0; i < description.parameters.size(); ++i) {
    PyRef name(text_of(description.parameters[i]));
    PyRef kind(text_of(description.kinds[i]));
    if (!name || !kind) return nullptr;
    PyObject* pair = PyTuple_Pack(2, name.get(), kind.get());
    if (pair == nullptr) return nullptr;
    PyTuple_SetItem(parameters.get(), static_cast<Py_ssize_t>(i), pair);  // steals pair
  }
  return parameters.release();
}

}  // namespace

PyObject* describe_column_functions(PyObject* module) {
  PyRef functions(PyTuple_New(static_cast<Py_ssize_t>(column_descriptions.size())));
  if (!functions) return nullptr;
  for (std::size_t i = 0; i < column_descriptions.size(); ++i) {
    const ColumnDescription& description = column_descriptions[i];
    // The docstring as `__doc__` reads it, without the signature line the table's text opens with.
    PyRef function(PyObject_GetAttrString(module, column_table[i].ml_name));
    if (!function) return nullptr;
    PyRef doc(PyObject_GetAttrString(function.get(), "__doc__"));
    PyRef name(PyUnicode_FromString(column_table[i].ml_name));
    PyRef parameters(parameters_of(description));
    if (!doc || !name || !parameters) return nullptr;
    PyObject* entry = PyTuple_Pack(4, name.get(), parameters.get(), doc.get(),
                                   description.can_fail ? Py_True : Py_False);
    if (entry == nullptr) return nullptr;
    PyTuple_SetItem(functions.get(), static_cast<Py_ssize_t>(i), entry);  // steals entry
  }
  return functions.release();
}

}  // namespace corvalen_binding
