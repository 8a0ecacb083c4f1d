// Which columns give the bytes of a run of rows before the rows run, and those bytes.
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

// Only the positions are read to size rows: offsets, or the views that start with the length.
TextColumnChunk chunk_of(ArrowProducer& producer, TextLayout layout, const Rows& rows,
                         std::size_t padding) {
  const ArrowArray& array = producer.text(testing::text_description(layout, rows, padding));
  TextColumnChunk chunk;
  chunk.texts.layout = layout;
  chunk.texts.length = array.length;
  chunk.texts.offset = array.offset;
  chunk.texts.positions = array.buffers[1];
  return chunk;
}

std::optional<std::string> text(std::size_t size) { return std::string(size, 't'); }

// Rows of 1, 22 and 333 bytes in a sliced utf8 chunk, none in an empty one, 4,444 and 5 in a
// sliced large_utf8 one, then 7 and 40 in views (inline, and in a buffer): the bytes of runs
// within a chunk, across chunks, empty, and to the end, from offsets and from views.
TEST(RowStarts, TheBytesOfARunCountItsRowsInEveryChunk) {
  ArrowProducer producer;
  const std::vector<TextColumnChunk> offsets = {
      chunk_of(producer, TextLayout::Utf8, {text(1), text(22), text(333)}, 5),
      chunk_of(producer, TextLayout::Utf8, {}, 0),
      chunk_of(producer, TextLayout::LargeUtf8, {text(4444), text(5)}, 2)};
  std::vector<TextColumnChunk> mixed = offsets;
  mixed.push_back(chunk_of(producer, TextLayout::Utf8View, {text(7), text(40)}, 3));
  struct Run {
    std::int64_t begin;
    std::int64_t end;
    std::size_t bytes;
  };
  for (const Run run : {Run{0, 0, 0}, Run{0, 1, 1}, Run{1, 3, 355}, Run{2, 4, 4777},
                        Run{3, 3, 0}, Run{0, 5, 4805}, Run{4, 7, 52}, Run{5, 6, 7},
                        Run{6, 7, 40}, Run{0, 7, 4852}}) {
    SCOPED_TRACE(::testing::Message() << run.begin << " to " << run.end);
    EXPECT_EQ(text_bytes_in(mixed, run.begin, run.end), run.bytes);
    if (run.end <= 5) {
      EXPECT_EQ(text_bytes_in(offsets, run.begin, run.end), run.bytes);
    }
  }
  const InputSizedRows from_offsets(12, {std::span<const TextColumnChunk>(offsets),
                                         std::span<const TextColumnChunk>(offsets)});
  EXPECT_TRUE(from_offsets.behind_offsets());
  EXPECT_EQ(from_offsets.bytes_in(0, 0), 0u);
  EXPECT_EQ(from_offsets.bytes_in(0, 3), 3 * 12 + 2 * 356u);
  EXPECT_EQ(from_offsets.bytes_in(3, 5), 2 * 12 + 2 * 4449u);
  const InputSizedRows from_views(1, {std::span<const TextColumnChunk>(mixed)});
  EXPECT_FALSE(from_views.behind_offsets());
  EXPECT_EQ(from_views.bytes_in(4, 7), 3 + 52u);
}

// A chunk whose rows may be null, or are dictionary-encoded or items of a list, gives no bytes
// before its rows run; one in views gives them, though not from offsets.
TEST(RowStarts, OnlyArrowTextsWithoutNullsAreSizedInPlace) {
  ArrowProducer producer;
  const TextColumnChunk plain = chunk_of(producer, TextLayout::Utf8, {text(4)}, 0);
  std::vector<TextColumnChunk> odd(3, plain);
  const std::uint8_t bits = 1;
  odd[0].texts.validity = &bits;
  odd[1].dictionary_encoded = true;
  odd[2].texts.layout = TextLayout::Items;
  for (const TextColumnChunk& chunk : odd) {
    const std::vector<TextColumnChunk> chunks = {plain, chunk};
    EXPECT_FALSE(texts_sized_in_place(chunks));
    EXPECT_FALSE(texts_behind_offsets(chunks));
  }
  const std::vector<TextColumnChunk> views = {
      plain, chunk_of(producer, TextLayout::Utf8View, {text(4)}, 0)};
  EXPECT_TRUE(texts_sized_in_place(views));
  EXPECT_FALSE(texts_behind_offsets(views));
  const std::vector<TextColumnChunk> large = {
      plain, chunk_of(producer, TextLayout::LargeUtf8, {text(4)}, 0)};
  EXPECT_TRUE(texts_sized_in_place(large) && texts_behind_offsets(large));
}

}  // namespace
}  // namespace corvalen_columns
