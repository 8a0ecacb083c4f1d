// The release callbacks and stream callbacks of exported TextArrays.
#include "corvalen_columns/arrow_export.hpp"

#include <cerrno>
#include <memory>

namespace corvalen_columns {
namespace {

void release_schema(ArrowSchema* schema) noexcept { schema->release = nullptr; }

// Each export owns its buffer list, so a consumer that rewrites one export's list cannot touch
// another's; the bytes themselves are shared through the reference.
struct ArrayExport {
  TextArray* array;
  const void* buffers[3];
};

void release_array(ArrowArray* out) noexcept {
  auto* owned = static_cast<ArrayExport*>(out->private_data);
  owned->array->release();
  delete owned;
  out->release = nullptr;
}

struct StreamExport {
  TextArray* array;
  bool delivered = false;
};

int stream_schema(ArrowArrayStream* /*stream*/, ArrowSchema* out) noexcept {
  export_schema(out);
  return 0;
}

int stream_next(ArrowArrayStream* stream, ArrowArray* out) noexcept {
  auto* state = static_cast<StreamExport*>(stream->private_data);
  if (state->delivered) {
    out->release = nullptr;  // the end of the stream
    return 0;
  }
  try {
    export_array(state->array, out);
  } catch (...) {
    return ENOMEM;
  }
  state->delivered = true;
  return 0;
}

const char* stream_last_error(ArrowArrayStream* /*stream*/) noexcept {
  return "out of memory while exporting the array";
}

void release_stream(ArrowArrayStream* stream) noexcept {
  auto* state = static_cast<StreamExport*>(stream->private_data);
  state->array->release();
  delete state;
  stream->release = nullptr;
}

}  // namespace

void export_schema(ArrowSchema* out) noexcept {
  *out = ArrowSchema{};
  out->format = "U";
  out->name = "";
  out->flags = ARROW_FLAG_NULLABLE;
  out->release = &release_schema;
}

void export_array(TextArray* array, ArrowArray* out) {
  auto owned = std::make_unique<ArrayExport>();
  owned->array = array;
  owned->buffers[0] = array->null_count() == 0 ? nullptr : array->validity_bits();
  owned->buffers[1] = array->offset_values();
  owned->buffers[2] = array->data();
  array->retain();
  *out = ArrowArray{};
  out->length = array->length();
  out->null_count = array->null_count();
  out->n_buffers = 3;
  out->buffers = owned->buffers;
  out->release = &release_array;
  out->private_data = owned.release();
}

void export_stream(TextArray* array, ArrowArrayStream* out) {
  auto state = std::make_unique<StreamExport>();
  state->array = array;
  array->retain();
  *out = ArrowArrayStream{};
  out->get_schema = &stream_schema;
  out->get_next = &stream_next;
  out->get_last_error = &stream_last_error;
  out->release = &release_stream;
  out->private_data = state.release();
}

}  // namespace corvalen_columns
