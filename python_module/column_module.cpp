// The column extension's definition, its execution step and its one exported entry point.
#include "column_call_path.hpp"
#include "corvalen_columns/page_buffer.hpp"
#include "column_table.hpp"
#include "column_threads.hpp"
#include "failure_class.hpp"
#include "registry.hpp"
#include "text_column.hpp"

namespace {

using corvalen_binding::ColumnModuleState;

// The package that re-exports this module: what the functions' __module__ names, as TextColumn's
// type name does, so that help, pickling and error messages point where users import from.
constexpr const char* public_name = "corvalen_columns";

// The state is the block of sizeof(ColumnModuleState) bytes that module_definition requests for
// each module object. The result can be null, so every caller here tests it before use.
ColumnModuleState* state_of(PyObject* module) {
  return static_cast<ColumnModuleState*>(PyModule_GetState(module));
}

// Not among the functions: what the benchmarks report beside their figures.
PyMethodDef private_methods[] = {
    {"_thread_budget", &corvalen_binding::thread_budget_report, METH_NOARGS,
     "_thread_budget()\n--\n\nThe thread budget and the rule that gave it, as (threads, rule)."},
    {nullptr, nullptr, 0, nullptr},
};

int module_exec(PyObject* module) {
  ColumnModuleState* state = state_of(module);
  if (state == nullptr) return -1;
  // Before anything can fail in a call: this module raises the per-call module's class.
  if (corvalen_binding::adopt_internal_failure_type() < 0) return -1;
  if (corvalen_binding::create_text_column_types(module, *state) < 0) return -1;
  if (PyModule_AddObjectRef(module, "TextColumn", state->text_column_type) < 0) return -1;
  corvalen_binding::stop_pool_at_exit();
  if (PyModule_AddFunctions(module, private_methods) < 0) return -1;
  // What the tests of the memory kept between calls count on.
  if (PyModule_AddIntConstant(module, "_kept_mappings_most",
                              static_cast<long>(corvalen_columns::kept_mappings_most)) < 0) {
    return -1;
  }
  if (corvalen_binding::add_functions(module, corvalen_binding::column_table, public_name) < 0) return -1;
  return corvalen_binding::add_function_facts(module);
}

// Shows the collector the references held in the state, so that a cycle running through the module
// and its types can be found.
int module_traverse(PyObject* module, visitproc visit, void* arg) {
  ColumnModuleState* state = state_of(module);
  if (state != nullptr) {
    Py_VISIT(state->text_column_type);
    Py_VISIT(state->row_iterator_type);
  }
  return 0;
}

// Py_CLEAR nulls each field before dropping its reference, so the second run, from module_free
// after a collection, does nothing.
int module_clear(PyObject* module) {
  ColumnModuleState* state = state_of(module);
  if (state != nullptr) {
    Py_CLEAR(state->text_column_type);
    Py_CLEAR(state->row_iterator_type);
  }
  return 0;
}

void module_free(void* module) { module_clear(static_cast<PyObject*>(module)); }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "corvalen_columns._columns",
    "Whole columns at once: the functions of corvalen_py_bindings applied to every row of Arrow\n"
    "arrays, streams or Python lists, without the interpreter lock while rows are computed.",
    sizeof(ColumnModuleState),
    nullptr,
    module_slots,
    &module_traverse,
    &module_clear,
    &module_free,
};

}  // namespace

PyMODINIT_FUNC PyInit__columns() { return PyModuleDef_Init(&module_definition); }
