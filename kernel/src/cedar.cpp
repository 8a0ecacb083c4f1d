// The Cedar entity type and id of a KRN, and the PascalCase conversion behind the type.
#include "corvalen_kernel/cedar.hpp"

#include <cstring>

#include "pascal_case_sse2.hpp"

namespace corvalen_kernel {

std::size_t write_pascal_case(std::string_view text, char* out) noexcept {
  char* const first = out;
  bool segment_start = true;
  for (const char c : text) {
    if (c == '-') {
      segment_start = true;
      continue;
    }
    // Only the first byte of a segment is looked at, so a multi-byte character there stays whole.
    *out++ = segment_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
    segment_start = false;
  }
  return static_cast<std::size_t>(out - first);
}

namespace {

// The conversion of a name token in the record: in blocks where the CPU has them.
inline std::size_t write_token(std::string_view token, char* out) noexcept {
#if defined(__SSE2__)
  return cedar_impl::pascal_token_sse2(token, out);
#else
  return write_pascal_case(token, out);
#endif
}

}  // namespace

std::size_t write_cedar_entity_type(const ResourceName& name, char* out) noexcept {
  // The service and the resource type are name tokens, each followed by at least 37 bytes of
  // the record's text (the resource id and its separator come last), as the block conversion
  // needs. Its writes past a token's result land on room that the next piece overwrites, or past
  // the end: at most 7 + 464 bytes of result and 31 beyond them fit CedarTypeText::capacity.
  static_assert(7 + (max_krn_size - 48) + 31 <= CedarTypeText::capacity);
  char* const first = out;
  std::memcpy(out, "Cvl::", 5);
  out += 5;
  out += write_token(name.service(), out);
  std::memcpy(out, "::", 2);
  out += 2;
  out += write_token(name.resource_type(), out);
  return static_cast<std::size_t>(out - first);
}

}  // namespace corvalen_kernel
