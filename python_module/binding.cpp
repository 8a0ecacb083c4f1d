// Binding positional and keyword arguments to parameters, with the fixed TypeError messages.
#include "binding.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "failures.hpp"

namespace corvalen_binding {
namespace {

// The messages are built only here, once a call has already failed.

[[gnu::cold, gnu::noinline]] bool fail_with_message(PyRef message) {
  if (!message) {
    raise_interpreter_failure("could not create the TypeError message");
  } else {
    PyErr_SetObject(PyExc_TypeError, message.get());
  }
  return false;
}

[[gnu::cold, gnu::noinline]] bool fail_too_many(const ParameterList& parameters,
                                                Py_ssize_t nargs) {
  // "positional arguments" stays plural even for one parameter.
  return fail_with_message(PyRef(PyUnicode_FromFormat(
      "%s() takes %zd positional arguments but %zd were given", parameters.function.data(),
      static_cast<Py_ssize_t>(parameters.names.size()), nargs)));
}

[[gnu::cold, gnu::noinline]] bool fail_unexpected_keyword(const ParameterList& parameters,
                                                          PyObject* name) {
  // The keyword is shown as str() of the name object, so a name that has no UTF-8 form (a lone
  // surrogate) is still reported as it was written.
  PyErr_Clear();
  PyRef shown(PyObject_Str(name));
  if (!shown) return fail_with_message(PyRef());
  return fail_with_message(
      PyRef(PyUnicode_FromFormat("%s() got an unexpected keyword argument '%U'",
                                 parameters.function.data(), shown.get())));
}

[[gnu::cold, gnu::noinline]] bool fail_multiple_values(const ParameterList& parameters,
                                                       std::string_view name) {
  std::string message(parameters.function);
  message.append("() got multiple values for argument '").append(name).append("'");
  return fail_with_message(PyRef(
      PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()))));
}

[[gnu::cold, gnu::noinline]] bool fail_missing(const ParameterList& parameters,
                                               PyObject* const* slots) {
  std::size_t missing = 0;
  for (std::size_t i = 0; i < parameters.names.size(); ++i) missing += slots[i] == nullptr;

  std::string message(parameters.function);
  message.append("() missing ").append(std::to_string(missing));
  message.append(missing == 1 ? " required positional argument: "
                              : " required positional arguments: ");
  // 'a'; 'a' and 'b'; 'a', 'b', and 'c'
  std::size_t listed = 0;
  for (std::size_t i = 0; i < parameters.names.size(); ++i) {
    if (slots[i] != nullptr) continue;
    if (listed > 0) {
      if (missing > 2) message.append(",");
      message.append(listed + 1 == missing ? " and " : " ");
    }
    message.append("'").append(parameters.names[i]).append("'");
    ++listed;
  }
  return fail_with_message(PyRef(
      PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()))));
}

template <class Word>
inline Word load(const char* at) noexcept {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Two words, the first and the last of the text, which overlap when it is shorter than both.
template <class Word>
inline bool same_ends(const char* a, const char* b, std::size_t size) noexcept {
  const std::size_t last = size - sizeof(Word);
  return ((load<Word>(a) ^ load<Word>(b)) | (load<Word>(a + last) ^ load<Word>(b + last))) == 0;
}

// Parameter names are a few ASCII bytes. Compared in words, they cost a branch on their length
// instead of one per byte, and no call to memcmp.
inline bool same_name(std::string_view name, const char* utf8, Py_ssize_t size) noexcept {
  const auto length = static_cast<std::size_t>(size);
  if (name.size() != length) return false;
  if (length >= 8 && length <= 16) return same_ends<std::uint64_t>(name.data(), utf8, length);
  if (length >= 4 && length < 8) return same_ends<std::uint32_t>(name.data(), utf8, length);
  for (std::size_t i = 0; i < length; ++i) {
    if (name[i] != utf8[i]) return false;
  }
  return true;
}

// Every list whose names were remembered, so that finalization can forget them all. Lists are
// static and few; a list is added once.
constexpr std::size_t max_remembered_lists = 32;
std::atomic<const ParameterList*> remembered_lists[max_remembered_lists];
std::atomic<bool> forget_registered{false};

// Runs after the interpreter is finalized, when the objects are gone: a later Py_Initialize in the
// same process starts with empty places and fills them anew.
void forget_names() {
  for (auto& list : remembered_lists) {
    const ParameterList* parameters = list.exchange(nullptr, std::memory_order_relaxed);
    if (parameters == nullptr) continue;
    for (std::size_t i = 0; i < parameters->names.size(); ++i) {
      parameters->name_objects[i].store(nullptr, std::memory_order_relaxed);
    }
  }
  forget_registered.store(false, std::memory_order_relaxed);
}

bool keep_list(const ParameterList& parameters) noexcept {
  for (auto& list : remembered_lists) {
    const ParameterList* seen = list.load(std::memory_order_relaxed);
    if (seen == &parameters) return true;
    if (seen == nullptr) {
      list.store(&parameters, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

// The parameter whose remembered name object is `name` itself, or -1.
inline Py_ssize_t by_identity(const ParameterList& parameters, PyObject* name,
                              Py_ssize_t first_try) noexcept {
  if (parameters.name_objects == nullptr || name == nullptr) return -1;
  const auto count = static_cast<Py_ssize_t>(parameters.names.size());
  if (first_try < count &&
      parameters.name_objects[first_try].load(std::memory_order_relaxed) == name) {
    return first_try;
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (parameters.name_objects[i].load(std::memory_order_relaxed) == name) return i;
  }
  return -1;
}

}  // namespace

void remember_names(const ParameterList& parameters) noexcept {
  if (parameters.name_objects == nullptr) return;
  // Only the main interpreter's objects outlive every call that can compare against them: it is
  // finalized after every other interpreter, and forget_names runs after that.
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  if (interpreter == nullptr || PyInterpreterState_GetID(interpreter) != 0) {
    PyErr_Clear();
    return;
  }
  if (!forget_registered.load(std::memory_order_relaxed)) {
    if (Py_AtExit(&forget_names) != 0) return;  // no room left: keep comparing bytes
    forget_registered.store(true, std::memory_order_relaxed);
  }
  if (!keep_list(parameters)) return;
  for (std::size_t i = 0; i < parameters.names.size(); ++i) {
    if (parameters.name_objects[i].load(std::memory_order_relaxed) != nullptr) continue;
    // A new reference, never released: the object lives until the interpreter is finalized.
    PyObject* name = PyUnicode_InternFromString(parameters.names[i].data());
    if (name == nullptr) {
      PyErr_Clear();
      continue;
    }
    parameters.name_objects[i].store(name, std::memory_order_relaxed);
  }
}

bool bind_arguments(const ParameterList& parameters, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots) {
  const auto count = static_cast<Py_ssize_t>(parameters.names.size());
  if (nargs > count) return fail_too_many(parameters, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];

  if (kwnames != nullptr) {
    const Py_ssize_t keywords = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
      PyObject* name = PyTuple_GetItem(kwnames, k);
      // A keyword written in code is the interned name itself.
      if (const Py_ssize_t same = by_identity(parameters, name, nargs + k); same >= 0) {
        if (slots[same] != nullptr) [[unlikely]] {
          return fail_multiple_values(parameters, parameters.names[static_cast<std::size_t>(same)]);
        }
        slots[same] = args[nargs + k];
        continue;
      }
      Py_ssize_t size = 0;
      const char* utf8 = name != nullptr ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
      if (utf8 == nullptr) return fail_unexpected_keyword(parameters, name);

      // Keywords usually follow the positional arguments in parameter order, so the parameter
      // at the keyword's own position is tried before the scan from the first one.
      Py_ssize_t index = nargs + k;
      if (index >= count ||
          !same_name(parameters.names[static_cast<std::size_t>(index)], utf8, size)) {
        index = 0;
        while (index < count &&
               !same_name(parameters.names[static_cast<std::size_t>(index)], utf8, size)) {
          ++index;
        }
        if (index == count) return fail_unexpected_keyword(parameters, name);
      }
      if (slots[index] != nullptr) {
        return fail_multiple_values(parameters, {utf8, static_cast<std::size_t>(size)});
      }
      slots[index] = args[nargs + k];
    }
    // Every slot was filled if the keywords took exactly the places the positions left.
    if (nargs + keywords == count) return true;
  }

  for (Py_ssize_t i = nargs; i < count; ++i) {
    if (slots[i] == nullptr) return fail_missing(parameters, slots);
  }
  return true;
}

}  // namespace corvalen_binding
