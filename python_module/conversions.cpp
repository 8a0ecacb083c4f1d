// The cold halves of the conversions: the type-mismatch message and the parameter note.
#include "conversions.hpp"

#include "failures.hpp"

namespace corvalen_binding {

bool raise_type_mismatch(PyObject* value, const char* target) noexcept {
  PyRef message;
  if (value == Py_None) {
    message = PyRef(PyUnicode_FromFormat("'None' is not an instance of '%s'", target));
  } else {
    PyRef type_name(PyType_GetQualName(Py_TYPE(value)));
    if (type_name) {
      message = PyRef(
          PyUnicode_FromFormat("'%U' object is not an instance of '%s'", type_name.get(), target));
    } else {
      PyErr_Clear();
      message = PyRef(PyUnicode_FromFormat(
          "'<failed to extract type name>' object is not an instance of '%s'", target));
    }
  }
  if (!message) {
    raise_interpreter_failure("could not create the TypeError message");
    return false;
  }
  PyErr_SetObject(PyExc_TypeError, message.get());
  return false;
}

bool fail_text(PyObject* value) noexcept {
  // A str that fails has a lone surrogate: the interpreter's UnicodeEncodeError stands.
  if (PyUnicode_Check(value)) return false;
  PyErr_Clear();
  return raise_type_mismatch(value, "str");
}

void with_parameter_note(std::string_view name) noexcept {
  add_note_to_pending("while processing '%s'", name.data());
}

}  // namespace corvalen_binding
