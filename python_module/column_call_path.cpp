// The cold parts of the column call path: the `errors` and `threads` keywords, and the errors it
// raises itself.
#include "column_call_path.hpp"

#include <cstdint>
#include <limits>

#include "conversions.hpp"

namespace corvalen_binding {

namespace {

// Reads `errors`: "raise" or "null".
bool read_errors(PyObject* value, ColumnCall& call) {
  // The view is read only while `value` is alive, which the caller's argument array ensures.
  std::string_view mode;
  if (!to_text(value, mode)) {
    with_parameter_note("errors");
    return false;
  }
  // The match is exact, so "Raise" or an empty string ends in the ValueError.
  if (mode == "raise") {
    call.errors = corvalen_columns::Errors::Raise;
  } else if (mode == "null") {
    call.errors = corvalen_columns::Errors::Null;
  } else {
    // %R prints the repr, quotes included: 'skip' gives "errors must be 'raise' or 'null', not
    // 'skip'".
    PyRef message(PyUnicode_FromFormat("errors must be 'raise' or 'null', not %R", value));
    if (!message) return raise_interpreter_failure("could not create the ValueError message"), false;
    PyErr_SetObject(PyExc_ValueError, message.get());
    return false;
  }
  return true;
}

// Reads `threads`: None, or an integer of at least 1 (a bool is refused, as it is no count).
[[gnu::cold, gnu::noinline]] bool read_threads(PyObject* value, ColumnCall& call) {
  // Zero stands for None and cannot come from a number, since the smallest accepted count is 1.
  if (value == Py_None) {
    call.threads = 0;
    return true;
  }
  // Tested before PyNumber_Index, which would accept True as 1.
  if (PyBool_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "threads must be an integer or None, not bool");
    with_parameter_note("threads");
    return false;
  }
  // Accepts any object with __index__, such as an integer type of another library, and refuses
  // floats, even 2.0.
  PyRef index(PyNumber_Index(value));
  if (!index) {
    with_parameter_note("threads");
    return false;
  }
  int overflow = 0;
  const long long count = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  // -1 is also a legal value and the result on overflow. Only a pending exception means failure; a
  // plain -1 goes on to the range check.
  if (count == -1 && PyErr_Occurred()) return false;
  if (overflow > 0) {
    call.threads = std::numeric_limits<unsigned>::max();  // capped by the budget anyway
    return true;
  }
  if (overflow < 0 || count < 1) {
    PyRef message(PyUnicode_FromFormat("threads must be at least 1 or None, not %S", index.get()));
    if (!message) return raise_interpreter_failure("could not create the ValueError message"), false;
    PyErr_SetObject(PyExc_ValueError, message.get());
    return false;
  }
  // Clamped, not cast: with a 32-bit unsigned, 5000000000 would wrap to 705032704.
  call.threads = count > std::numeric_limits<unsigned>::max()
                     ? std::numeric_limits<unsigned>::max()
                     : static_cast<unsigned>(count);
  return true;
}

}  // namespace

bool take_options(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, ColumnCall& call) {
  // On this return and the one for no options found, `call.args` and `call.kwnames` keep what the
  // caller put there, and nothing is copied.
  if (kwnames == nullptr) return true;
  const Py_ssize_t keywords = PyTuple_Size(kwnames);
  Py_ssize_t taken = 0;
  std::uint64_t taken_mask = 0;  // keyword positions of the options; a call has few keywords
  // The bound keeps the shift below within the mask's 64 bits. Keywords past it go to the binder
  // like any other.
  for (Py_ssize_t k = 0; k < keywords && k < 64; ++k) {
    PyObject* name = PyTuple_GetItem(kwnames, k);
    PyObject* value = args[nargs + k];
    bool is_option = false;
    if (PyUnicode_CompareWithASCIIString(name, "errors") == 0) {
      if (!read_errors(value, call)) return false;
      is_option = true;
    } else if (PyUnicode_CompareWithASCIIString(name, "threads") == 0) {
      if (!read_threads(value, call)) return false;
      is_option = true;
    }
    if (is_option) {
      taken_mask |= std::uint64_t{1} << k;
      ++taken;
    }
  }
  if (taken == 0) return true;

  // The remaining keywords, in their order, for the binder.
  call.held_args.assign(args, args + nargs);
  // For f(a, org=b, errors=e, s=c), nargs is 1 and the mask is binary 10, so held_args becomes a,
  // b, c and the names left are org and s.
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    if (k >= 64 || (taken_mask >> k & 1) == 0) call.held_args.push_back(args[nargs + k]);
  }
  // Taken after the last push_back, because growth can move the buffer.
  call.args = call.held_args.data();
  // The binder expects null, not an empty tuple, when no keyword is left.
  if (keywords == taken) {
    call.kwnames = nullptr;
    return true;
  }
  call.held_kwnames = PyRef(PyTuple_New(keywords - taken));
  if (!call.held_kwnames) return false;
  for (Py_ssize_t k = 0, at = 0; k < keywords; ++k) {
    if (k < 64 && (taken_mask >> k & 1) != 0) continue;
    PyObject* name = PyTuple_GetItem(kwnames, k);
    // PyTuple_GetItem lends its reference but PyTuple_SetItem takes one over, so the new tuple
    // needs its own.
    Py_INCREF(name);
    PyTuple_SetItem(call.held_kwnames.get(), at++, name);
  }
  call.kwnames = call.held_kwnames.get();
  return true;
}

PyObject* raise_unequal_lengths(std::string_view function, std::string_view first,
                                std::int64_t first_rows, std::string_view other,
                                std::int64_t other_rows) noexcept {
  // The %s fields read up to a zero byte, so the three views must be zero-terminated.
  PyRef message(PyUnicode_FromFormat(
      "%s() columns differ in length: '%s' has %lld rows, '%s' has %lld", function.data(),
      first.data(), static_cast<long long>(first_rows), other.data(),
      static_cast<long long>(other_rows)));
  if (!message) return raise_interpreter_failure("could not create the ValueError message");
  PyErr_SetObject(PyExc_ValueError, message.get());
  return nullptr;
}

PyObject* raise_row_error(std::string_view token, std::int64_t row) noexcept {
  // Raised first, because the note needs a pending exception to attach to.
  raise_value_error(token);
  add_note_to_pending("at row %lld", static_cast<long long>(row));
  return nullptr;
}

}  // namespace corvalen_binding
