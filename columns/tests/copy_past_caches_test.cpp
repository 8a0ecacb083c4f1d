// The copies past the caches give the bytes of plain copies, whatever the size and the target's
// alignment, and write nothing outside their targets.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvalen_columns/copy_past_caches.hpp"

namespace corvalen_columns {
namespace {

TEST(CopyPastCaches, GivesTheBytesOfMemcpyAtEverySizeAndAlignment) {
  std::string source(120'000, '\0');
  for (std::size_t at = 0; at < source.size(); ++at) {
    source[at] = static_cast<char>('a' + (at * 7 + at / 251) % 26);
  }
  // Sizes about the short-copy edge, the cache line and the loop's end; targets at every offset
  // within a line; sources off the target's alignment.
  for (const std::size_t size : {0u, 1u, 63u, 64u, 255u, 256u, 257u, 319u, 4096u, 4109u, 110'000u}) {
    for (const std::size_t target_at : {0u, 1u, 17u, 63u}) {
      for (const std::size_t source_at : {0u, 5u}) {
        std::vector<char> target(size + 320, '#');
        // The first byte written sits `target_at` bytes into a cache line.
        const std::size_t skew = (64 - reinterpret_cast<std::uintptr_t>(target.data()) % 64) % 64;
        const std::size_t before = skew + 64 + target_at;
        copy_past_caches(target.data() + before, source.data() + source_at, size);
        const std::string expected = std::string(before, '#') + source.substr(source_at, size) +
                                     std::string(target.size() - before - size, '#');
        ASSERT_EQ(std::string(target.begin(), target.end()), expected)
            << size << " bytes to " << target_at << " from " << source_at;
      }
    }
  }
}

// Offsets moved on by a shift, past the caches or not, at counts about the pairs' edges and with
// the target on and off a 16-byte boundary.
TEST(CopyPastCaches, MovesOffsetsOnByTheShiftAtEveryCountAndAlignment) {
  std::vector<std::int64_t> source(2'000);
  for (std::size_t at = 0; at < source.size(); ++at) {
    source[at] = static_cast<std::int64_t>(at * 37 + at / 3);
  }
  for (const bool past_caches : {false, true}) {
    for (const std::size_t count : {0u, 1u, 2u, 7u, 8u, 9u, 10u, 1024u, 1999u}) {
      for (const std::size_t target_at : {0u, 1u}) {
        std::vector<std::int64_t> target(count + 4, -1);
        const std::size_t skew =
            (reinterpret_cast<std::uintptr_t>(target.data()) % 16 == 0 ? 0 : 1) + target_at;
        const std::int64_t shift = (std::int64_t{1} << 40) + 3;
        if (past_caches) {
          copy_offsets_shifted_past_caches(target.data() + skew, source.data() + 1, count, shift);
        } else {
          copy_offsets_shifted(target.data() + skew, source.data() + 1, count, shift);
        }
        std::vector<std::int64_t> expected(count + 4, -1);
        for (std::size_t at = 0; at < count; ++at) expected[skew + at] = source[1 + at] + shift;
        ASSERT_EQ(target, expected) << count << " offsets to " << target_at << ", past the caches "
                                    << past_caches;
      }
    }
  }
}

}  // namespace
}  // namespace corvalen_columns
