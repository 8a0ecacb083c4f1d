// The call floor: the least a limited-API function can do for each shape of call the module makes.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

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

constexpr int flags = METH_FASTCALL | METH_KEYWORDS;

template <PyObject* (*Function)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyCFunction as_method() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Function));
}

PyMethodDef methods[] = {
    {"noop", as_method<noop>(), flags, "noop(*args, **kwargs)\n--\n\nReturn None."},
    {"echo", as_method<echo>(), flags, "echo(s)\n--\n\nReturn a new str of the UTF-8 bytes of s."},
    {"raise_value_error", as_method<raise>(), flags,
     "raise_value_error(*args, **kwargs)\n--\n\nRaise ValueError(\"bad-org\")."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {{0, nullptr}};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "corvalen_bench_floor", "The call floor for the benchmarks.", 0, methods,
    slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_corvalen_bench_floor() { return PyModuleDef_Init(&definition); }
