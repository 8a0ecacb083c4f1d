// Exports of a result: the large_utf8 schema, arrays sharing one set of buffers, a stream of one
// chunk, conversions to utf8 and utf8_view on request, and releases in any order, on any thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvalen_columns/arrow_export.hpp"

namespace corvalen_columns {
namespace {

// The two texts have 3 and 5 bytes and the null adds none, so the offsets run 0, 3, 3, 8, numbers
// the tests below rely on. The caller holds the returned reference and gives it up with release().
TextArray* sample() {
  TextArrayBuilder out(3, 0);
  out.append("one");
  out.append_null();
  out.append("three");
  return out.finish();
}

TEST(Export, SchemaIsNullableLargeUtf8) {
  ArrowSchema schema;
  export_schema(&schema);
  EXPECT_EQ(std::string_view(schema.format), "U");
  EXPECT_EQ(schema.flags, ARROW_FLAG_NULLABLE);
  EXPECT_EQ(schema.n_children, 0);
  // In the C data interface a null release pointer marks a struct as released, so the callback has
  // to clear that field itself.
  schema.release(&schema);
  EXPECT_EQ(schema.release, nullptr);
}

TEST(Export, ArraysShareBuffersAndOutliveTheResultOnOtherThreads) {
  TextArray* array = sample();
  std::vector<ArrowArray> exports(4);
  for (ArrowArray& out : exports) export_array(array, &out);
  array->release();  // the exports alone keep the bytes now

  for (const ArrowArray& out : exports) {
    EXPECT_EQ(out.length, 3);
    EXPECT_EQ(out.null_count, 1);
    EXPECT_EQ(out.n_buffers, 3);
    EXPECT_EQ(out.buffers[2], exports[0].buffers[2]);
    const auto* offsets = static_cast<const std::int64_t*>(out.buffers[1]);
    const auto* data = static_cast<const char*>(out.buffers[2]);
    EXPECT_EQ(std::string_view(data + offsets[2], offsets[3] - offsets[2]), "three");
  }
  // A consumer may move an export to another struct before releasing it.
  ArrowArray moved = exports[0];
  // The copy above took over the duty to release. Clearing the pointer marks the source as
  // released without running the callback; otherwise two structs would give up the same hold on
  // the buffers.
  exports[0].release = nullptr;
  std::vector<std::thread> threads;
  // Starts at 1 because the hold of export 0 now belongs to `moved`. The index is captured by
  // value since the loop goes on changing it; the vector is captured by reference and outlives the
  // threads, which are joined below.
  for (std::size_t i = 1; i < exports.size(); ++i) {
    threads.emplace_back([&, i] { exports[i].release(&exports[i]); });
  }
  for (std::thread& thread : threads) thread.join();
  moved.release(&moved);
  EXPECT_EQ(moved.release, nullptr);
}

TEST(Export, StreamGivesOneChunkThenItsEnd) {
  TextArray* array = sample();
  ArrowArrayStream stream;
  export_stream(array, &stream);
  array->release();

  ArrowSchema schema;
  ASSERT_EQ(stream.get_schema(&stream, &schema), 0);
  EXPECT_EQ(std::string_view(schema.format), "U");
  schema.release(&schema);

  ArrowArray chunk;
  ASSERT_EQ(stream.get_next(&stream, &chunk), 0);
  ASSERT_NE(chunk.release, nullptr);
  EXPECT_EQ(chunk.length, 3);
  // A stream ends with a return of 0 and a released array, not with an error code. `end` is left
  // uninitialised, so get_next must write its release field for the check to hold.
  ArrowArray end;
  ASSERT_EQ(stream.get_next(&stream, &end), 0);
  EXPECT_EQ(end.release, nullptr);
  // The chunk outlives the stream, as the stream interface allows.
  stream.release(&stream);
  EXPECT_EQ(stream.release, nullptr);
  // The last row ends at 3 + 0 + 5 = 8. This is read after both the result and the stream were
  // released, so the chunk must keep the buffers by itself.
  EXPECT_EQ(static_cast<const std::int64_t*>(chunk.buffers[1])[3], 8);
  chunk.release(&chunk);
}

TEST(Export, AnEmptyResultStillHasItsOffsetAndData) {
  TextArrayBuilder out(0, 0);
  TextArray* array = out.finish();
  ArrowArray exported;
  export_array(array, &exported);
  array->release();
  EXPECT_EQ(exported.length, 0);
  EXPECT_EQ(exported.buffers[0], nullptr);
  // A large_utf8 array of n rows has n + 1 offsets, so zero rows still leave one to read. The
  // check is an ASSERT because the pointer is dereferenced below.
  ASSERT_NE(exported.buffers[1], nullptr);
  EXPECT_NE(exported.buffers[2], nullptr);
  EXPECT_EQ(static_cast<const std::int64_t*>(exported.buffers[1])[0], 0);
  exported.release(&exported);
}

// -- conversions on request --

using Rows = std::vector<std::optional<std::string>>;

TextArray* built(const Rows& rows) {
  TextArrayBuilder out(static_cast<std::int64_t>(rows.size()), 0);
  for (const auto& row : rows) {
    if (row) {
      out.append(*row);
    } else {
      out.append_null();
    }
  }
  return out.finish();
}

// Rows of every length from 0 to 44 bytes, inline and not, with nulls past the first byte of the
// bitmap, so that a chunk may start inside a byte of it.
Rows mixed_rows() {
  Rows rows;
  for (int i = 0; i < 40; ++i) {
    // Nulls fall on rows 3, 10, 17, 24, 31 and 38, so each of the five bitmap bytes has at least
    // one.
    if (i % 7 == 3) {
      rows.emplace_back();
      continue;
    }
    std::string text;
    for (int k = 0; k < (i * 13) % 45; ++k) text += static_cast<char>('a' + (i + k) % 26);
    rows.emplace_back(text);
  }
  return rows;
}

// The smallest limit under which no single row is too long; the tests use it and one less to stand
// on both sides of that edge. For mixed_rows() it is 37, from row 34: 34 * 13 = 442, and 442
// modulo 45 is 37.
std::size_t longest(const Rows& rows) {
  std::size_t most = 0;
  for (const auto& row : rows) most = std::max(most, row ? row->size() : 0);
  return most;
}

std::int64_t text_bytes(const Rows& rows) {
  std::int64_t total = 0;
  for (const auto& row : rows) total += row ? static_cast<std::int64_t>(row->size()) : 0;
  return total;
}

template <class Int>
Int read(const void* buffer, std::int64_t index) {
  // memcpy reads from an address of any alignment. The index counts in units of Int, so
  // read<std::int32_t>(view, 2) takes bytes 8 to 11.
  Int value;
  std::memcpy(&value, static_cast<const char*>(buffer) + index * sizeof(Int), sizeof(Int));
  return value;
}

// The rows of an exported array of `format`, read the way a consumer reads them, with every
// invariant a consumer may check asserted on the way: offsets from zero and never decreasing,
// null counts, views inside their buffers, inline bytes padded with zeros, prefixes. With a
// `view_limit`, each variadic buffer holds every row that fits within it: a new one begins only
// at a row that would end past the limit in the one before, not at a row ending exactly there.
Rows read_rows(const ArrowArray& array, std::string_view format, std::int64_t view_limit = 0) {
  Rows rows;
  // Consumers read the offsets' or the views' buffer without asking for a row: an array of no
  // rows has one too.
  EXPECT_NE(array.buffers[1], nullptr);
  // Where the first long row of each variadic buffer ends in it.
  const auto variadic_buffers = std::max<std::int64_t>(array.n_buffers - 3, 0);
  std::vector<std::int64_t> first_end(static_cast<std::size_t>(variadic_buffers), -1);
  const auto* validity = static_cast<const std::uint8_t*>(array.buffers[0]);
  std::int64_t nulls = 0;
  for (std::int64_t i = 0; i < array.length; ++i) {
    const std::int64_t at = array.offset + i;
    if (validity != nullptr && ((validity[at >> 3] >> (at & 7)) & 1) == 0) {
      rows.emplace_back();
      ++nulls;
      continue;
    }
    if (format == "vu") {
      const char* view = static_cast<const char*>(array.buffers[1]) + at * 16;
      const auto length = read<std::int32_t>(view, 0);
      if (length <= 12) {
        EXPECT_TRUE(std::all_of(view + 4 + length, view + 16, [](char c) { return c == 0; }))
            << "row " << i;
        rows.emplace_back(std::string(view + 4, static_cast<std::size_t>(length)));
        continue;
      }
      const auto index = read<std::int32_t>(view, 2);
      const auto offset = read<std::int32_t>(view, 3);
      const std::int64_t variadic = array.n_buffers - 3;
      EXPECT_TRUE(index >= 0 && index < variadic) << "row " << i;
      const auto size = read<std::int64_t>(array.buffers[array.n_buffers - 1], index);
      EXPECT_LE(offset + length, size) << "row " << i;
      if (view_limit > 0) {
        EXPECT_LE(size, view_limit);
      }
      const char* text = static_cast<const char*>(array.buffers[2 + index]) + offset;
      EXPECT_EQ(std::memcmp(view + 4, text, 4), 0) << "row " << i;
      rows.emplace_back(std::string(text, static_cast<std::size_t>(length)));
      if (index >= 0 && index < variadic && first_end[static_cast<std::size_t>(index)] < 0) {
        first_end[static_cast<std::size_t>(index)] = offset + length;
      }
      continue;
    }
    const bool large = format == "U";
    const auto begin = large ? read<std::int64_t>(array.buffers[1], at)
                             : read<std::int32_t>(array.buffers[1], at);
    const auto end = large ? read<std::int64_t>(array.buffers[1], at + 1)
                           : read<std::int32_t>(array.buffers[1], at + 1);
    EXPECT_LE(begin, end) << "row " << i;
    rows.emplace_back(std::string(static_cast<const char*>(array.buffers[2]) + begin,
                                  static_cast<std::size_t>(end - begin)));
  }
  if (format != "vu") {
    EXPECT_EQ(array.n_buffers, 3);
  }
  // The buffers are windows on one text, so the next one's first long row, counted from where
  // this one starts, ends past the limit.
  for (std::size_t buffer = 0; view_limit > 0 && buffer + 1 < first_end.size(); ++buffer) {
    const auto* start = static_cast<const char*>(array.buffers[2 + buffer]);
    const auto* next = static_cast<const char*>(array.buffers[3 + buffer]);
    EXPECT_GT(next - start + first_end[buffer + 1], view_limit) << "buffer " << buffer;
  }
  EXPECT_EQ(array.null_count, nulls);
  return rows;
}

std::string_view format_of(TextType type) {
  ArrowSchema schema;
  export_schema(&schema, type);
  const std::string_view format(schema.format);
  schema.release(&schema);
  return format;
}

// A format that is not offered, even one like "uu" that starts as a supported one does, gives
// large_utf8 and no error: the request is a preference.
TEST(Export, RequestedSchemasMapToTheTypesOffered) {
  const struct {
    const char* format;
    TextType type;
  } cases[] = {
      {"u", TextType::utf8},       {"vu", TextType::utf8_view}, {"U", TextType::large_utf8},
      {"z", TextType::large_utf8}, {"i", TextType::large_utf8}, {"+s", TextType::large_utf8},
      {"uu", TextType::large_utf8}, {"", TextType::large_utf8},
  };
  for (const auto& c : cases) {
    ArrowSchema requested{};
    requested.format = c.format;
    EXPECT_EQ(requested_text_type(requested), c.type) << c.format;
  }
  // A dictionary-encoded request is declined, whatever its index format says.
  ArrowSchema values{};
  values.format = "u";
  ArrowSchema dictionary{};
  dictionary.format = "u";
  dictionary.dictionary = &values;
  EXPECT_EQ(requested_text_type(dictionary), TextType::large_utf8);
  EXPECT_EQ(format_of(TextType::utf8), "u");
  EXPECT_EQ(format_of(TextType::utf8_view), "vu");
}

struct ArrayCase {
  const char* name;
  TextType requested;
  ExportLimits limits;
  TextType given;
  // -1 stands for two or more, without fixing how many.
  std::int64_t variadic_buffers;  // for utf8_view
};

TEST(Export, ArraysInTheRequestedTypeOrDeclined) {
  const Rows rows = mixed_rows();
  const auto most = static_cast<std::int64_t>(longest(rows));
  const std::int64_t total = text_bytes(rows);
  const ArrayCase cases[] = {
      {"no request", TextType::large_utf8, {}, TextType::large_utf8, 0},
      {"utf8", TextType::utf8, {}, TextType::utf8, 0},
      {"utf8 exactly at its limit", TextType::utf8, {.utf8_text = total}, TextType::utf8, 0},
      {"utf8 past its limit", TextType::utf8, {.utf8_text = total - 1}, TextType::large_utf8, 0},
      {"utf8_view", TextType::utf8_view, {}, TextType::utf8_view, 1},
      {"utf8_view split", TextType::utf8_view, {.view_buffer = most}, TextType::utf8_view, -1},
      // Rows 1 and 2, of 13 and 26 bytes, end the first buffer exactly at its limit.
      {"utf8_view split where a row ends at the limit", TextType::utf8_view, {.view_buffer = 39},
       TextType::utf8_view, -1},
      {"utf8_view row too long", TextType::utf8_view, {.view_buffer = most - 1},
       TextType::large_utf8, 0},
  };
  for (const ArrayCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextArray* array = built(rows);
    ArrowArray out;
    EXPECT_EQ(export_array(array, &out, c.requested, c.limits), c.given);
    array->release();  // the export alone keeps what it reads
    const std::string_view format = format_of(c.given);
    EXPECT_EQ(read_rows(out, format, c.limits.view_buffer), rows);
    if (c.given == TextType::utf8_view) {
      if (c.variadic_buffers >= 0) {
        EXPECT_EQ(out.n_buffers, 3 + c.variadic_buffers);
      } else {
        EXPECT_GT(out.n_buffers, 4);  // several variadic buffers
      }
    }
    out.release(&out);
    EXPECT_EQ(out.release, nullptr);
  }
}

TEST(Export, ViewsOfRowsThatAllFitInlineNeedNoVariadicBuffer) {
  // "twelve bytes" is exactly 12 bytes long, the longest text a view holds inline. The three
  // buffers are then the bitmap, the views and the sizes.
  const Rows rows = {"", std::nullopt, "twelve bytes", "x"};
  TextArray* array = built(rows);
  ArrowArray out;
  ASSERT_EQ(export_array(array, &out, TextType::utf8_view), TextType::utf8_view);
  array->release();
  EXPECT_EQ(out.n_buffers, 3);
  EXPECT_NE(out.buffers[2], nullptr);  // the sizes of no buffer, at a real address
  EXPECT_EQ(read_rows(out, "vu"), rows);
  out.release(&out);
}

struct StreamCase {
  const char* name;
  TextType requested;
  ExportLimits limits;
  TextType given;
  std::size_t chunks;  // 0: more than one
};

// Reads a whole stream, checking each chunk against the limits, and returns its rows.
Rows read_stream(ArrowArrayStream& stream, const StreamCase& c, std::size_t& chunks) {
  ArrowSchema schema;
  EXPECT_EQ(stream.get_schema(&stream, &schema), 0);
  const std::string format(schema.format);
  schema.release(&schema);
  EXPECT_EQ(format, format_of(c.given));
  Rows rows;
  std::vector<ArrowArray> kept;
  for (ArrowArray chunk; stream.get_next(&stream, &chunk) == 0 && chunk.release != nullptr;) {
    const Rows part = read_rows(chunk, format, c.limits.view_buffer);
    if (format == "u") {
      // Each chunk's offsets start at 0: a later chunk's, counted from the start of the whole
      // text, would pass what int32 offsets reach.
      const auto* offsets = static_cast<const std::int32_t*>(chunk.buffers[1]);
      EXPECT_EQ(offsets[chunk.offset], 0);
      EXPECT_LE(offsets[chunk.offset + chunk.length], c.limits.utf8_text);
    }
    rows.insert(rows.end(), part.begin(), part.end());
    kept.push_back(chunk);
  }
  chunks = kept.size();
  // Chunks outlive the stream, and are released on other threads.
  stream.release(&stream);
  std::vector<std::thread> threads;
  for (ArrowArray& chunk : kept) threads.emplace_back([&chunk] { chunk.release(&chunk); });
  for (std::thread& thread : threads) thread.join();
  return rows;
}

TEST(Export, StreamsInTheRequestedTypeOrDeclined) {
  const Rows rows = mixed_rows();
  const auto most = static_cast<std::int64_t>(longest(rows));
  const std::int64_t total = text_bytes(rows);
  const StreamCase cases[] = {
      {"no request", TextType::large_utf8, {}, TextType::large_utf8, 1},
      {"utf8", TextType::utf8, {}, TextType::utf8, 1},
      {"utf8 exactly at its limit", TextType::utf8, {.utf8_text = total}, TextType::utf8, 1},
      // Chunks then start at rows that are not on a byte of the bitmap.
      {"utf8 in chunks", TextType::utf8, {.utf8_text = most}, TextType::utf8, 0},
      {"utf8 in chunks of a few rows", TextType::utf8, {.utf8_text = 3 * most}, TextType::utf8, 0},
      {"utf8 row too long", TextType::utf8, {.utf8_text = most - 1}, TextType::large_utf8, 1},
      {"utf8_view", TextType::utf8_view, {}, TextType::utf8_view, 1},
      {"utf8_view split", TextType::utf8_view, {.view_buffer = most}, TextType::utf8_view, 1},
      {"utf8_view row too long", TextType::utf8_view, {.view_buffer = most - 1},
       TextType::large_utf8, 1},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextArray* array = built(rows);
    ArrowArrayStream stream;
    export_stream(array, &stream, c.requested, c.limits);
    array->release();
    std::size_t chunks = 0;
    EXPECT_EQ(read_stream(stream, c, chunks), rows);
    if (c.chunks == 0) {
      EXPECT_GT(chunks, 2u);
    } else {
      EXPECT_EQ(chunks, c.chunks);
    }
  }
}

TEST(Export, AnEmptyResultConvertsToOneEmptyChunk) {
  for (const TextType type : {TextType::utf8, TextType::utf8_view}) {
    TextArray* array = built({});
    ArrowArrayStream stream;
    // With no text at all, even limits of one byte are not exceeded. The stream must still give a
    // chunk of length zero before its end.
    export_stream(array, &stream, type, {.utf8_text = 1, .view_buffer = 1});
    array->release();
    std::size_t chunks = 0;
    const StreamCase c{"empty", type, {}, type, 1};
    EXPECT_EQ(read_stream(stream, c, chunks), Rows{});
    EXPECT_EQ(chunks, 1u);
  }
}

}  // namespace
}  // namespace corvalen_columns
