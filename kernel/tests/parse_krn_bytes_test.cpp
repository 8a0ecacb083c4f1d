// Every byte value at every position of valid names around the vector paths' block and size edges.
#include <gtest/gtest.h>

#include <string>

#include "corvalen_kernel/resource_name.hpp"
#include "krn_paths.hpp"
#include "krn_samples.hpp"

namespace corvalen_kernel {
namespace {

using namespace samples;
using testing_paths::parse_every_way;

// Sizes 50 (the shortest name), 63, 64, 96, 111 (the typical name), 127, 128 and 129: the SSE2
// pass classifies 64-byte words, a text under 64 bytes from a copy and a longer one's last word
// from the 64 bytes that end it, overlapping the word before.
std::string name_of_size(std::size_t size) {
  if (size == typical().size()) return typical();
  const std::string shortest = krn("a", "", "", "b", u_mixed);
  std::string name = krn(std::string(1 + size - shortest.size(), 's'), "", "", "b", u_mixed);
  if (size >= 100) {  // with a region and an org as well, hyphens inside every token
    const std::string fixed = krn("s-b3", "eu-1", w_upper, "t-y", u_mixed);
    name = krn("s-b3" + std::string(size - fixed.size(), 'x'), "eu-1", w_upper, "t-y", u_mixed);
  }
  return name;
}

// Every byte value at every position of `name`, through every parser; stops at the first
// disagreement.
void every_byte_at_every_position(const std::string& name) {
  ASSERT_TRUE(parse_every_way(name).has_value()) << name;
  for (std::size_t at = 0; at < name.size(); ++at) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string text = name;
      text[at] = static_cast<char>(byte);
      SCOPED_TRACE(testing::Message() << name << ", byte " << byte << " at " << at);
      static_cast<void>(parse_every_way(text));  // it checks every way agrees
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(ParseKrnBytes, EveryByteAtEveryPositionAgreesOnEveryPath) {
  for (const std::size_t size : {50, 63, 64, 96, 111, 127, 128, 129}) {
    const std::string name = name_of_size(size);
    ASSERT_EQ(name.size(), size);
    every_byte_at_every_position(name);
    if (HasFailure()) return;
  }
}

// The SSE2 pass judges the service and region in the 32 bytes after "krn:cvl:" and the type in
// 16 or 32 bytes from its start, when they fit there: names on both sides of each edge (every
// byte value at every position puts a hyphen at the last place a token may have one), with and
// without an org.
TEST(ParseKrnBytes, EveryByteAgreesAtTheEdgesOfTheCommonShape) {
  const std::string region_to_31 = "eu-west-" + std::string(12, '1');  // colons at 10 and 31
  const std::string region_to_32 = region_to_31 + "2";
  const std::string type_15 = "t-" + std::string(13, 'y');
  const std::string type_31 = "t-" + std::string(29, 'y');
  const std::string type_32 = type_31 + "z";
  ASSERT_EQ(std::string("service-a1").size() + 1 + region_to_31.size(), 31u);
  for (const std::string& name : {
           krn("service-a1", "eu-west-1", w_upper, type_15, u_mixed),
           krn("service-a1", "eu-west-1", w_upper, type_15 + "z", u_mixed),
           krn("service-a1", region_to_31, w_upper, type_31, u_mixed),
           krn("service-a1", region_to_32, w_upper, type_31, u_mixed),
           krn("service-a1", region_to_31, "", type_32, u_mixed),
           krn("service-a1", region_to_32, "", type_32, u_mixed),
           krn("s-" + std::string(28, 'v'), "", w_upper, "t", u_mixed),  // colons at 30 and 31
           krn("s-" + std::string(29, 'v'), "", "", "t", u_mixed),
       }) {
    every_byte_at_every_position(name);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace corvalen_kernel
