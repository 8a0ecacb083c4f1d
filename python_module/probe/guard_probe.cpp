// A test-only extension that drives the shared binding code into the failure paths the real
// module never reaches: C++ exceptions, a result the interpreter refuses, odd module objects.
#include <new>
#include <stdexcept>
#include <string_view>

#include "call_path.hpp"
#include "failure_class.hpp"
#include "registry.hpp"

namespace {

using corvalen_binding::ParameterList;

// Not marked noexcept, so OperationTraits matches it through its second specialization and the
// exception can leave the function for the entry's guard to catch.
std::string_view broken_invariant(std::string_view) {
  throw std::logic_error("broken invariant: the probe always fails");
}

std::string_view out_of_memory(std::string_view) { throw std::bad_alloc(); }

// An int has no std::exception base, so a handler for that class misses it and only a catch-all
// takes it.
std::string_view unknown_exception(std::string_view) { throw 42; }

// Not UTF-8, so the interpreter cannot make the result str.
std::string_view undecodable_result(std::string_view) noexcept { return "\xff"; }

// The result views the argument's own bytes, so it is valid only as long as they are.
std::string_view echo(std::string_view s) noexcept { return s; }

constexpr std::string_view text_names[] = {"s"};
// These lists leave name_objects null, so a keyword such as s= is matched by its bytes alone. They
// have static storage because describe takes them as template arguments.
constexpr ParameterList broken_invariant_parameters{"broken_invariant", text_names};
constexpr ParameterList out_of_memory_parameters{"out_of_memory", text_names};
constexpr ParameterList unknown_exception_parameters{"unknown_exception", text_names};
constexpr ParameterList undecodable_result_parameters{"undecodable_result", text_names};
constexpr ParameterList echo_parameters{"echo", text_names};

// Registered by add_function_to() onto whatever module object a test hands in.
PyMethodDef extra_description[] = {
    corvalen_binding::describe<echo_parameters, &echo>("echo(s)\n--\n\nReturn s."),
    {nullptr, nullptr, 0, nullptr},
};

// METH_O passes on whatever object the caller gave, with no check that it is a module.
// add_function, unlike add_functions, is not noexcept, so the try block here keeps a C++ exception
// from unwinding into the interpreter's C frames.
PyObject* add_function_to(PyObject* /*self*/, PyObject* module) {
  try {
    if (corvalen_binding::add_function(module, extra_description) < 0) return nullptr;
  } catch (...) {
    return corvalen_binding::raise_current_cxx_exception();
  }
  Py_RETURN_NONE;
}

PyObject* internal_failure_type(PyObject* /*self*/, PyObject* /*unused*/) {
  PyObject* type = corvalen_binding::internal_failure_type();
  // The caller receives a strong reference of its own, so one is added before returning. The X
  // form accepts null, which is then returned unchanged.
  Py_XINCREF(type);
  return type;
}

// Function objects keep pointers to these entries, so the table must outlive them. The null entry
// ends the loop in add_functions.
PyMethodDef probe_table[] = {
    corvalen_binding::describe<broken_invariant_parameters, &broken_invariant>(nullptr),
    corvalen_binding::describe<out_of_memory_parameters, &out_of_memory>(nullptr),
    corvalen_binding::describe<unknown_exception_parameters, &unknown_exception>(nullptr),
    corvalen_binding::describe<undecodable_result_parameters, &undecodable_result>(nullptr),
    {"add_function_to", &add_function_to, METH_O, nullptr},
    {"internal_failure_type", &internal_failure_type, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int probe_exec(PyObject* module) { return corvalen_binding::add_functions(module, probe_table); }

PyModuleDef_Slot probe_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&probe_exec)},
    {0, nullptr},
};

// The zero is the per-module state size: the probe keeps none, and multi-phase initialization
// rejects a negative size.
PyModuleDef probe_definition = {
    PyModuleDef_HEAD_INIT, "corvalen_guard_probe", nullptr, 0, nullptr, probe_slots,
    nullptr,               nullptr,                nullptr,
};

}  // namespace

// Returns the definition rather than a finished module; the interpreter creates the module from it
// and then runs probe_exec.
PyMODINIT_FUNC PyInit_corvalen_guard_probe() { return PyModuleDef_Init(&probe_definition); }
