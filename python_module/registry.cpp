// add_function and the loop over a function table.
#include "registry.hpp"

#include "conversions.hpp"
#include "failures.hpp"

namespace corvalen_binding {

int add_function(PyObject* module, PyMethodDef* description, const char* public_name) {
  // Both calls return a new reference or null with an exception set, so one PyRef can own either
  // result.
  PyRef module_name(public_name != nullptr ? PyUnicode_FromString(public_name)
                                           : PyModule_GetNameObject(module));
  if (!module_name) return -1;
  // The function object stores the description pointer without copying the entry, so the entry
  // must live as long as the function.
  PyRef function(PyCMethod_New(description, module, module_name.get(), nullptr));
  if (!function) return -1;

  PyRef name(PyObject_GetAttrString(function.get(), "__name__"));
  if (!name) return -1;
  if (!PyUnicode_Check(name.get())) {
    (void)raise_type_mismatch(name.get(), "str");
    return -1;
  }

  PyRef all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // A new module object has no __all__ yet; any other lookup failure is the caller's to see.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    // The pending AttributeError must be cleared before more interpreter calls are made, or it
    // would outlive a successful return.
    PyErr_Clear();
    all = PyRef(PyList_New(0));
    if (!all) return -1;
    // The module takes its own reference to the list, so the append below through `all` changes
    // the same list the module holds.
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return -1;
  } else if (!PyList_Check(all.get())) {
    (void)raise_type_mismatch(all.get(), "list");
    return -1;
  }

  if (PyList_Append(all.get(), name.get()) < 0) {
    raise_interpreter_failure("could not append __name__ to __all__");
    return -1;
  }
  return PyObject_SetAttr(module, name.get(), function.get());
}

int add_functions(PyObject* module, PyMethodDef* table, const char* public_name) noexcept {
  try {
    for (PyMethodDef* description = table; description->ml_name != nullptr; ++description) {
      if (add_function(module, description, public_name) < 0) return -1;
    }
    return 0;
  } catch (...) {
    // Turns the C++ exception into a Python one; letting it leave this noexcept function would
    // terminate the process.
    raise_current_cxx_exception();
    return -1;
  }
}

}  // namespace corvalen_binding
