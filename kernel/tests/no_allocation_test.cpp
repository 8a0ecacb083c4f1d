// Proof that parsing, formatting, the Cedar mapping and the builder never touch the heap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "corvalen_kernel/build.hpp"
#include "corvalen_kernel/cedar.hpp"
#include "krn_samples.hpp"
#include "kernel_helpers.hpp"

namespace {

// Counts only while armed, so that the test framework's own allocations don't count.
bool armed = false;
std::size_t allocations = 0;

}  // namespace

// Kept out of line: once inlined into a caller, g++ pairs free() with operator new and warns.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (armed) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace corvalen_kernel {
namespace {

using namespace samples;
using namespace std::string_literals;

TEST(NoAllocation, OnEveryPath) {
  const std::string texts[] = {
      typical(),
      "krn:cvl:a:::b/"s + std::string(u),
      krn(std::string(200, 's'), std::string(100, 'r'), u, std::string(128, 't'), w),
      "",
      std::string(513, 'x'),
      "krn",
      krn("iam", "EU", u, "project", w),
      krn("iam", "eu", u, "project", "xyz"),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    allocations = 0;
    armed = true;
    // Each result is used, so that no call can be dropped as dead code.
    const auto parsed = parse_krn(text);
    std::size_t sizes = error_kind(text).size();
    if (parsed) {
      sizes += canonical(*parsed).size() + org_text(*parsed).size() +
               cedar_entity(*parsed).entity_type.size();
      const auto built = build(parsed->service(), parsed->region(), org_text(*parsed).view(),
                               parsed->resource_type(), hyphenated(parsed->resource_id()).view());
      sizes += built ? built->size() : 0;
    }
    sizes += build(text, text, text, text, text).has_value() ? 1 : 0;
    armed = false;
    EXPECT_EQ(allocations, 0u) << sizes;
  }
}

}  // namespace
}  // namespace corvalen_kernel
