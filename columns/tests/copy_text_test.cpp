// A row's text copy gives the bytes of memcpy at every size of each of its moves, and reads and
// writes nothing outside them.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "corvalen_columns/copy_text.hpp"

namespace corvalen_columns {
namespace {

TEST(CopyText, GivesTheBytesOfMemcpyAndTouchesNothingElseAtEverySize) {
  for (std::size_t size = 0; size <= 80; ++size) {
    // A source of exactly `size` bytes of its own, so that the address sanitizer sees any read
    // past it; every byte differs from its neighbours.
    const auto source = std::make_unique<char[]>(size);
    for (std::size_t at = 0; at < size; ++at) source[at] = static_cast<char>('a' + at % 26);
    std::string target(size + 16, '#');
    copy_text(target.data() + 8, source.get(), size);
    const std::string expected =
        std::string(8, '#') + std::string(source.get(), size) + std::string(8, '#');
    ASSERT_EQ(target, expected) << size << " bytes";
  }
}

}  // namespace
}  // namespace corvalen_columns
