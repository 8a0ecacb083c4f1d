// Which columns give the bytes of a run of rows from two offsets, and those bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "arrow_producer.hpp"
#include "corvalen_columns/row_starts.hpp"

namespace corvalen_columns {
namespace {

using testing::ArrowProducer;
using testing::Rows;

TextColumnChunk chunk_of(ArrowProducer& producer, TextLayout layout, const Rows& rows,
                         std::size_t padding) {
  const ArrowArray& array = producer.text(testing::text_description(layout, rows, padding));
  TextColumnChunk chunk;
  chunk.texts.layout = layout;
  chunk.texts.length = array.length;
  chunk.texts.offset = array.offset;
  chunk.texts.positions = array.buffers[1];
  chunk.texts.data = static_cast<const char*>(array.buffers[2]);
  return chunk;
}

// Rows of 1, 22 and 333 bytes in a sliced utf8 chunk, none in an empty one, then 4,444 and 5 in
// a large_utf8 one: the bytes before each row, and past the last.
TEST(RowStarts, TextBytesBeforeARowCountEveryChunkBeforeIt) {
  ArrowProducer producer;
  auto text = [](std::size_t size) { return std::optional(std::string(size, 't')); };
  const std::vector<TextColumnChunk> chunks = {
      chunk_of(producer, TextLayout::Utf8, {text(1), text(22), text(333)}, 5),
      chunk_of(producer, TextLayout::Utf8, {}, 0),
      chunk_of(producer, TextLayout::LargeUtf8, {text(4444), text(5)}, 2)};
  const std::size_t expected[] = {0, 1, 23, 356, 4800, 4805};
  for (std::int64_t row = 0; row < 6; ++row) {
    EXPECT_EQ(text_bytes_before(chunks, row), expected[row]) << row;
  }
  EXPECT_TRUE(texts_behind_offsets(chunks));
  const InputSizedRows starts(12, {std::span<const TextColumnChunk>(chunks),
                                   std::span<const TextColumnChunk>(chunks)});
  EXPECT_EQ(starts.start_of(0), 0u);
  EXPECT_EQ(starts.start_of(3), 3 * 12 + 2 * 356u);
  EXPECT_EQ(starts.start_of(5), 5 * 12 + 2 * 4805u);
}

// A chunk whose rows may be null, dictionary-encoded or in views, or items of a list, does not.
TEST(RowStarts, OnlyOffsetsWithoutNullsGiveTheBytesOfARun) {
  ArrowProducer producer;
  const Rows rows = {std::string("text")};
  const TextColumnChunk plain = chunk_of(producer, TextLayout::Utf8, rows, 0);
  std::vector<TextColumnChunk> odd(4, plain);
  const std::uint8_t bits = 1;
  odd[0].texts.validity = &bits;
  odd[1].dictionary_encoded = true;
  odd[2].texts.layout = TextLayout::Utf8View;
  odd[3].texts.layout = TextLayout::Items;
  for (const TextColumnChunk& chunk : odd) {
    const std::vector<TextColumnChunk> chunks = {plain, chunk};
    EXPECT_FALSE(texts_behind_offsets(chunks));
  }
  EXPECT_TRUE(texts_behind_offsets(std::vector<TextColumnChunk>{plain, plain}));
}

}  // namespace
}  // namespace corvalen_columns
