// parse_uuid and the output form, bound at compile time to the best implementation for the target.
#include "corvalen_kernel/uuid.hpp"
#include "uuid_impl.hpp"

namespace corvalen_kernel {

std::expected<Uuid, UuidParseError> parse_uuid(std::string_view text) noexcept {
#if defined(CORVALEN_KERNEL_HAS_SSE2)
  return uuid_impl::parse_sse2(text);
#elif defined(CORVALEN_KERNEL_HAS_NEON)
  return uuid_impl::parse_neon(text);
#else
  return uuid_impl::parse_scalar(text);
#endif
}

void Uuid::write_hyphenated(char* out) const noexcept {
#if defined(CORVALEN_KERNEL_HAS_SSE2)
  uuid_impl::format_sse2(*this, out);
#elif defined(CORVALEN_KERNEL_HAS_NEON)
  uuid_impl::format_neon(*this, out);
#else
  uuid_impl::format_scalar(*this, out);
#endif
}

UuidText Uuid::hyphenated() const noexcept {
  UuidText text;
  write_hyphenated(text.extend(uuid_text_size));
  return text;
}

}  // namespace corvalen_kernel
