// The block PascalCase conversion as a function of its own, for the tests and the fuzzer.
#include "corvalen_kernel/cedar.hpp"
#include "pascal_case_sse2.hpp"

#if defined(__SSE2__)

namespace corvalen_kernel::cedar_impl {

std::size_t write_pascal_token_sse2(std::string_view token, char* out) noexcept {
  return pascal_token_sse2(token, out);
}

}  // namespace corvalen_kernel::cedar_impl

#endif
