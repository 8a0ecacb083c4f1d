// The cold parts of the column call path: the `errors` keyword, and the errors it raises itself.
#include "column_call_path.hpp"

#include "conversions.hpp"

namespace corvalen_binding {

// Separates `errors` from the other keywords before binding, and raises the call path's own
// errors. Without that keyword the ColumnCall keeps the caller's arrays; with it, `args` and
// `kwnames` point at shortened copies the ColumnCall owns, so it must outlive the binding. The two
// raise functions return null for the entry to hand back, one before the rows run and one after.
bool take_errors(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, ColumnCall& call) {
  if (kwnames == nullptr) return true;
  const Py_ssize_t keywords = PyTuple_Size(kwnames);
  Py_ssize_t found = -1;
  for (Py_ssize_t k = 0; k < keywords && found < 0; ++k) {
    PyObject* name = PyTuple_GetItem(kwnames, k);
    if (PyUnicode_CompareWithASCIIString(name, "errors") == 0) found = k;
  }
  if (found < 0) return true;

  // Keyword values follow the positional ones: with nargs 2 and names ('org', 'errors'), `found`
  // is 1 and the value is args[3].
  PyObject* value = args[nargs + found];
  std::string_view mode;
  if (!to_text(value, mode)) {
    with_parameter_note("errors");
    return false;
  }
  if (mode == "raise") {
    call.errors = corvalen_columns::Errors::Raise;
  } else if (mode == "null") {
    call.errors = corvalen_columns::Errors::Null;
  } else {
    PyRef message(PyUnicode_FromFormat("errors must be 'raise' or 'null', not %R", value));
    if (!message) return raise_interpreter_failure("could not create the ValueError message"), false;
    PyErr_SetObject(PyExc_ValueError, message.get());
    return false;
  }

  // The remaining keywords, in their order, for the binder.
  call.held_args.assign(args, args + nargs + keywords);
  // The value removed lies past the positional part, so `nargs` stays right.
  call.held_args.erase(call.held_args.begin() + nargs + found);
  call.args = call.held_args.data();
  if (keywords == 1) {
    call.kwnames = nullptr;
    return true;
  }
  call.held_kwnames = PyRef(PyTuple_New(keywords - 1));
  if (!call.held_kwnames) return false;
  for (Py_ssize_t k = 0, at = 0; k < keywords; ++k) {
    if (k == found) continue;
    PyObject* name = PyTuple_GetItem(kwnames, k);
    // PyTuple_SetItem steals a reference, and `name` is only borrowed from `kwnames`.
    Py_INCREF(name);
    PyTuple_SetItem(call.held_kwnames.get(), at++, name);
  }
  call.kwnames = call.held_kwnames.get();
  return true;
}

PyObject* raise_unequal_lengths(std::string_view function, std::string_view first,
                                std::int64_t first_rows, std::string_view other,
                                std::int64_t other_rows) noexcept {
  // %s reads up to a null byte, so the names must be null-terminated although they are
  // string_views.
  PyRef message(PyUnicode_FromFormat(
      "%s() columns differ in length: '%s' has %lld rows, '%s' has %lld", function.data(),
      first.data(), static_cast<long long>(first_rows), other.data(),
      static_cast<long long>(other_rows)));
  if (!message) return raise_interpreter_failure("could not create the ValueError message");
  PyErr_SetObject(PyExc_ValueError, message.get());
  return nullptr;
}

PyObject* raise_row_error(std::string_view token, std::int64_t row) noexcept {
  // The note attaches to a pending exception, so the ValueError comes first.
  raise_value_error(token);
  add_note_to_pending("at row %lld", static_cast<long long>(row));
  return nullptr;
}

}  // namespace corvalen_binding
