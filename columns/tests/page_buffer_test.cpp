// Mappings that released buffers leave behind, handed to the next buffers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string_view>

#include "corvalen_columns/page_buffer.hpp"

namespace corvalen_columns {
namespace {

// A result asks for its offsets before its text. Were the largest kept mapping handed out first,
// the offsets would take the mapping that the text needs, and the text would fault in fresh pages
// on every call.
TEST(PageBuffer, KeptMappingsGoToTheSmallestThatFits) {
  constexpr std::size_t small = std::size_t{2} << 20;
  constexpr std::size_t large = std::size_t{32} << 20;
  const char* small_pages = nullptr;
  const char* large_pages = nullptr;
  {
    PageBuffer large_buffer;
    PageBuffer small_buffer;
    large_buffer.reserve(large);
    small_buffer.reserve(small);
    large_pages = large_buffer.data();
    small_pages = small_buffer.data();
  }
  PageBuffer offsets;
  offsets.reserve(small);
  PageBuffer text;
  text.reserve(large);
  EXPECT_EQ(offsets.data(), small_pages);
  EXPECT_EQ(text.data(), large_pages);
}

// A result whose guess was small grows past 1 MiB as rows come. Growing its own mapping would
// fault in fresh pages; it moves into a kept one instead, taking its bytes along.
TEST(PageBuffer, ASmallBufferGrowingLargeMovesIntoAKeptMapping) {
  constexpr std::size_t size = std::size_t{5} << 20;
  const char* kept_pages = nullptr;
  {
    PageBuffer released;
    released.reserve(size);
    std::memset(released.data(), 'k', size);
    kept_pages = released.data();
  }
  PageBuffer growing;
  growing.reserve(PageBuffer::small_limit);
  // Every byte the block holds comes along, not only its first ones: the largest block, of many
  // pages.
  const std::size_t held = growing.capacity();
  for (std::size_t at = 0; at < held; ++at) growing.data()[at] = static_cast<char>('a' + at % 26);
  growing.reserve(size);
  ASSERT_EQ(growing.data(), kept_pages);
  for (std::size_t at = 0; at < held; ++at) {
    ASSERT_EQ(growing.data()[at], static_cast<char>('a' + at % 26)) << at;
  }
  // Past the bytes it brought, the kept mapping's own: its pages were resident, not fresh zeros.
  EXPECT_EQ(growing.data()[size - 1], 'k');
}

std::size_t virtual_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Buffers growing from blocks through every size into mappings, many times over: each one left
// behind is given back, so the process's address space stays where it was.
TEST(PageBuffer, GrowingAgainAndAgainLeavesNothingBehind) {
  const std::size_t before = virtual_bytes();
  for (int round = 0; round < 2000; ++round) {
    PageBuffer buffer;
    for (std::size_t size = 64; size <= (std::size_t{3} << 20); size *= 2) {
      buffer.reserve(size);
      buffer.data()[size - 1] = 'z';
    }
  }
  EXPECT_LT(virtual_bytes(), before + (std::size_t{64} << 20));
}

// A mapping past the resident limit (a 10-million-row result's text) is kept too, freed lazily,
// and handed to the next buffer of its size, still writable. Two that together pass the whole
// limit are never both kept.
TEST(PageBuffer, MappingsPastTheResidentLimitAreKeptWithinTheWholeLimit) {
  constexpr std::size_t large = kept_resident_limit + (std::size_t{16} << 20);
  const char* kept_pages = nullptr;
  {
    PageBuffer released;
    released.reserve(large);
    released.data()[large - 1] = 'x';
    kept_pages = released.data();
  }
  {
    PageBuffer again;
    again.reserve(large);
    EXPECT_EQ(again.data(), kept_pages);
    again.data()[0] = 'y';
    again.data()[large - 1] = 'y';
    EXPECT_EQ(again.data()[large - 1], 'y');
  }

  constexpr std::size_t huge = kept_mappings_limit / 2 + (std::size_t{64} << 20);
  const std::size_t before = virtual_bytes();
  const char* first = nullptr;
  const char* second = nullptr;
  {
    PageBuffer a;
    PageBuffer b;
    a.reserve(huge);
    b.reserve(huge);
    first = a.data();
    second = b.data();
  }
  EXPECT_LT(virtual_bytes(), before + huge + (std::size_t{64} << 20));
  PageBuffer reused;
  reused.reserve(huge);
  EXPECT_TRUE(reused.data() == first || reused.data() == second);
}

}  // namespace
}  // namespace corvalen_columns
