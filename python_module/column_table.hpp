// The table of the column module's functions, in the per-call module's order.
#pragma once

#include "py_ref.hpp"

namespace corvalen_binding {

// Terminated by an entry whose name is null. Static: the interpreter keeps pointers into it.
extern PyMethodDef column_table[];

}  // namespace corvalen_binding
