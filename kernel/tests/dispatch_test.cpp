// parse_krn runs the widest parser this CPU runs, chosen when it is first called.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "corvalen_kernel/resource_name.hpp"

namespace corvalen_kernel {
namespace {

TEST(Dispatch, ChoosesTheWidestPathTheCpuRuns) {
  const std::string_view path = krn_impl::chosen_path();
#if defined(CORVALEN_KERNEL_HAS_AVX2)
  EXPECT_EQ(path, cpu_has_avx2() ? "avx2" : "sse2");
#elif defined(__SSE2__)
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
