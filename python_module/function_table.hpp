// The table of the module's functions, in registration order.
#pragma once

#include "py_ref.hpp"

namespace corvalen_binding {

// Terminated by an entry whose name is null. Static: the interpreter keeps pointers into it.
extern PyMethodDef* const function_table;

// Lets the table's parameter lists match keywords by identity (remember_names); called by the
// execution step.
void remember_parameter_names() noexcept;

}  // namespace corvalen_binding
