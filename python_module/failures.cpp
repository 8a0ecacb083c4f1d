// Exception raising for kernel errors and internal failures.
#include "failures.hpp"

#include <cstdarg>
#include <exception>
#include <new>
#include <string>

#include "failure_class.hpp"

namespace corvalen_binding {
namespace {

PyRef text_object(std::string_view text) noexcept {
  return PyRef(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

}  // namespace

PyObject* raise_value_error(std::string_view token) noexcept {
  // Every token is ASCII, which decodes as Latin-1 without the UTF-8 decoder's checks.
  PyRef argument(
      PyUnicode_DecodeLatin1(token.data(), static_cast<Py_ssize_t>(token.size()), nullptr));
  if (!argument) return raise_interpreter_failure("could not create the ValueError token");
  PyErr_SetObject(PyExc_ValueError, argument.get());
  return nullptr;
}

PyObject* raise_internal_failure(std::string_view text) noexcept {
  PyRef argument = text_object(text);
  if (!argument) return nullptr;  // the interpreter's own exception says why
  PyObject* type = internal_failure_type();
  if (type == nullptr) return nullptr;
  PyErr_SetObject(type, argument.get());
  return nullptr;
}

PyObject* raise_interpreter_failure(std::string_view what) noexcept {
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) return nullptr;
  PyRef pending(PyErr_GetRaisedException());
  try {
    std::string text(what);
    if (pending) {
      PyRef description(PyObject_Str(pending.get()));
      Py_ssize_t size = 0;
      const char* utf8 = description ? PyUnicode_AsUTF8AndSize(description.get(), &size) : nullptr;
      if (utf8 == nullptr) {
        PyErr_Clear();
      } else if (size > 0) {
        text.append(": ").append(utf8, static_cast<std::size_t>(size));
      }
    }
    return raise_internal_failure(text);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

PyObject* raise_current_cxx_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& failure) {
    return raise_internal_failure(failure.what());
  } catch (...) {
    return raise_internal_failure("unknown C++ exception");
  }
}

void add_note_to_pending(const char* format, ...) noexcept {
  // Taken first: the note is made with no exception pending, then the same exception is raised
  // again.
  PyRef exception(PyErr_GetRaisedException());
  if (!exception) return;
  std::va_list arguments;
  va_start(arguments, format);
  PyRef note(PyUnicode_FromFormatV(format, arguments));
  va_end(arguments);
  if (note) {
    // Interned, so the interpreter's method cache sees one name object, not a new one per failure.
    PyRef method(PyUnicode_InternFromString("add_note"));
    PyObject* call_args[] = {exception.get(), note.get()};
    PyRef added(method ? PyObject_VectorcallMethod(method.get(), call_args, 2, nullptr)
                       : nullptr);
    if (!added) PyErr_Clear();
  } else {
    PyErr_Clear();
  }
  PyErr_SetRaisedException(exception.release());
}

}  // namespace corvalen_binding
