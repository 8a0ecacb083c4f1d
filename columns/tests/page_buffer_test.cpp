// Mappings that released buffers leave behind, handed to the next buffers.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen_columns/page_buffer.hpp"

namespace corvalen_columns {
namespace {

std::size_t virtual_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Whether `address` lies in a mapping of the process.
bool is_mapped(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  char dash = 0;
  std::string rest;
  while (maps >> std::hex >> start >> dash >> end && std::getline(maps, rest)) {
    if (start <= at && at < end) return true;
  }
  return false;
}

// The bytes marked lazily freed in the mapping that holds `address`.
std::size_t lazily_freed_bytes(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  std::string line;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &start, &end) == 2 &&
        line.find(' ') > line.find('-')) {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("LazyFree:", 0) == 0) {
      return std::stoul(line.substr(9)) << 10;
    }
  }
  return 0;
}

// Whether this system shows pages freed lazily in smaps: qemu-user takes MADV_FREE as a hint
// that it may ignore, and shows none.
bool lazily_freed_pages_are_seen() {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  static_cast<char*>(probe)[0] = 'p';
  bool seen = false;
#ifdef MADV_FREE
  seen = madvise(probe, page, MADV_FREE) == 0 && lazily_freed_bytes(probe) > 0;
#endif
  munmap(probe, page);
  return seen;
}

// Holders of every mapping that earlier tests left kept, so that the test's own are fresh.
std::vector<PageBuffer> hold_kept_mappings() {
  std::vector<PageBuffer> holders(kept_mappings_most);
  for (PageBuffer& holder : holders) holder.reserve(std::size_t{1} << 20);
  return holders;
}

// The pages of a buffer of `size` bytes, released: kept or unmapped as the limits decide.
const char* released_pages(std::size_t size) {
  PageBuffer released;
  released.reserve(size);
  return released.data();
}

// That a mapping released earlier is still there and goes to the next buffer of its size.
void expect_kept_for(const char* pages, std::size_t size) {
  EXPECT_TRUE(is_mapped(pages));
  PageBuffer again;
  again.reserve(size);
  EXPECT_EQ(again.data(), pages);
}

// A result asks for its offsets before its text. Were the largest kept mapping handed out first,
// the offsets would take the mapping that the text needs, and the text would fault in fresh pages
// on every call.
TEST(PageBuffer, KeptMappingsGoToTheSmallestThatFits) {
  const std::vector<PageBuffer> holders = hold_kept_mappings();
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


// Buffers growing from blocks through every size into mappings, many times over: each one left
// behind is given back, so the process's address space stays where it was.
TEST(PageBuffer, GrowingAgainAndAgainLeavesNothingBehind) {
  const std::vector<PageBuffer> holders = hold_kept_mappings();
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

// Past the bytes of mappings kept as they are, mappings are kept too, freed lazily: a query whose
// many results are released together reuses their pages in the next one. With each part of
// Polars' streaming engine a result of its own, a query over 10 million names kept the 16
// mappings within that bound of its 300 and more, and faulted in the rest again.
TEST(PageBuffer, MappingsPastTheResidentBoundAreKeptFreedLazily) {
  const std::vector<PageBuffer> holders = hold_kept_mappings();
  constexpr std::size_t past = std::size_t{8} << 20;
  const char* past_pages = nullptr;
  {
    // Released last, the written one finds the bound taken by the other two.
    PageBuffer written;
    PageBuffer first;
    PageBuffer second;
    first.reserve(kept_resident_limit / 2);
    second.reserve(kept_resident_limit / 2);
    written.reserve(past);
    std::memset(written.data(), 'p', past);
    past_pages = written.data();
  }
  if (lazily_freed_pages_are_seen()) {
    EXPECT_GT(lazily_freed_bytes(past_pages), past / 2);
  }
  expect_kept_for(past_pages, past);
}

// A large mapping released while smaller ones fill the whole limit takes the places of as many of
// them as it needs: its pages cost the most to fault in again. Refused, a 10-million-row result
// after a streaming query faulted in its text again on every call.
TEST(PageBuffer, ALargeMappingDisplacesAsManySmallerOnesAsTheLimitNeeds) {
  const std::vector<PageBuffer> holders = hold_kept_mappings();
  constexpr std::size_t small = std::size_t{64} << 20;
  {
    std::vector<PageBuffer> smaller(kept_mappings_limit / small);
    for (PageBuffer& buffer : smaller) buffer.reserve(small);
  }
  constexpr std::size_t large = kept_mappings_limit / 2;
  expect_kept_for(released_pages(large), large);
}

// A kept mapping far larger than a buffer needs gives up its tail when taken: kept again whole, it
// would count against the whole limit for bytes that nothing uses.
TEST(PageBuffer, AKeptMappingTwiceAsLargeAsNeededGivesUpItsTail) {
  const std::vector<PageBuffer> holders = hold_kept_mappings();
  constexpr std::size_t large = std::size_t{64} << 20;
  constexpr std::size_t needed = std::size_t{8} << 20;
  const char* const large_pages = released_pages(large);
  PageBuffer taken;
  taken.reserve(needed);
  EXPECT_EQ(taken.data(), large_pages);
  EXPECT_GE(taken.capacity(), needed);
  EXPECT_LE(taken.capacity(), needed + (std::size_t{2} << 20));
  EXPECT_FALSE(is_mapped(large_pages + large / 2));
}

// Callers that run at once release their results together, and each result has several
// mappings. All of them are kept, so that the next calls fault in no fresh pages: with room for
// fewer, two callers of 5 million rows each took turns faulting in a text of 540 MB.
TEST(PageBuffer, TheMappingsOfResultsReleasedTogetherAreAllKept) {
  const std::vector<PageBuffer> holders = hold_kept_mappings();
  constexpr std::size_t callers = 4;
  // A text, offsets and a validity bitmap, each caller's a little larger than the one before.
  std::vector<std::size_t> sizes;
  for (std::size_t caller = 0; caller < callers; ++caller) {
    const std::size_t more = caller * (std::size_t{64} << 10);
    sizes.insert(sizes.end(), {(std::size_t{24} << 20) + more, (std::size_t{2} << 20) + more,
                               (std::size_t{1} << 20) + more});
  }
  std::vector<const char*> released;
  {
    std::vector<PageBuffer> results(sizes.size());
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      results[k].reserve(sizes[k]);
      results[k].data()[0] = 'x';
      released.push_back(results[k].data());
    }
  }
  std::vector<PageBuffer> again(sizes.size());
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    again[k].reserve(sizes[k]);
    EXPECT_NE(std::find(released.begin(), released.end(), again[k].data()), released.end())
        << "buffer " << k << " of " << sizes[k] << " bytes got fresh pages";
  }
}

// A mapping that cannot grow where it is moves to an address at the same offset within a huge
// page (2 MiB), keeping its bytes: the kernel moves huge pages whole only to such an address, and
// splits them into small ones for good elsewhere, so that every later result in that mapping
// ran on small pages. Mappings of sizes other than whole huge pages start at other offsets; a
// page mapped right after each one keeps it from growing in place.
TEST(PageBuffer, AMappingMovedToGrowKeepsItsOffsetWithinAHugePage) {
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::vector<PageBuffer> holders = hold_kept_mappings();
  std::vector<PageBuffer> buffers(3);
  bool moved_off_a_boundary = false;
  for (std::size_t k = 0; k < buffers.size(); ++k) {
    const std::size_t pages = 3 + 97 * k;
    const std::size_t size = (std::size_t{40} << 20) + pages * page;
    PageBuffer& buffer = buffers[k];
    buffer.reserve(size);
    for (std::size_t at = 0; at < size; at += page) buffer.data()[at] = static_cast<char>(at / page);
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(buffer.data()) % huge_page;
    char* const end = buffer.data() + buffer.capacity();
    void* const after = mmap(end, page, PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    const bool guarded = after == end;
    if (!guarded) {
      // Refused as taken, the address keeps the mapping from growing as well. Given elsewhere (a
      // system that takes the address as a hint), the page forces no move.
      const bool taken = after == MAP_FAILED && errno == EEXIST;
      if (after != MAP_FAILED) munmap(after, page);
      if (!taken) continue;
    }
    const char* const before = buffer.data();
    buffer.reserve(2 * size);
    ASSERT_NE(buffer.data(), before) << pages;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % huge_page, offset) << pages;
    for (std::size_t at = 0; at < size; at += page) {
      ASSERT_EQ(buffer.data()[at], static_cast<char>(at / page)) << pages << " " << at;
    }
    buffer.data()[2 * size - 1] = 'z';
    if (guarded) munmap(after, page);
    moved_off_a_boundary |= offset != 0;
  }
  if (!moved_off_a_boundary) {
    GTEST_SKIP() << "no mapping off a huge page's boundary could be kept from growing in place";
  }
}

// Each move reserves a huge page's more address space than it needs, to find the address; what
// it does not use is given back, however often a mapping moves.
TEST(PageBuffer, AMappingMovedAgainAndAgainLeavesNoRoomBehind) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<PageBuffer> holders(kept_mappings_most);
  for (PageBuffer& holder : holders) holder.reserve(std::size_t{1} << 20);
  const std::size_t before = virtual_bytes();
  PageBuffer buffer;
  buffer.reserve((std::size_t{8} << 20) + 5 * page);
  for (int move = 0; move < 60; ++move) {
    void* const after = mmap(buffer.data() + buffer.capacity(), page, PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    buffer.reserve(buffer.capacity() + (std::size_t{1} << 20) + page);
    if (after != MAP_FAILED) munmap(after, page);
  }
  EXPECT_LT(virtual_bytes(), before + buffer.capacity() + (std::size_t{16} << 20));
}

// The distance, in the low 12 bits of the address, from `source` to `data`.
std::size_t apart(const char* data, const char* source) {
  return (reinterpret_cast<std::uintptr_t>(data) - reinterpret_cast<std::uintptr_t>(source)) %
         4096;
}

// A buffer placed apart from its source starts 2 KiB from it in the page, to 64 bytes, whether
// it is a block or a mapping; it holds what was asked, and the bytes written stay when it grows
// afterwards, into a larger block, from a block into a mapping, or by remapping. A block that
// would need a larger one for its place is not placed: it takes the block its bytes alone take.
TEST(PageBuffer, APlacedBufferStartsHalfAPageFromItsSourceAndKeepsItsBytesAsItGrows) {
  struct Case {
    std::string_view name;
    std::size_t asked;
    std::size_t grown;
    bool placed;
  };
  const Case cases[] = {
      {"a block, then a larger block", 40'000, 200'000, true},
      {"a block, then a mapping", 100'000, std::size_t{3} << 20, true},
      {"a mapping, then a larger one", std::size_t{2} << 20, std::size_t{9} << 20, true},
      {"a block at the top of its size", (64 << 10) - 100, 200'000, false},
      {"the largest block", PageBuffer::small_limit, std::size_t{3} << 20, false},
  };
  std::vector<char> sources(4096 + 64);
  for (const Case& c : cases) {
    for (std::size_t shift : {0, 1, 63, 2048, 4000, 4095}) {
      SCOPED_TRACE(testing::Message() << c.name << ", source at +" << shift);
      const char* const source = sources.data() + shift;
      PageBuffer buffer;
      buffer.reserve_apart_from(c.asked, source);
      ASSERT_GE(buffer.capacity(), c.asked);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 64, 0u);
      if (c.placed) {
        const std::size_t distance = apart(buffer.data(), source);
        EXPECT_LE(distance, 2048u);
        EXPECT_GT(distance, 2048u - 64);
      } else {
        EXPECT_EQ(buffer.capacity(), std::bit_ceil(c.asked));
      }
      for (std::size_t at = 0; at < c.asked; ++at) buffer.data()[at] = static_cast<char>(at % 251);
      buffer.reserve(c.grown);
      ASSERT_GE(buffer.capacity(), c.grown);
      buffer.data()[c.grown - 1] = 'z';
      for (std::size_t at = 0; at < c.asked; ++at) {
        ASSERT_EQ(buffer.data()[at], static_cast<char>(at % 251)) << at;
      }
    }
  }
}

// A placed buffer gives back its whole block or mapping, each handed on from its start; placing,
// growing and releasing again and again leaves the address space where it was.
TEST(PageBuffer, APlacedBufferGivesBackAllItTook) {
  constexpr std::size_t size = std::size_t{6} << 20;
  const char source[1] = {};
  const char* start = nullptr;
  {
    PageBuffer placed;
    placed.reserve_apart_from(size, source);
    const auto placed_at = reinterpret_cast<std::uintptr_t>(placed.data());
    start = reinterpret_cast<const char*>(placed_at / 4096 * 4096);
  }
  PageBuffer next;
  next.reserve(size);
  EXPECT_EQ(next.data(), start);
  // A block is given back whole too: the next buffer of its size writes every byte of it, which
  // the address sanitizer holds to the block that the heap gave.
  for (int round = 0; round < 2; ++round) {
    PageBuffer block;
    if (round == 0) {
      block.reserve_apart_from(40'000, source);
    } else {
      block.reserve(64 << 10);
    }
    std::memset(block.data(), 'b', block.capacity());
  }

  // Mappings that earlier tests left kept would be taken and given back grown.
  const std::vector<PageBuffer> holders = hold_kept_mappings();
  const std::size_t before = virtual_bytes();
  for (int round = 0; round < 2000; ++round) {
    PageBuffer buffer;
    buffer.reserve_apart_from(100'000, source + round % 2);
    for (std::size_t grown = 128 << 10; grown <= (std::size_t{3} << 20); grown *= 2) {
      buffer.reserve(grown);
      buffer.data()[grown - 1] = 'z';
    }
  }
  EXPECT_LT(virtual_bytes(), before + (std::size_t{64} << 20));
}

}  // namespace
}  // namespace corvalen_columns
