// The call floor: the least a limited-API function can do for each shape of call the module makes.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <bit>
#include <cstdint>
#include <cstring>

// The module's own number conversion: a floor that took a double any other way would measure a
// different conversion, not the binding around it.
#include "conversions.hpp"

namespace {

// ---- the floors that bind no keyword: the bare price of a call, for information ----

// Each function takes its one argument by position or under any keyword and never checks the name:
// the floor pays the interpreter's price for a keyword call but none of the binding.
PyObject* single_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Py_ssize_t given = nargs + (kwnames != nullptr ? PyTuple_Size(kwnames) : 0);
  if (given != 1) {
    PyErr_SetString(PyExc_TypeError, "expected one argument");
    return nullptr;
  }
  return args[0];
}

PyObject* noop(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) { Py_RETURN_NONE; }

// A new str of the argument's UTF-8 bytes: what every text function must do at the least.
PyObject* echo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* text = single_argument(args, nargs, kwnames);
  if (text == nullptr) return nullptr;
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  if (utf8 == nullptr) return nullptr;
  return PyUnicode_FromStringAndSize(utf8, size);
}

PyObject* raise(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
  PyErr_SetString(PyExc_ValueError, "bad-org");
  return nullptr;
}

// ---- the floors of each shape: bind, convert, then a result str or the token raised ----
//
// Each does what any function of its shape must do and none of a function's own work: it binds
// its parameters by position or by keyword, views each text, converts each number the way the
// module does, and returns a new str as long as the function's result, made from constant bytes
// by the cheapest constructor for ASCII, or raises a ValueError whose argument is the token.

// A function's parameter names, with their interned str objects once the module has run its
// execution step. A new reference is kept for each, so the object lives as long as the
// interpreter and its address cannot be taken by another object.
template <Py_ssize_t Count>
struct Parameters {
  const char* names[Count];
  PyObject* interned[Count] = {};
};

Parameters<1> text_parameters{{"s"}};
Parameters<5> build_parameters{{"service", "region", "org", "resource_type", "resource_id"}};
Parameters<2> mint_parameters{{"unix_ms", "rand_hex"}};
Parameters<2> sum_parameters{{"a", "b"}};

[[gnu::cold, gnu::noinline]] bool fail_binding() {
  PyErr_SetString(PyExc_TypeError, "the arguments do not bind to the parameters");
  return false;
}

// The parameter that `keyword` names, or -1: the interned name by identity first (a keyword
// written in code is that object), then by content.
template <Py_ssize_t Count>
[[gnu::noinline]] Py_ssize_t find_parameter(const Parameters<Count>& parameters,
                                            PyObject* keyword) {
  for (Py_ssize_t i = 0; i < Count; ++i) {
    if (parameters.interned[i] == keyword) return i;
  }
  for (Py_ssize_t i = 0; i < Count; ++i) {
    if (PyUnicode_CompareWithASCIIString(keyword, parameters.names[i]) == 0) return i;
  }
  return -1;
}

// Any other order or mix of keywords: each is found, no parameter is given twice, none is
// missing.
template <Py_ssize_t Count>
[[gnu::noinline]] bool bind_slots(const Parameters<Count>& parameters, PyObject* const* args,
                                  Py_ssize_t nargs, PyObject* kwnames, PyObject** slots) {
  if (nargs > Count) return fail_binding();
  for (Py_ssize_t i = 0; i < Count; ++i) slots[i] = i < nargs ? args[i] : nullptr;
  const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_Size(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    const Py_ssize_t index = find_parameter(parameters, PyTuple_GetItem(kwnames, k));
    if (index < 0 || slots[index] != nullptr) return fail_binding();
    slots[index] = args[nargs + k];
  }
  for (Py_ssize_t i = 0; i < Count; ++i) {
    if (slots[i] == nullptr) return fail_binding();
  }
  return true;
}

// The arguments in parameter order, one per parameter: `args` itself when they are all given by
// position, or when every keyword is, by identity, the name of the parameter at its own place
// (the usual way to write a call); `slots` filled otherwise. Null when they do not bind.
template <Py_ssize_t Count>
inline PyObject* const* bind(const Parameters<Count>& parameters, PyObject* const* args,
                             Py_ssize_t nargs, PyObject* kwnames, PyObject** slots) {
  if (kwnames == nullptr) {
    if (nargs == Count) [[likely]] return args;
  } else {
    bool in_place = PyTuple_Size(kwnames) == Count - nargs;
    for (Py_ssize_t k = 0; in_place && k < Count - nargs; ++k) {
      in_place = PyTuple_GetItem(kwnames, k) == parameters.interned[nargs + k];
    }
    if (in_place) [[likely]] return args;
  }
  return bind_slots(parameters, args, nargs, kwnames, slots) ? slots : nullptr;
}

// A borrowed view of a text argument's UTF-8 bytes; false with TypeError for anything but a str.
inline bool view_text(PyObject* value, const char*& data, Py_ssize_t& size) {
  data = PyUnicode_AsUTF8AndSize(value, &size);
  return data != nullptr;
}

// An exact int as the module converts it; OverflowError outside a long.
inline bool to_long(PyObject* value, long& number) {
  int overflow = 0;
  number = PyLong_AsLongAndOverflow(value, &overflow);
  if (overflow != 0) {
    PyErr_SetString(PyExc_OverflowError, "int too large");
    return false;
  }
  return number != -1 || PyErr_Occurred() == nullptr;
}

// The constant bytes every result str is made from: as many as the longest result.
constexpr std::size_t filler_size = 520;
constexpr auto filler = [] {
  struct Bytes {
    char at[filler_size];
  } bytes{};
  for (char& byte : bytes.at) byte = 'k';
  return bytes;
}();

PyObject* ascii_str(Py_ssize_t size) {
  if (size > static_cast<Py_ssize_t>(filler_size)) size = static_cast<Py_ssize_t>(filler_size);
  return PyUnicode_DecodeLatin1(filler.at, size, nullptr);
}

// The ValueError that a function raises on invalid input, its token as the argument.
PyObject* raise_token(const char* token, Py_ssize_t size) {
  PyObject* argument = PyUnicode_DecodeLatin1(token, size, nullptr);
  if (argument == nullptr) return nullptr;
  PyErr_SetObject(PyExc_ValueError, argument);
  Py_DECREF(argument);
  return nullptr;
}

constexpr char bad_resource_id[] = "bad-resource-id";
constexpr char bad_rand_hex[] = "bad-rand-hex";

// One text: the nine functions that take a name. The result is the echo of the name, decoded as
// Latin-1 (a valid name is ASCII, so the echo is exact for every name the functions accept).
template <bool Raises>
PyObject* text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[1];
  PyObject* const* bound = bind(text_parameters, args, nargs, kwnames, slots);
  if (bound == nullptr) return nullptr;
  const char* data = nullptr;
  Py_ssize_t size = 0;
  if (!view_text(bound[0], data, size)) return nullptr;
  if constexpr (Raises) {
    return raise_token(bad_resource_id, sizeof bad_resource_id - 1);
  } else {
    return PyUnicode_DecodeLatin1(data, size, nullptr);
  }
}

// Five texts: krn_build. The result is as long as "krn:cvl:" and the fields with their four
// separators; composing those bytes is the function's own work, so they are constant here.
template <bool Raises>
PyObject* five_texts(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[5];
  PyObject* const* bound = bind(build_parameters, args, nargs, kwnames, slots);
  if (bound == nullptr) return nullptr;
  Py_ssize_t total = 12;
  for (int i = 0; i < 5; ++i) {
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (!view_text(bound[i], data, size)) return nullptr;
    total += size;
  }
  if constexpr (Raises) {
    return raise_token(bad_resource_id, sizeof bad_resource_id - 1);
  } else {
    return ascii_str(total);
  }
}

// A number and a text: mint_uuid7. The result is a hyphenated UUID, 36 bytes.
template <bool Raises>
PyObject* number_and_text(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  PyObject* slots[2];
  PyObject* const* bound = bind(mint_parameters, args, nargs, kwnames, slots);
  if (bound == nullptr) return nullptr;
  double number = 0;
  if (!corvalen_binding::to_double(bound[0], number)) return nullptr;
  const char* data = nullptr;
  Py_ssize_t size = 0;
  if (!view_text(bound[1], data, size)) return nullptr;
  if constexpr (Raises) {
    return raise_token(bad_rand_hex, sizeof bad_rand_hex - 1);
  } else {
    return ascii_str(36);
  }
}

// The number of decimal digits of a 64-bit magnitude, without a loop: the bit length gives it
// to within one.
unsigned digit_count(std::uint64_t magnitude) {
  static constexpr std::uint64_t powers[] = {
      1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
      100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL,
      10000000000000ULL, 100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL,
      100000000000000000ULL, 1000000000000000000ULL, 10000000000000000000ULL};
  magnitude |= 1;  // 0 has one digit, as 1 has
  const unsigned guess = (static_cast<unsigned>(std::bit_width(magnitude)) * 1233U) >> 12;
  return guess + 1 - (magnitude < powers[guess] ? 1 : 0);
}

// Two ints: sum_as_string. The result is as long as the decimal text of their sum, which wraps
// around as the module's does; writing the digits is the function's own work.
PyObject* two_ints(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[2];
  PyObject* const* bound = bind(sum_parameters, args, nargs, kwnames, slots);
  if (bound == nullptr) return nullptr;
  long a = 0;
  long b = 0;
  if (!to_long(bound[0], a) || !to_long(bound[1], b)) return nullptr;
  const auto sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) +
                                             static_cast<std::uint64_t>(b));
  std::uint64_t magnitude = static_cast<std::uint64_t>(sum);
  if (sum < 0) magnitude = 0 - magnitude;
  return ascii_str(static_cast<Py_ssize_t>(digit_count(magnitude) + (sum < 0 ? 1 : 0)));
}

template <PyObject* (*Function)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyCFunction as_method() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Function));
}

constexpr int flags = METH_FASTCALL | METH_KEYWORDS;
// The module's own flags add METH_STATIC. The interpreter's specialised call of a C function
// requires the flags to be exactly METH_FASTCALL | METH_KEYWORDS, so with METH_STATIC every call
// takes the generic road; these copies measure what that costs.
constexpr int module_flags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;

PyMethodDef methods[] = {
    {"noop", as_method<noop>(), flags, "noop(*args, **kwargs)\n--\n\nReturn None."},
    {"echo", as_method<echo>(), flags, "echo(s)\n--\n\nReturn a new str of the UTF-8 bytes of s."},
    {"raise_value_error", as_method<raise>(), flags,
     "raise_value_error(*args, **kwargs)\n--\n\nRaise ValueError(\"bad-org\")."},
    {nullptr, nullptr, 0, nullptr},
};

// A module's method table refuses METH_STATIC, so these are made the way the module makes its
// functions: PyCMethod_New with the module as self.
PyMethodDef static_methods[] = {
    {"noop_static", as_method<noop>(), module_flags, "noop with METH_STATIC."},
    {"echo_static", as_method<echo>(), module_flags, "echo with METH_STATIC."},
    {"raise_value_error_static", as_method<raise>(), module_flags,
     "raise_value_error with METH_STATIC."},
    {"text", as_method<text<false>>(), module_flags,
     "text(s)\n--\n\nThe floor of a one-text function: a new str of the bytes of s."},
    {"text_raise", as_method<text<true>>(), module_flags,
     "text_raise(s)\n--\n\nThe floor of a one-text function that fails: raise "
     "ValueError(\"bad-resource-id\")."},
    {"five_texts", as_method<five_texts<false>>(), module_flags,
     "five_texts(service, region, org, resource_type, resource_id)\n--\n\n"
     "The floor of krn_build: a new str as long as the KRN the fields would make."},
    {"five_texts_raise", as_method<five_texts<true>>(), module_flags,
     "five_texts_raise(service, region, org, resource_type, resource_id)\n--\n\n"
     "The floor of krn_build on broken fields: raise ValueError(\"bad-resource-id\")."},
    {"number_and_text", as_method<number_and_text<false>>(), module_flags,
     "number_and_text(unix_ms, rand_hex)\n--\n\n"
     "The floor of mint_uuid7: a new str of 36 bytes."},
    {"number_and_text_raise", as_method<number_and_text<true>>(), module_flags,
     "number_and_text_raise(unix_ms, rand_hex)\n--\n\n"
     "The floor of mint_uuid7 on bad entropy: raise ValueError(\"bad-rand-hex\")."},
    {"two_ints", as_method<two_ints>(), module_flags,
     "two_ints(a, b)\n--\n\nThe floor of sum_as_string: a new str as long as the text of a + b."},
    {nullptr, nullptr, 0, nullptr},
};

template <Py_ssize_t Count>
int intern_parameters(Parameters<Count>& parameters) {
  for (Py_ssize_t i = 0; i < Count; ++i) {
    if (parameters.interned[i] != nullptr) continue;
    parameters.interned[i] = PyUnicode_InternFromString(parameters.names[i]);
    if (parameters.interned[i] == nullptr) return -1;
  }
  return 0;
}

int intern_names(PyObject*) {
  return intern_parameters(text_parameters) < 0 || intern_parameters(build_parameters) < 0 ||
                 intern_parameters(mint_parameters) < 0 || intern_parameters(sum_parameters) < 0
             ? -1
             : 0;
}

int add_static_methods(PyObject* module) {
  if (intern_names(module) < 0) return -1;
  PyObject* name = PyModule_GetNameObject(module);
  if (name == nullptr) return -1;
  int status = 0;
  for (PyMethodDef* method = static_methods; method->ml_name != nullptr && status == 0; ++method) {
    PyObject* function = PyCMethod_New(method, module, name, nullptr);
    status = function != nullptr ? PyModule_AddObjectRef(module, method->ml_name, function) : -1;
    Py_XDECREF(function);
  }
  Py_DECREF(name);
  return status;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&add_static_methods)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "corvalen_bench_floor", "The call floor for the benchmarks.", 0, methods,
    slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_corvalen_bench_floor() { return PyModuleDef_Init(&definition); }
