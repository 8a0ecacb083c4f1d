// The table of the module's functions, in registration order.
#pragma once

#include "py_ref.hpp"

namespace corvalen_binding {

// Terminated by an entry whose name is null. Static: the interpreter keeps pointers into it.
extern PyMethodDef function_table[];

}  // namespace corvalen_binding
