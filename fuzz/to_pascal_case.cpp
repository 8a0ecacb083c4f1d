// Fuzzes the PascalCase conversion behind Cedar entity types, on any bytes at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "check.hpp"
#include "corvalen_kernel/cedar.hpp"
#include "corvalen_kernel/resource_name.hpp"
#include "pascal_case_sse2.hpp"
#include "kernel_helpers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvalen_kernel;
  const std::string_view text{reinterpret_cast<const char*>(data), size};

  const std::string converted = to_pascal_case(text);
  // Only hyphens are dropped, so the result is exactly that much shorter and has none left.
  FUZZ_CHECK(converted.size() <= text.size());
  FUZZ_CHECK(converted.size() ==
             text.size() - static_cast<std::size_t>(std::count(text.begin(), text.end(), '-')));
  FUZZ_CHECK(converted.find('-') == std::string::npos);

  // The writer is promised exactly text.size() bytes of room; a heap block of that size catches
  // a write past it.
  const auto out = std::make_unique<char[]>(text.size());
  const std::size_t written = write_pascal_case(text, out.get());
  FUZZ_CHECK(std::string_view(out.get(), written) == converted);

  // A converted text is one segment whose first letter is already upper case.
  FUZZ_CHECK(to_pascal_case(converted) == converted);

#if defined(__SSE2__)
  // The block conversion of a name token, with exactly the room it is promised: 15 readable bytes
  // after the token and 31 writable after its result.
  if (is_name_token(text)) {
    const auto source = std::make_unique<char[]>(text.size() + 15);
    std::copy(text.begin(), text.end(), source.get());
    std::fill_n(source.get() + text.size(), 15, ':');
    const auto blocks = std::make_unique<char[]>(converted.size() + 31);
    const std::size_t size =
        cedar_impl::pascal_token_sse2({source.get(), text.size()}, blocks.get());
    FUZZ_CHECK(std::string_view(blocks.get(), size) == converted);
  }
#endif
  return 0;
}
