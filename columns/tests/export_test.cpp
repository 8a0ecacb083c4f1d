// Exports of a result: the large_utf8 schema, arrays sharing one set of buffers, a stream of one
// chunk, and releases in any order, on any thread.
#include <gtest/gtest.h>

#include <string_view>
#include <thread>
#include <vector>

#include "corvalen_columns/arrow_export.hpp"

namespace corvalen_columns {
namespace {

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
  exports[0].release = nullptr;
  std::vector<std::thread> threads;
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
  ArrowArray end;
  ASSERT_EQ(stream.get_next(&stream, &end), 0);
  EXPECT_EQ(end.release, nullptr);
  // The chunk outlives the stream, as the stream interface allows.
  stream.release(&stream);
  EXPECT_EQ(stream.release, nullptr);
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
  ASSERT_NE(exported.buffers[1], nullptr);
  EXPECT_NE(exported.buffers[2], nullptr);
  EXPECT_EQ(static_cast<const std::int64_t*>(exported.buffers[1])[0], 0);
  exported.release(&exported);
}

}  // namespace
}  // namespace corvalen_columns
