// The internal-failure class: made once, or taken from the per-call module.
#include "failure_class.hpp"

#include <cstring>

namespace corvalen_binding {
namespace {

constexpr const char* internal_failure_name = "corvalen_py_bindings.InternalFailure";
constexpr const char* internal_failure_doc =
    "An internal failure of corvalen_py_bindings: a broken invariant, or the interpreter failing "
    "to create an object the module needed. It derives from BaseException so that handlers for "
    "Exception do not hide it.";

// Shared by every module object and interpreter of the process; never released.
PyObject* internal_failure_class = nullptr;

}  // namespace

PyObject* internal_failure_type() noexcept {
  if (internal_failure_class == nullptr) {
    internal_failure_class = PyErr_NewExceptionWithDoc(internal_failure_name, internal_failure_doc,
                                                       PyExc_BaseException, nullptr);
  }
  return internal_failure_class;
}

int share_internal_failure_type(PyObject* module) noexcept {
  auto* share = static_cast<FailureClassShare*>(PyModule_GetState(module));
  if (share == nullptr) return -1;
  share->internal_failure = internal_failure_type();
  return share->internal_failure != nullptr ? 0 : -1;
}

int adopt_internal_failure_type() noexcept {
  PyRef module(PyImport_ImportModule("corvalen_py_bindings"));
  if (!module) return -1;
  // Only the extension module itself holds the share: anything else put in its place in
  // sys.modules is refused rather than read as one.
  PyModuleDef* definition = PyModule_Check(module.get()) ? PyModule_GetDef(module.get()) : nullptr;
  if (definition == nullptr || std::strcmp(definition->m_name, "corvalen_py_bindings") != 0 ||
      definition->m_size != static_cast<Py_ssize_t>(sizeof(FailureClassShare))) {
    PyErr_Clear();
    PyErr_SetString(PyExc_ImportError,
                    "corvalen_columns needs the corvalen_py_bindings extension module");
    return -1;
  }
  const auto* share = static_cast<const FailureClassShare*>(PyModule_GetState(module.get()));
  if (share == nullptr || share->internal_failure == nullptr) return -1;
  internal_failure_class = share->internal_failure;
  return 0;
}

}  // namespace corvalen_binding
