// The TextColumn type: one large_utf8 array held by reference, its Arrow exports (in the type a
// consumer requests, where it is one offered) and its rows as Python objects on request.
#include "text_column.hpp"

#include <new>
#include <string>
#include <string_view>

#include "binding.hpp"
#include "corvalen_columns/arrow_export.hpp"
#include "failures.hpp"

namespace corvalen_binding {
namespace {

namespace columns = corvalen_columns;

// Wraps one reference-counted TextArray as a Python object that hands out rows or exports them to
// Arrow. new_text_column takes over the array's reference and text_column_dealloc gives it back.
// to_pylist and the iterator both make their rows through row_object, and the iterator holds a
// reference to the column so that the array outlives it. An export settles the type in
// requested_type, fills a heap-allocated Arrow structure and passes it to a capsule, whose
// destructor releases and frees it. create_text_column_types has to run first, since making a
// column and iterating over it need the types it stores.
struct TextColumnObject {
  PyObject_HEAD
  columns::TextArray* array;
};

columns::TextArray* array_of(PyObject* self) noexcept {
  return reinterpret_cast<TextColumnObject*>(self)->array;
}

// An instance of a heap type owns a reference to its type. That reference goes last, because
// tp_free is looked up on the type and dropping it may free the type.
void text_column_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  if (columns::TextArray* array = array_of(self)) array->release();
  auto* free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_object(self);
  Py_DECREF(type);
}

Py_ssize_t text_column_length(PyObject* self) {
  return static_cast<Py_ssize_t>(array_of(self)->length());
}

// Returns a new reference, or null with an exception set. Validity is checked before the text is
// read, so a null row becomes None and not an empty str.
PyObject* row_object(const columns::TextArray& array, std::int64_t row) noexcept {
  if (!array.valid(row)) return Py_NewRef(Py_None);
  const std::string_view text = array.text(row);
  PyObject* result = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (result == nullptr) return raise_interpreter_failure("could not create the result str");
  return result;
}

PyObject* text_column_to_pylist(PyObject* self, PyObject* /*unused*/) {
  const columns::TextArray& array = *array_of(self);
  PyRef list(PyList_New(static_cast<Py_ssize_t>(array.length())));
  if (!list) return nullptr;
  for (std::int64_t row = 0; row < array.length(); ++row) {
    PyObject* item = row_object(array, row);
    // Slots not yet filled are null, which the list's own deallocation accepts, so PyRef can drop
    // a half-filled list.
    if (item == nullptr) return nullptr;
    // Takes over the reference to `item`, so there is nothing to decref here.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(row), item);
  }
  return list.release();
}

// The iterator holds its column and makes one row's object per step.
struct RowIteratorObject {
  PyObject_HEAD
  PyObject* column;
  // The row the next step gives. It stops at length(), so a finished iterator keeps reporting the
  // end: with 2 rows it goes 0, 1, 2, and each later call finds 2 >= 2.
  std::int64_t next;
};

// Dropping the column may free it, and its hold on the array with it, when the iterator was the
// last to use it.
void row_iterator_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(reinterpret_cast<RowIteratorObject*>(self)->column);
  auto* free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_object(self);
  Py_DECREF(type);
}

PyObject* row_iterator_next(PyObject* self) {
  auto* iterator = reinterpret_cast<RowIteratorObject*>(self);
  const columns::TextArray& array = *array_of(iterator->column);
  if (iterator->next >= array.length()) return nullptr;  // the end: no exception set
  // The index moves on before the row's object is made, so a row whose str fails is not tried
  // again by the next step.
  return row_object(array, iterator->next++);
}

PyType_Slot row_iterator_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&row_iterator_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(&row_iterator_next)},
    {0, nullptr},
};

PyType_Spec row_iterator_spec = {
    "corvalen_columns.TextColumnIterator",
    sizeof(RowIteratorObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    row_iterator_slots,
};

PyObject* text_column_iter(PyObject* self) {
  // PyType_GetModuleState looks only at the type it is given, not at its bases. That is enough
  // here because the type lacks Py_TPFLAGS_BASETYPE and so has no subclasses. The cast requires
  // the module's state to start with a TextColumnTypes.
  auto* state = static_cast<TextColumnTypes*>(PyType_GetModuleState(Py_TYPE(self)));
  if (state == nullptr) return nullptr;
  auto* type = reinterpret_cast<PyTypeObject*>(state->row_iterator_type);
  // tp_alloc also takes the reference to the heap type that row_iterator_dealloc gives back.
  auto* allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* iterator = allocate(type, 0);
  if (iterator == nullptr) return nullptr;
  reinterpret_cast<RowIteratorObject*>(iterator)->column = Py_NewRef(self);
  reinterpret_cast<RowIteratorObject*>(iterator)->next = 0;
  return iterator;
}

PyObject* text_column_repr(PyObject* self) {
  const columns::TextArray& array = *array_of(self);
  return PyUnicode_FromFormat("<TextColumn large_utf8, %lld rows, %lld null>",
                              static_cast<long long>(array.length()),
                              static_cast<long long>(array.null_count()));
}

// Both export methods take an optional requested_schema, by position or keyword: None, or a
// PyCapsule holding an ArrowSchema. utf8 and utf8_view are offered besides large_utf8; any other
// request is declined with large_utf8, as the PyCapsule interface lets a producer do, and the
// consumer checks what it gets. The capsule stays the caller's: its schema is only read.
constexpr std::string_view requested_schema_names[] = {"requested_schema"};

// Builds the TypeError text from what was passed: a capsule is described by its name, anything
// else by its type. Passing 3, for example, ends the message with "None, not 'int'".
[[gnu::cold, gnu::noinline]] PyObject* raise_not_a_schema(std::string_view method,
                                                          PyObject* value) {
  std::string message(method);
  message.append("() argument 'requested_schema' must be a PyCapsule named 'arrow_schema' or "
                 "None, not ");
  if (PyCapsule_CheckExact(value)) {
    const char* name = PyCapsule_GetName(value);
    if (name == nullptr) {
      message.append("a PyCapsule without a name");
    } else {
      message.append("a PyCapsule named '").append(name).append("'");
    }
  } else {
    PyRef type_name(PyType_GetQualName(Py_TYPE(value)));
    Py_ssize_t size = 0;
    const char* utf8 = type_name ? PyUnicode_AsUTF8AndSize(type_name.get(), &size) : nullptr;
    if (utf8 == nullptr) {
      message.append("<failed to extract type name>");
    } else {
      message.append("'").append(utf8, static_cast<std::size_t>(size)).append("'");
    }
  }
  // Looking up the type name may have left an exception of its own; it is cleared so that the
  // TypeError is the one reported.
  PyErr_Clear();
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return nullptr;
}

[[gnu::cold, gnu::noinline]] PyObject* raise_released_schema(std::string_view method) {
  std::string message(method);
  message.append("() argument 'requested_schema' holds an ArrowSchema already released");
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return nullptr;
}

// The type asked for, in `type`; false with an exception set when the arguments are wrong.
bool requested_type(std::string_view method, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, columns::TextType& type) {
  // Set before any return, so that a missing argument or None means large_utf8.
  type = columns::TextType::large_utf8;
  // ParameterList treats every parameter as required, so a call that leaves out this optional one
  // is answered before binding.
  if (nargs == 0 && kwnames == nullptr) return true;
  // No name_objects are given, so a keyword is matched by its bytes alone.
  const ParameterList parameters{method, requested_schema_names};
  PyObject* slots[1] = {};
  if (!bind_arguments(parameters, args, nargs, kwnames, slots)) return false;
  PyObject* requested = slots[0];
  if (requested == nullptr || requested == Py_None) return true;
  // False for a non-capsule as well as for a capsule with another name, and it sets no exception.
  // Once it passes, PyCapsule_GetPointer below cannot return null.
  if (!PyCapsule_IsValid(requested, "arrow_schema")) {
    raise_not_a_schema(method, requested);
    return false;
  }
  const auto* schema =
      static_cast<const ArrowSchema*>(PyCapsule_GetPointer(requested, "arrow_schema"));
  // In the Arrow C data interface a null release marks a structure as released, and its other
  // fields must not be read then.
  if (schema->release == nullptr) {
    raise_released_schema(method);
    return false;
  }
  type = columns::requested_text_type(*schema);
  return true;
}

// Runs when the capsule dies, whether or not a consumer imported it. A consumer that moved the
// schema out has set release to null, so only the struct itself is left to delete; otherwise its
// contents are released first.
void delete_schema_capsule(PyObject* capsule) {
  auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, "arrow_schema"));
  // A failed PyCapsule_GetPointer sets an exception, which a destructor must not leave behind.
  if (schema == nullptr) return PyErr_Clear();
  if (schema->release != nullptr) schema->release(schema);
  delete schema;
}

// After a move the buffers belong to the consumer, and calling release again would free them under
// it; hence the null check.
void delete_array_capsule(PyObject* capsule) {
  auto* array = static_cast<ArrowArray*>(PyCapsule_GetPointer(capsule, "arrow_array"));
  if (array == nullptr) return PyErr_Clear();
  if (array->release != nullptr) array->release(array);
  delete array;
}

void delete_stream_capsule(PyObject* capsule) {
  auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
  if (stream == nullptr) return PyErr_Clear();
  if (stream->release != nullptr) stream->release(stream);
  delete stream;
}

// A capsule owning `structure`; on failure the structure is released and freed here.
template <class Structure>
PyObject* capsule_of(Structure* structure, const char* name, PyCapsule_Destructor destructor) {
  // The capsule stores the `name` pointer without copying it, so callers pass string literals.
  // When creation fails the destructor never runs, which is why the cleanup is repeated below.
  PyObject* capsule = PyCapsule_New(structure, name, destructor);
  if (capsule == nullptr) {
    if (structure->release != nullptr) structure->release(structure);
    delete structure;
  }
  return capsule;
}

PyObject* text_column_arrow_c_array(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) noexcept {
  try {
    columns::TextType requested{};
    if (!requested_type("__arrow_c_array__", args, nargs, kwnames, requested)) return nullptr;
    // The array first: it says which type it was given, which the schema then describes.
    auto* array = new ArrowArray;
    columns::TextType type{};
    try {
      type = columns::export_array(array_of(self), array, requested);
    } catch (...) {
      // No capsule owns the array yet, and a failed export may have left its fields unset, so the
      // struct is deleted without looking at release.
      delete array;
      throw;
    }
    PyRef array_capsule(capsule_of(array, "arrow_array", &delete_array_capsule));
    if (!array_capsule) return nullptr;
    auto* schema = new ArrowSchema;
    // Uses `type`, not `requested`: when a utf8 request falls back to large_utf8, a utf8 schema
    // would make the consumer read 64-bit offsets as 32-bit ones.
    columns::export_schema(schema, type);
    PyRef schema_capsule(capsule_of(schema, "arrow_schema", &delete_schema_capsule));
    // On this path array_capsule goes out of scope, and its destructor releases the exported
    // array.
    if (!schema_capsule) return nullptr;
    // PyTuple_Pack takes its own references, so after the two PyRefs drop theirs the tuple alone
    // keeps the capsules alive.
    return PyTuple_Pack(2, schema_capsule.get(), array_capsule.get());
  } catch (...) {
    return raise_current_cxx_exception();
  }
}

PyObject* text_column_arrow_c_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) noexcept {
  try {
    columns::TextType requested{};
    if (!requested_type("__arrow_c_stream__", args, nargs, kwnames, requested)) return nullptr;
    auto* stream = new ArrowArrayStream;
    try {
      // An Arrow stream reports its schema through its own callback, so one capsule is enough
      // here, where the array export returns a pair.
      columns::export_stream(array_of(self), stream, requested);
    } catch (...) {
      delete stream;
      throw;
    }
    return capsule_of(stream, "arrow_array_stream", &delete_stream_capsule);
  } catch (...) {
    return raise_current_cxx_exception();
  }
}

// The flags must match each function's real signature, since the casts hide it from the compiler:
// METH_FASTCALL | METH_KEYWORDS makes the interpreter pass args, nargs and kwnames.
PyMethodDef text_column_methods[] = {
    {"to_pylist", &text_column_to_pylist, METH_NOARGS,
     "to_pylist($self, /)\n--\n\nThe rows as a list of str, with None for a null row."},
    {"__arrow_c_array__",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&text_column_arrow_c_array)),
     METH_FASTCALL | METH_KEYWORDS,
     "__arrow_c_array__($self, /, requested_schema=None)\n--\n\n"
     "Export the column as an Arrow array: a pair of PyCapsules, schema and array. The array is\n"
     "large_utf8, sharing the column's buffers, or utf8 or utf8_view when requested_schema asks\n"
     "for one of them and every row fits; any other request gives large_utf8."},
    {"__arrow_c_stream__",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&text_column_arrow_c_stream)),
     METH_FASTCALL | METH_KEYWORDS,
     "__arrow_c_stream__($self, /, requested_schema=None)\n--\n\n"
     "Export the column as an Arrow stream in a PyCapsule: one large_utf8 chunk, or the type\n"
     "requested_schema asks for as __arrow_c_array__ gives it, except that utf8 over more text\n"
     "than one utf8 array holds comes in several chunks."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot text_column_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&text_column_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&text_column_repr)},
    {Py_tp_iter, reinterpret_cast<void*>(&text_column_iter)},
    {Py_sq_length, reinterpret_cast<void*>(&text_column_length)},
    {Py_tp_methods, text_column_methods},
    {Py_tp_doc, const_cast<char*>(
                    "One large_utf8 column, the result of a corvalen_columns function. Arrow "
                    "consumers take it through __arrow_c_array__ or __arrow_c_stream__, as "
                    "large_utf8 sharing its buffers, or as utf8 or utf8_view on request, sharing "
                    "its text.")},
    {0, nullptr},
};

// Py_TPFLAGS_DISALLOW_INSTANTIATION keeps Python code from calling the type, so a column comes
// from new_text_column with its array set. The methods rely on that and use the array without a
// null check.
PyType_Spec text_column_spec = {
    "corvalen_columns.TextColumn",
    sizeof(TextColumnObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    text_column_slots,
};

}  // namespace

int create_text_column_types(PyObject* module, TextColumnTypes& types) {
  // Creating the type from the module ties the two together, which is what lets text_column_iter
  // find the module's state from a column.
  types.text_column_type = PyType_FromModuleAndSpec(module, &text_column_spec, nullptr);
  if (types.text_column_type == nullptr) return -1;
  types.row_iterator_type = PyType_FromModuleAndSpec(module, &row_iterator_spec, nullptr);
  return types.row_iterator_type == nullptr ? -1 : 0;
}

PyObject* new_text_column(PyObject* type, columns::TextArray* array) noexcept {
  auto* allocate = reinterpret_cast<allocfunc>(
      PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
  PyObject* self = allocate(reinterpret_cast<PyTypeObject*>(type), 0);
  if (self == nullptr) {
    // No object exists whose deallocation would drop the array, so the reference taken over from
    // the caller is released here.
    array->release();
    return nullptr;
  }
  reinterpret_cast<TextColumnObject*>(self)->array = array;
  return self;
}

}  // namespace corvalen_binding
