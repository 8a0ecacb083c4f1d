// The module definition, its execution step and the one exported entry point.
#include "failure_class.hpp"
#include "function_table.hpp"
#include "registry.hpp"

namespace {

int module_exec(PyObject* module) {
  // Made here, so that the column module can take the class from this module object.
  if (corvalen_binding::share_internal_failure_type(module) < 0) return -1;
  if (corvalen_binding::add_functions(module, corvalen_binding::function_table) < 0) return -1;
  corvalen_binding::remember_parameter_names();
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "corvalen_py_bindings",
    "The extension module. Its name is provisional \u2014 it will be reconciled with the\n"
    "`corvalen-kernel-py` wrapper when the wheel-integration issue lands.",
    sizeof(corvalen_binding::FailureClassShare),
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// Returns the definition, not a module: the interpreter creates the module object and then runs
// module_exec from the slots.
PyMODINIT_FUNC PyInit_corvalen_py_bindings() { return PyModuleDef_Init(&module_definition); }
