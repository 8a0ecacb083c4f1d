// parse_krn runs the parser chosen for this CPU when it is first called: SSE2 on every x86-64 CPU
// for now, since the AVX2 pass does not yet pay in time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "corvalen_kernel/resource_name.hpp"

namespace corvalen_kernel {
namespace {

TEST(Dispatch, ChoosesThePathChosenForTheCpu) {
  const std::string_view path = krn_impl::chosen_path();
#if defined(__SSE2__)
  EXPECT_EQ(path, "sse2");
#else
  EXPECT_EQ(path, "scalar");
#endif
  // A run on an emulated CPU names the path it must get (scripts/test-sse2-only.sh).
  if (const char* expected = std::getenv("CORVALEN_EXPECT_KRN_PATH")) {
    EXPECT_EQ(path, expected);
  }
}

}  // namespace
}  // namespace corvalen_kernel
