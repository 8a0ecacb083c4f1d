// Converting bound argument objects into kernel values, and naming the parameter on failure.
#pragma once

#include <cstdint>
#include <string_view>

#include "py_ref.hpp"

namespace corvalen_binding {

// Each conversion gives true and the value, or false with the conversion's exception set.

// A borrowed view of the UTF-8 bytes the interpreter keeps inside a str (or a str subclass, whose
// str value is used without calling __str__); valid while the object lives.
[[nodiscard]] inline bool to_text(PyObject* value, std::string_view& text) noexcept;
// The interpreter's own conversion: int, bool or __index__; OverflowError outside 64 bits.
[[nodiscard]] inline bool to_int64(PyObject* value, std::int64_t& number) noexcept;
// The interpreter's own conversion: float, int, __float__ or __index__; no range check.
[[nodiscard]] inline bool to_double(PyObject* value, double& number) noexcept;

// Overloads picked by the kernel operation's parameter types.
[[nodiscard]] inline bool convert(PyObject* value, std::string_view& out) noexcept {
  return to_text(value, out);
}
[[nodiscard]] inline bool convert(PyObject* value, std::int64_t& out) noexcept {
  return to_int64(value, out);
}
[[nodiscard]] inline bool convert(PyObject* value, double& out) noexcept {
  return to_double(value, out);
}

// The type-mismatch TypeError: "'None' is not an instance of '{target}'" or
// "'{type}' object is not an instance of '{target}'". Returns false.
[[gnu::cold, gnu::noinline]] bool raise_type_mismatch(PyObject* value,
                                                      const char* target) noexcept;

// Adds the note "while processing '{name}'" to the pending exception; if add_note itself fails,
// the exception is kept without the note.
[[gnu::cold, gnu::noinline]] void with_parameter_note(std::string_view name) noexcept;

// The interpreter's conversion checks the type itself, so a str pays for one check, not two; only
// a failure asks why, to raise the module's own TypeError in place of the interpreter's.
[[gnu::cold, gnu::noinline]] bool fail_text(PyObject* value) noexcept;

inline bool to_text(PyObject* value, std::string_view& text) noexcept {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
  if (utf8 == nullptr) [[unlikely]] return fail_text(value);
  text = std::string_view(utf8, static_cast<std::size_t>(size));
  return true;
}

inline bool to_int64(PyObject* value, std::int64_t& number) noexcept {
  // PyLong_AsLongLong goes through a byte array for any int above 2^30; where long is 64 bits its
  // conversion reads the digits directly. It is taken only for an int, so no __index__ runs twice,
  // and only when the value fits: otherwise PyLong_AsLongLong below raises its own OverflowError.
  if constexpr (sizeof(long) == sizeof(std::int64_t)) {
    if (PyLong_Check(value)) {
      int overflow = 0;
      const long fast = PyLong_AsLongAndOverflow(value, &overflow);
      if (overflow == 0 && (fast != -1 || PyErr_Occurred() == nullptr)) {
        number = fast;
        return true;
      }
      PyErr_Clear();
    }
  }
  const long long converted = PyLong_AsLongLong(value);
  if (converted == -1 && PyErr_Occurred() != nullptr) return false;
  number = converted;
  return true;
}

inline bool to_double(PyObject* value, double& number) noexcept {
  // PyFloat_AsDouble takes an int through a float conversion that splits it into mantissa and
  // exponent. An exact int that fits a long converts the same way in one instruction, rounded to
  // nearest, ties to even, as the interpreter rounds. A subclass may define __float__, so it and
  // every other type take the interpreter's road.
  if constexpr (sizeof(long) == sizeof(std::int64_t)) {
    if (PyLong_CheckExact(value)) {
      int overflow = 0;
      const long whole = PyLong_AsLongAndOverflow(value, &overflow);
      if (overflow == 0 && (whole != -1 || PyErr_Occurred() == nullptr)) {
        number = static_cast<double>(whole);
        return true;
      }
    }
  }
  const double converted = PyFloat_AsDouble(value);
  if (converted == -1.0 && PyErr_Occurred() != nullptr) return false;
  number = converted;
  return true;
}

}  // namespace corvalen_binding
