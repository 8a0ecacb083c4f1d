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
// The module's own flags add METH_STATIC. The interpreter's specialised call of a C function
// requires the flags to be exactly METH_FASTCALL | METH_KEYWORDS, so with METH_STATIC every call
// takes the generic road; these copies measure what that costs.
constexpr int module_flags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;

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

// A module's method table refuses METH_STATIC, so these are made the way the module makes its
// functions: PyCMethod_New with the module as self.
PyMethodDef static_methods[] = {
    {"noop_static", as_method<noop>(), module_flags, "noop with METH_STATIC."},
    {"echo_static", as_method<echo>(), module_flags, "echo with METH_STATIC."},
    {"raise_value_error_static", as_method<raise>(), module_flags,
     "raise_value_error with METH_STATIC."},
    {nullptr, nullptr, 0, nullptr},
};

int add_static_methods(PyObject* module) {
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
