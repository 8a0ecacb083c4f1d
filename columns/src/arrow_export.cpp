// Exports of TextArrays: large_utf8 over the result's own buffers, utf8 and utf8_view converted
// on request, their release callbacks and the stream callbacks.
#include "corvalen_columns/arrow_export.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "corvalen_columns/arrow_import.hpp"
#include "corvalen_columns/page_buffer.hpp"
#include "corvalen_columns/work_pool.hpp"

namespace corvalen_columns {
namespace {

void release_schema(ArrowSchema* schema) noexcept { schema->release = nullptr; }

// Each export owns its buffer list, so a consumer that rewrites one export's list cannot touch
// another's; the text itself is shared through the reference. A converted export also owns its
// offsets or views, freed with it on whichever thread releases it.
struct ArrayExport {
  explicit ArrayExport(TextArray* shared) noexcept : array(shared) { array->retain(); }
  ArrayExport(const ArrayExport&) = delete;
  ArrayExport& operator=(const ArrayExport&) = delete;
  ~ArrayExport() { array->release(); }

  TextArray* array;
  const void* buffers[3] = {};
  PageBuffer converted;
  // utf8_view only: its buffer list, which grows with the variadic buffers, and their sizes.
  std::vector<const void*> view_buffers;
  std::vector<std::int64_t> view_sizes;
};

void release_array(ArrowArray* out) noexcept {
  delete static_cast<ArrayExport*>(out->private_data);
  out->release = nullptr;
}

void hand_out(std::unique_ptr<ArrayExport> owned, ArrowArray* out, std::int64_t length,
              std::int64_t null_count, std::int64_t offset) noexcept {
  *out = ArrowArray{};
  out->length = length;
  out->null_count = null_count;
  out->offset = offset;
  if (owned->view_buffers.empty()) {
    out->n_buffers = 3;
    out->buffers = owned->buffers;
  } else {
    out->n_buffers = static_cast<std::int64_t>(owned->view_buffers.size());
    out->buffers = owned->view_buffers.data();
  }
  out->release = &release_array;
  out->private_data = owned.release();
}

std::int64_t text_size(const TextArray& array) noexcept {
  return array.offset_values()[array.length()];
}

const void* validity_of(const TextArray& array) noexcept {
  return array.null_count() == 0 ? nullptr : array.validity_bits();
}

constexpr std::int32_t view_inline = 12;

// Conversions of many rows are written in pieces of this many rows at once, on the pool.
constexpr std::int64_t export_piece_rows = 65536;

// Row `row`'s view: its length, then up to 12 bytes inline padded with zeros, or its first 4
// bytes, the index of its variadic buffer and its offset in that buffer, which starts at `start`
// of the text.
inline void write_view(char* view, const std::int64_t* offsets, const char* text, std::int64_t row,
                       std::int32_t index, std::int64_t start) noexcept {
  const std::int64_t begin = offsets[row];
  const auto length = static_cast<std::int32_t>(offsets[row + 1] - begin);
  std::memcpy(view, &length, 4);
  if (length <= view_inline) {
    std::memset(view + 4, 0, 12);
    if (length > 0) std::memcpy(view + 4, text + begin, static_cast<std::size_t>(length));
    return;
  }
  const auto at = static_cast<std::int32_t>(begin - start);
  std::memcpy(view + 4, text + begin, 4);
  std::memcpy(view + 8, &index, 4);
  std::memcpy(view + 12, &at, 4);
}

void share_large_utf8(TextArray* array, ArrowArray* out) {
  auto owned = std::make_unique<ArrayExport>(array);
  owned->buffers[0] = validity_of(*array);
  owned->buffers[1] = array->offset_values();
  owned->buffers[2] = array->data();
  hand_out(std::move(owned), out, array->length(), array->null_count(), 0);
}

// Rows [first, end) as utf8: int32 offsets counted from the first row's text, which is where the
// data buffer starts. The validity bitmap is shared from the byte that holds the first row, so the
// array's offset is the first row's place in that byte, and the offsets buffer starts with as
// many zeros, never read for a row.
void convert_utf8(TextArray* array, std::int64_t first, std::int64_t end, ArrowArray* out) {
  auto owned = std::make_unique<ArrayExport>(array);
  const std::int64_t shift = first & 7;
  const std::int64_t rows = end - first;
  const auto count = static_cast<std::size_t>(shift + rows + 1);
  owned->converted.reserve(count * sizeof(std::int32_t));
  auto* offsets = reinterpret_cast<std::int32_t*>(owned->converted.data());
  const std::int64_t* source = array->offset_values() + first;
  const std::int64_t base = source[0];
  std::fill_n(offsets, shift, 0);
  for_row_pieces(rows + 1, export_piece_rows, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t row = begin; row < end; ++row) {
      offsets[shift + row] = static_cast<std::int32_t>(source[row] - base);
    }
  });
  std::int64_t null_count = 0;
  if (array->null_count() != 0) {
    if (rows == array->length()) {
      null_count = array->null_count();
    } else {
      for (std::int64_t row = first; row < end; ++row) null_count += !array->valid(row);
    }
  }
  owned->buffers[0] = null_count == 0 ? nullptr : array->validity_bits() + (first >> 3);
  owned->buffers[1] = offsets;
  owned->buffers[2] = array->data() + base;
  hand_out(std::move(owned), out, rows, null_count, shift);
}

// Every row as a 16-byte view: its length, then up to 12 bytes inline padded with zeros, or its
// first 4 bytes, a variadic buffer's index and the offset in it. The variadic buffers are windows
// on the shared text, each spanning at most `limit` bytes, a new one begun at the first long row
// that would end past the current one's limit. Every long row must be within `limit`.
void convert_utf8_view(TextArray* array, std::int64_t limit, ArrowArray* out) {
  auto owned = std::make_unique<ArrayExport>(array);
  const std::int64_t rows = array->length();
  owned->converted.reserve(static_cast<std::size_t>(std::max<std::int64_t>(rows, 1)) * 16);
  char* views = owned->converted.data();
  const std::int64_t* offsets = array->offset_values();
  const char* text = array->data();
  std::vector<std::int64_t> starts;
  // The one variadic buffer, from the first long row on, when it spans no more than `limit`:
  // then every row's view stands on its own and pieces of rows are written at once.
  std::int64_t first_long = 0;
  while (first_long < rows && offsets[first_long + 1] - offsets[first_long] <= view_inline) {
    ++first_long;
  }
  if (first_long == rows || text_size(*array) - offsets[first_long] <= limit) {
    const std::int64_t start = first_long == rows ? 0 : offsets[first_long];
    if (first_long < rows) {
      // The buffer spans up to the end of the last long row.
      std::int64_t last_long = rows - 1;
      while (offsets[last_long + 1] - offsets[last_long] <= view_inline) --last_long;
      starts.push_back(start);
      owned->view_sizes.push_back(offsets[last_long + 1] - start);
    }
    for_row_pieces(rows, export_piece_rows, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t row = begin; row < end; ++row) write_view(views + row * 16, offsets, text, row, 0, start);
    });
  } else {
    std::int64_t start = 0;
    for (std::int64_t row = 0; row < rows; ++row) {
      const std::int64_t begin = offsets[row];
      if (offsets[row + 1] - begin > view_inline &&
          (starts.empty() || offsets[row + 1] - start > limit)) {
        start = begin;
        starts.push_back(start);
        owned->view_sizes.push_back(0);
      }
      write_view(views + row * 16, offsets, text, row,
                 static_cast<std::int32_t>(starts.empty() ? 0 : starts.size() - 1), start);
      if (offsets[row + 1] - begin > view_inline) owned->view_sizes.back() = offsets[row + 1] - start;
    }
  }
  // Arrow wants a real address for the sizes even when there are no variadic buffers.
  if (owned->view_sizes.empty()) owned->view_sizes.reserve(1);
  owned->view_buffers.reserve(starts.size() + 3);
  owned->view_buffers.push_back(validity_of(*array));
  owned->view_buffers.push_back(views);
  for (const std::int64_t at : starts) owned->view_buffers.push_back(text + at);
  owned->view_buffers.push_back(owned->view_sizes.data());
  const std::int64_t null_count = array->null_count();
  hand_out(std::move(owned), out, rows, null_count, 0);
}

// Whether no row of `array` is longer than `limit` bytes.
bool rows_within(const TextArray& array, std::int64_t limit) noexcept {
  if (text_size(array) <= limit) return true;
  const std::int64_t* offsets = array.offset_values();
  for (std::int64_t row = 0; row < array.length(); ++row) {
    if (offsets[row + 1] - offsets[row] > limit) return false;
  }
  return true;
}

// The type given for a request: the request itself where every row can be written in it.
TextType met_or_declined(const TextArray& array, TextType requested, ExportLimits limits) noexcept {
  switch (requested) {
    case TextType::utf8:
      return rows_within(array, limits.utf8_text) ? TextType::utf8 : TextType::large_utf8;
    case TextType::utf8_view:
      return rows_within(array, std::max<std::int64_t>(limits.view_buffer, view_inline))
                 ? TextType::utf8_view
                 : TextType::large_utf8;
    case TextType::large_utf8:
      break;
  }
  return TextType::large_utf8;
}

// Where each utf8 chunk of a stream ends: each holds as many rows as fit in `limit` bytes of
// text. Every row must fit on its own. An empty array still gives one (empty) chunk.
std::vector<std::int64_t> utf8_chunk_ends(const TextArray& array, std::int64_t limit) {
  const std::int64_t* offsets = array.offset_values();
  const std::int64_t rows = array.length();
  std::vector<std::int64_t> ends;
  std::int64_t first = 0;
  do {
    // The first offset past the limit ends the chunk just before the row it closes.
    const std::int64_t* past = std::upper_bound(offsets + first + 1, offsets + rows + 1,
                                                offsets[first] + limit);
    first = std::max<std::int64_t>(past - offsets - 1, first + (rows > 0 ? 1 : 0));
    ends.push_back(first);
  } while (first < rows);
  return ends;
}

struct StreamExport {
  explicit StreamExport(TextArray* shared) noexcept : array(shared) { array->retain(); }
  StreamExport(const StreamExport&) = delete;
  StreamExport& operator=(const StreamExport&) = delete;
  ~StreamExport() { array->release(); }

  TextArray* array;
  TextType type = TextType::large_utf8;
  ExportLimits limits;
  std::vector<std::int64_t> chunk_ends;  // utf8 only; every other type is one chunk
  std::size_t next = 0;
};

int stream_schema(ArrowArrayStream* stream, ArrowSchema* out) noexcept {
  export_schema(out, static_cast<StreamExport*>(stream->private_data)->type);
  return 0;
}

int stream_next(ArrowArrayStream* stream, ArrowArray* out) noexcept {
  auto* state = static_cast<StreamExport*>(stream->private_data);
  const std::size_t chunks = state->type == TextType::utf8 ? state->chunk_ends.size() : 1;
  if (state->next == chunks) {
    out->release = nullptr;  // the end of the stream
    return 0;
  }
  try {
    switch (state->type) {
      case TextType::large_utf8:
        share_large_utf8(state->array, out);
        break;
      case TextType::utf8:
        convert_utf8(state->array, state->next == 0 ? 0 : state->chunk_ends[state->next - 1],
                     state->chunk_ends[state->next], out);
        break;
      case TextType::utf8_view:
        convert_utf8_view(state->array, state->limits.view_buffer, out);
        break;
    }
  } catch (...) {
    return ENOMEM;
  }
  ++state->next;
  return 0;
}

const char* stream_last_error(ArrowArrayStream* /*stream*/) noexcept {
  return "out of memory while exporting the array";
}

void release_stream(ArrowArrayStream* stream) noexcept {
  delete static_cast<StreamExport*>(stream->private_data);
  stream->release = nullptr;
}

}  // namespace

TextType requested_text_type(const ArrowSchema& requested) noexcept {
  // The request is read the way a consumed column's type is. A dictionary is never offered,
  // whatever the format beside it says.
  if (requested.dictionary != nullptr) return TextType::large_utf8;
  const auto type = text_type_of(requested);
  if (!type) return TextType::large_utf8;
  switch (type->layout) {
    case TextLayout::Utf8: return TextType::utf8;
    case TextLayout::Utf8View: return TextType::utf8_view;
    case TextLayout::LargeUtf8:
    case TextLayout::Items: break;
  }
  return TextType::large_utf8;
}

void export_schema(ArrowSchema* out, TextType type) noexcept {
  *out = ArrowSchema{};
  switch (type) {
    case TextType::large_utf8:
      out->format = "U";
      break;
    case TextType::utf8:
      out->format = "u";
      break;
    case TextType::utf8_view:
      out->format = "vu";
      break;
  }
  out->name = "";
  out->flags = ARROW_FLAG_NULLABLE;
  out->release = &release_schema;
}

TextType export_array(TextArray* array, ArrowArray* out, TextType requested, ExportLimits limits) {
  // One utf8 array cannot hold more text than its offsets reach; a stream would split it.
  const TextType type = requested == TextType::utf8 && text_size(*array) > limits.utf8_text
                            ? TextType::large_utf8
                            : met_or_declined(*array, requested, limits);
  switch (type) {
    case TextType::large_utf8:
      share_large_utf8(array, out);
      break;
    case TextType::utf8:
      convert_utf8(array, 0, array->length(), out);
      break;
    case TextType::utf8_view:
      convert_utf8_view(array, std::max<std::int64_t>(limits.view_buffer, view_inline), out);
      break;
  }
  return type;
}

void export_stream(TextArray* array, ArrowArrayStream* out, TextType requested,
                   ExportLimits limits) {
  auto state = std::make_unique<StreamExport>(array);
  state->type = met_or_declined(*array, requested, limits);
  state->limits = limits;
  state->limits.view_buffer = std::max<std::int64_t>(limits.view_buffer, view_inline);
  if (state->type == TextType::utf8) state->chunk_ends = utf8_chunk_ends(*array, limits.utf8_text);
  *out = ArrowArrayStream{};
  out->get_schema = &stream_schema;
  out->get_next = &stream_next;
  out->get_last_error = &stream_last_error;
  out->release = &release_stream;
  out->private_data = state.release();
}

}  // namespace corvalen_columns
