// Consuming Arrow PyCapsules and Python sequences as chunks of rows.
#include "column_arguments.hpp"

#include <cerrno>
#include <string>

#include "conversions.hpp"
#include "corvalen_columns/arrow_import.hpp"
#include "failures.hpp"

namespace corvalen_binding {
namespace {

namespace columns = corvalen_columns;

// Each phrase is placed between " must be " and " column", so it starts with its article and
// leaves out the word column: int64_expected gives "must be an int64 column".
constexpr const char* text_expected = "a utf8, large_utf8, utf8_view or dictionary-encoded string";
constexpr const char* int64_expected = "an int64";
constexpr const char* timestamp_expected = "an int64 or float64";

// Returns false whether or not the message could be built, so a bool function can raise and leave
// in one statement. An exception is pending either way.
[[gnu::cold, gnu::noinline]] bool raise_message(PyObject* type, const std::string& message) {
  PyRef text(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  // Decoding fails when memory runs out or the bytes are not UTF-8. There is then no text to raise
  // with, so the interpreter failure takes the place of `type`.
  if (!text) {
    raise_interpreter_failure("could not create an error message");
    return false;
  }
  PyErr_SetObject(type, text.get());
  return false;
}

// The shared start of the messages about an argument: function krn_org and parameter s give
// "krn_org() argument 's'", and the caller appends the rest.
std::string argument_text(ArgumentName name) {
  std::string text(name.function);
  return text.append("() argument '").append(name.parameter).append("'");
}

// "krn_build() argument 'org' must be ... column, not binary"
[[gnu::cold, gnu::noinline]] bool raise_wrong_arrow_type(ArgumentName name, const char* expected,
                                                         const ArrowSchema& schema) {
  return raise_message(PyExc_TypeError, argument_text(name) + " must be " + expected +
                                            " column, not Arrow type " +
                                            columns::type_name_of(schema));
}

[[gnu::cold, gnu::noinline]] bool raise_not_a_column(ArgumentName name, const char* expected,
                                                     PyObject* value) {
  // Two steps can fail here, fetching the qualified name and reading it as UTF-8. After either
  // failure the placeholder in `found` stays, so the TypeError is still raised with some type
  // text.
  PyRef type_name(PyType_GetQualName(Py_TYPE(value)));
  std::string found = "<failed to extract type name>";
  if (type_name) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(type_name.get(), &size);
    if (utf8 != nullptr) found.assign(utf8, static_cast<std::size_t>(size));
  }
  // Drops whatever the name lookup left pending, so that only the TypeError below reaches the
  // caller.
  PyErr_Clear();
  return raise_message(PyExc_TypeError,
                       argument_text(name) + " must be " + expected +
                           " column (an object with __arrow_c_array__ or __arrow_c_stream__) or "
                           "a list or tuple, not '" + found + "'");
}

// "krn_org() argument 's' is a malformed Arrow array: the offsets decrease at row 7"
[[gnu::cold, gnu::noinline]] bool raise_import_error(ArgumentName name, const char* expected,
                                                     const ArrowSchema& schema,
                                                     const columns::ImportError& error) {
  // A well-formed column of an unsupported type is a TypeError, while broken contents of a
  // supported type are a ValueError. `malformed` is read only in the second case.
  if (error.wrong_type) return raise_wrong_arrow_type(name, expected, schema);
  return raise_message(PyExc_ValueError, argument_text(name) + " is a malformed Arrow array: " +
                                             columns::describe(error.malformed));
}

[[gnu::cold, gnu::noinline]] bool raise_stream_failure(ArgumentName name,
                                                       ArrowArrayStream& stream, int code) {
  // The text belongs to the stream, so it is copied into `message` before the stream is used
  // again. With no callback or a null text, the message simply ends after "failed".
  const char* detail = stream.get_last_error != nullptr ? stream.get_last_error(&stream) : nullptr;
  std::string message = argument_text(name) + ": reading its Arrow stream failed";
  if (detail != nullptr) message.append(": ").append(detail);
  PyRef text(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (!text) return raise_interpreter_failure("could not create an error message"), false;
  // A tuple value becomes the constructor's arguments, so OSError receives the code as errno and
  // the text as strerror, and Python may pick a subclass such as FileNotFoundError for ENOENT. The
  // "O" takes its own reference, so `text` still releases the one it holds.
  PyRef arguments(Py_BuildValue("(iO)", code, text.get()));
  if (!arguments) return false;
  PyErr_SetObject(PyExc_OSError, arguments.get());
  return false;
}

// Adds the note "while processing '{parameter}' at row {row}" to the pending exception.
[[gnu::cold, gnu::noinline]] bool note_row(ArgumentName name, Py_ssize_t row) {
  // Must run while the conversion error is pending, since the note is attached to it. Rows count
  // from zero, and %s needs the parameter name to end in a zero byte.
  add_note_to_pending("while processing '%s' at row %zd", name.parameter.data(), row);
  return false;
}

// Looks the attribute up and drops it again. A lookup that raises, for whatever reason, counts as
// absent, and the exception is cleared so that kind_of can go on to its next test.
bool has_attribute(PyObject* value, const char* attribute) {
  PyRef found(PyObject_GetAttrString(value, attribute));
  if (!found) PyErr_Clear();
  return static_cast<bool>(found);
}

template <class Structure>
Structure* capsule_pointer(PyObject* capsule, const char* name) {
  // The validity test also compares the capsule's name, so a capsule of another kind gives null
  // here without raising. The pointer returned is borrowed and must be used before the capsule is
  // dropped.
  if (!PyCapsule_IsValid(capsule, name)) return nullptr;
  return static_cast<Structure*>(PyCapsule_GetPointer(capsule, name));
}

// Takes the schema and the chunks of an Arrow object, moving each structure out of its capsule
// so that it is released once, by the source, whatever happens next. Each capsule is dropped
// before anything is raised: its destructor is the producer's code, which must not run with an
// exception pending. Returns false with an exception set.
bool take_arrow(PyObject* value, ArgumentName name, bool array_protocol, RowSource& source) {
  if (array_protocol) {
    PyRef pair(PyObject_CallMethod(value, "__arrow_c_array__", nullptr));
    if (!pair) return false;
    ArrowSchema* schema = nullptr;
    ArrowArray* array = nullptr;
    // Any other shape leaves both pointers null and ends in the same TypeError as a bad capsule.
    // The items are borrowed from `pair`, which therefore has to stay alive until both structures
    // are taken.
    if (PyTuple_Check(pair.get()) && PyTuple_Size(pair.get()) == 2) {
      schema = capsule_pointer<ArrowSchema>(PyTuple_GetItem(pair.get(), 0), "arrow_schema");
      array = capsule_pointer<ArrowArray>(PyTuple_GetItem(pair.get(), 1), "arrow_array");
    }
    PyErr_Clear();
    // In the Arrow C interface a null release callback marks a structure that was already
    // consumed. Both are checked before either is taken, so the source never ends up with a schema
    // but no array.
    const bool usable = schema != nullptr && array != nullptr && schema->release != nullptr &&
                        array->release != nullptr;
    if (usable) {
      source.schema = columns::OwnedSchema::take(schema);
      source.arrays.push_back(columns::OwnedArray::take(array));
    }
    pair = PyRef();
    if (!usable) {
      return raise_message(PyExc_TypeError,
                           argument_text(name) +
                               ": __arrow_c_array__ must return an unreleased arrow_schema and "
                               "arrow_array capsule");
    }
    return true;
  }

  PyRef capsule(PyObject_CallMethod(value, "__arrow_c_stream__", nullptr));
  if (!capsule) return false;
  auto* stream = capsule_pointer<ArrowArrayStream>(capsule.get(), "arrow_array_stream");
  PyErr_Clear();
  const bool usable = stream != nullptr && stream->release != nullptr;
  if (usable) source.stream = columns::OwnedStream::take(stream);
  capsule = PyRef();
  if (!usable) {
    return raise_message(PyExc_TypeError,
                         argument_text(name) +
                             ": __arrow_c_stream__ must return an unreleased arrow_array_stream "
                             "capsule");
  }
  // Refers to the stream now held by the source, not to `stream`, whose storage may have gone with
  // the capsule.
  ArrowArrayStream& taken = source.stream.get();
  // The schema is read once, before the chunks, and describes all of them. A nonzero result is an
  // errno-style code, which becomes the errno of the OSError.
  if (const int code = taken.get_schema(&taken, source.schema.fill()); code != 0) {
    return raise_stream_failure(name, taken, code);
  }
  // Pulled with the interpreter lock held: a producer may be Python code underneath.
  for (;;) {
    // A fresh owner on each pass gives get_next an empty structure to fill. If a later chunk
    // fails, those already pulled stay in the source and are released with it.
    columns::OwnedArray chunk;
    if (const int code = taken.get_next(&taken, chunk.fill()); code != 0) {
      return raise_stream_failure(name, taken, code);
    }
    // Arrow signals the end of a stream by success with a released array. A stream of two chunks
    // is thus asked three times and leaves two arrays; an empty one leaves none.
    if (chunk.released()) break;
    source.arrays.push_back(std::move(chunk));
  }
  return true;
}

enum class Kind { Sequence, ArrowArray, ArrowStream, Other };

Kind kind_of(PyObject* value) {
  // The order decides for objects that fit several kinds: a list subclass with an Arrow method is
  // still read item by item, and an object offering both protocols is taken as a single array.
  if (PyList_Check(value) || PyTuple_Check(value)) return Kind::Sequence;
  if (has_attribute(value, "__arrow_c_array__")) return Kind::ArrowArray;
  if (has_attribute(value, "__arrow_c_stream__")) return Kind::ArrowStream;
  return Kind::Other;
}

// The items of a list or tuple, held in a tuple of their own: another thread changing the list
// changes nothing here.
bool hold_items(PyObject* value, RowSource& source, Py_ssize_t& count) {
  // This tuple also keeps the items themselves alive, which the text views gathered from str items
  // depend on. The call raises by itself if the value cannot be iterated.
  source.items = PyRef(PySequence_Tuple(value));
  if (!source.items) return false;
  count = PyTuple_Size(source.items.get());
  return count >= 0;
}

template <class Number>
bool convert_item(PyObject* item, Number& number) {
  // Chosen at compile time: double uses to_double, any other Number must be what to_int64 writes.
  if constexpr (std::is_same_v<Number, double>) {
    return to_double(item, number);
  } else {
    return to_int64(item, number);
  }
}

template <class Number>
bool gather_numbers(PyObject* value, ArgumentName name, const char* expected, bool float64_allowed,
                    NumberArgument<Number>& out) {
  // `float64_allowed` governs two things below: whether a lone number is accepted for every row,
  // and whether the Arrow import may take float64 values.
  const Kind kind = kind_of(value);
  if (kind == Kind::Sequence) {
    Py_ssize_t count = 0;
    if (!hold_items(value, out.source, count)) return false;
    // Sized in full before the loop, because the chunk below keeps bare pointers into both vectors
    // and resizing them later could leave it dangling. The new elements start at zero.
    out.items.resize(static_cast<std::size_t>(count));
    out.valid_items.resize(static_cast<std::size_t>(count));
    for (Py_ssize_t row = 0; row < count; ++row) {
      PyObject* item = PyTuple_GetItem(out.source.items.get(), row);
      // A None row keeps its zeros: [5, None, 7] gives items 5, 0, 7 and valid_items 1, 0, 1.
      if (item == Py_None) continue;
      if (!convert_item(item, out.items[static_cast<std::size_t>(row)])) {
        return note_row(name, row);
      }
      out.valid_items[static_cast<std::size_t>(row)] = 1;
    }
    columns::NumberChunk<Number> chunk;
    chunk.layout = columns::NumberLayout::Items;
    chunk.length = count;
    chunk.validity = out.valid_items.data();
    chunk.values = out.items.data();
    out.chunks.push_back(chunk);
    out.rows = count;
    return true;
  }
  if (kind == Kind::Other) {
    // A bool passes PyLong_Check too, being a subclass of int, so convert_item has the last word
    // on it. For an int64 column the flag is false and a lone number is reported as not a column.
    if (float64_allowed && (PyLong_Check(value) || PyFloat_Check(value))) {
      columns::NumberChunk<Number> chunk;
      chunk.layout = columns::NumberLayout::Scalar;
      if (!convert_item(value, chunk.scalar)) {
        // There is no row to name here, so the note names the parameter instead.
        with_parameter_note(name.parameter);
        return false;
      }
      out.chunks.push_back(chunk);
      // `rows` stays 0, as one number has no length of its own. Check this flag before comparing
      // row counts.
      out.scalar = true;
      return true;
    }
    return raise_not_a_column(name, expected, value);
  }
  if (!take_arrow(value, name, kind == Kind::ArrowArray, out.source)) return false;
  // The structures stay in `out.source` while they are imported, so the schema is still there for
  // the error message and the arrays outlive the chunks made from them.
  auto imported = columns::import_number_column<Number>(out.source.schema.get(),
                                                        out.source.arrays, float64_allowed);
  if (!imported) {
    return raise_import_error(name, expected, out.source.schema.get(), imported.error());
  }
  out.chunks = std::move(imported->chunks);
  out.rows = imported->rows;
  return true;
}

}  // namespace

bool gather(PyObject* value, ArgumentName name, TextArgument& out, unsigned threads) {
  const Kind kind = kind_of(value);
  // Unlike a timestamp, a text column has no single-value form, so even a lone str is refused
  // here.
  if (kind == Kind::Other) return raise_not_a_column(name, text_expected, value);
  if (kind == Kind::Sequence) {
    Py_ssize_t count = 0;
    if (!hold_items(value, out.source, count)) return false;
    out.items.resize(static_cast<std::size_t>(count));
    for (Py_ssize_t row = 0; row < count; ++row) {
      PyObject* item = PyTuple_GetItem(out.source.items.get(), row);
      if (item == Py_None) continue;  // a null data pointer marks the null row
      std::string_view text;
      if (!to_text(item, text)) return note_row(name, row);
      out.items[static_cast<std::size_t>(row)] = text;
      // Null rows add nothing: ["ab", None, "cde"] gives 5 bytes over 3 rows.
      out.bytes += text.size();
    }
    columns::TextColumnChunk chunk;
    chunk.texts.layout = columns::TextLayout::Items;
    chunk.texts.length = count;
    // Points into the vector's own buffer, so `items` must not grow once the chunk exists.
    chunk.texts.positions = out.items.data();
    out.chunks.push_back(chunk);
    out.rows = count;
    return true;
  }
  if (!take_arrow(value, name, kind == Kind::ArrowArray, out.source)) return false;
  auto imported = columns::import_text_column(out.source.schema.get(), out.source.arrays, threads);
  if (!imported) {
    return raise_import_error(name, text_expected, out.source.schema.get(), imported.error());
  }
  out.chunks = std::move(imported->chunks);
  out.rows = imported->rows;
  out.bytes = imported->bytes;
  return true;
}

bool gather(PyObject* value, ArgumentName name, NumberArgument<std::int64_t>& out) {
  // With false, float64 columns and lone numbers are both refused.
  return gather_numbers(value, name, int64_expected, false, out);
}

bool gather(PyObject* value, ArgumentName name, NumberArgument<double>& out) {
  return gather_numbers(value, name, timestamp_expected, true, out);
}

}  // namespace corvalen_binding
