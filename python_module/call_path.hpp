// The one call path every function shares: guard, bind, convert in order, kernel, result or error.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "binding.hpp"
#include "conversions.hpp"
#include "failures.hpp"
#include "outcome.hpp"
#include "parameter_list.hpp"

namespace corvalen_binding {

// Every function is described by the same flags: fast calling convention with keyword names.
inline constexpr int function_flags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;

namespace detail {

[[gnu::cold, gnu::noinline]] inline PyObject* fail_result_str() noexcept {
  return raise_interpreter_failure("could not create the result str");
}

// A text of unknown make goes through the interpreter's UTF-8 decoder, which refuses bytes that
// are not UTF-8.
inline PyObject* new_str(std::string_view text, PyObject* const* /*arguments*/) noexcept {
  PyObject* result = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  return result != nullptr ? result : fail_result_str();
}

// ASCII is Latin-1 as well, and decoding Latin-1 skips the UTF-8 decoder's checks.
inline PyObject* new_str(AsciiText text, PyObject* const* /*arguments*/) noexcept {
  PyObject* result =
      PyUnicode_DecodeLatin1(text.text.data(), static_cast<Py_ssize_t>(text.text.size()), nullptr);
  return result != nullptr ? result : fail_result_str();
}

// Cut from the argument itself: no bytes are decoded at all. The argument is a valid name, so
// every character is one byte and byte positions are character positions; the piece is never
// the whole argument, for which the interpreter would hand back the argument itself.
inline PyObject* new_str(ArgumentPiece piece, PyObject* const* arguments) noexcept {
  const auto begin = static_cast<Py_ssize_t>(piece.begin);
  PyObject* result = PyUnicode_Substring(arguments[piece.argument], begin,
                                         begin + static_cast<Py_ssize_t>(piece.text.size()));
  return result != nullptr ? result : fail_result_str();
}

template <auto Render, class Outcome>
PyObject* deliver(const Outcome& outcome, PyObject* const* arguments) noexcept {
  if constexpr (is_expected<Outcome>) {
    if (!outcome.has_value()) [[unlikely]] {
      return raise_value_error(outcome.error().kind());
    }
    return new_str(render<Render>(*outcome), arguments);
  } else {
    return new_str(render<Render>(outcome), arguments);
  }
}

// Whether every keyword is, by identity, the remembered name of the parameter at its own place
// (the keywords then follow the positional arguments in parameter order, the usual way to write a
// call): `args` is then already in parameter order, one value per parameter.
template <const ParameterList& Parameters>
inline bool keywords_in_place(Py_ssize_t nargs, PyObject* kwnames) noexcept {
  constexpr auto arity = static_cast<Py_ssize_t>(Parameters.names.size());
  if (Parameters.name_objects == nullptr) return false;
  const Py_ssize_t keywords = PyTuple_Size(kwnames);
  if (keywords <= 0 || nargs + keywords != arity) return false;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* remembered = Parameters.name_objects[nargs + k].load(std::memory_order_relaxed);
    if (remembered == nullptr || PyTuple_GetItem(kwnames, k) != remembered) return false;
  }
  return true;
}

template <const ParameterList& Parameters, auto Operation, auto Render, std::size_t... Index>
PyObject* call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               std::index_sequence<Index...>) {
  constexpr std::size_t arity = sizeof...(Index);
  static_assert(Parameters.names.size() == arity, "parameter names must match the operation");

  // A call with exactly the positional arguments, or with keywords in their own places, needs no
  // binding: the values are the slots.
  PyObject* const* bound = args;
  PyObject* slots[arity] = {};
  if (kwnames != nullptr ? !keywords_in_place<Parameters>(nargs, kwnames)
                         : nargs != static_cast<Py_ssize_t>(arity)) {
    if (!bind_arguments(Parameters, args, nargs, kwnames, slots)) return nullptr;
    bound = slots;
  }

  // Convert in parameter order; the first failure stops the rest and names its parameter.
  typename OperationTraits<decltype(Operation)>::Values values;
  std::size_t failed = arity;
  const bool converted =
      ((convert(bound[Index], std::get<Index>(values)) || ((failed = Index), false)) && ...);
  if (!converted) [[unlikely]] {
    with_parameter_note(Parameters.names[failed]);
    return nullptr;
  }
  // The outcome lives until the str is made, so Render may hand out a view into it.
  return deliver<Render>(std::apply(Operation, values), bound);
}

// The entry that the interpreter calls. No C++ exception leaves it.
template <const ParameterList& Parameters, auto Operation, auto Render>
PyObject* entry(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) noexcept {
  try {
    return call<Parameters, Operation, Render>(
        args, nargs, kwnames,
        std::make_index_sequence<OperationTraits<decltype(Operation)>::arity>());
  } catch (...) {
    return raise_current_cxx_exception();
  }
}

}  // namespace detail

// One row of a function table: name and parameters, the kernel operation and the docstring.
// Render, when given, picks the result text out of the operation's success value, which lets a
// row return a text held inside a kernel record without copying it first.
template <const ParameterList& Parameters, auto Operation, auto Render = nullptr>
PyMethodDef describe(const char* docstring) noexcept {
  auto* entry = &detail::entry<Parameters, Operation, Render>;
  return {Parameters.function.data(),
          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry)), function_flags,
          docstring};
}

}  // namespace corvalen_binding
