// The one internal-failure class of the process, and how the column module finds the per-call
// module's class, since each extension is a shared object with statics of its own.
#pragma once

#include "py_ref.hpp"

namespace corvalen_binding {

// The class raised for internal failures: derived from BaseException so that `except Exception`
// does not swallow it, one class for the whole process, created on first use unless adopted
// first. Returns a borrowed reference, or null with an exception set if it could not be created.
[[nodiscard]] PyObject* internal_failure_type() noexcept;

// What a corvalen_py_bindings module object holds as its state: the class its functions raise.
struct FailureClassShare {
  PyObject* internal_failure = nullptr;  // borrowed: the class is never released
};

// Called by the per-call module's execution step: makes the class (if no call did yet) and
// writes it into the module's state. Returns 0, or -1 with an exception set.
[[nodiscard]] int share_internal_failure_type(PyObject* module) noexcept;

// Called by the column module's execution step: imports corvalen_py_bindings and takes its class
// as this shared object's own, so that both modules raise the very same class object whichever
// is imported first. Returns 0, or -1 with an exception set.
[[nodiscard]] int adopt_internal_failure_type() noexcept;

}  // namespace corvalen_binding
