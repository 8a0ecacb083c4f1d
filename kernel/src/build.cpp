// Building a KRN from its five fields: their composed text, parsed where the record keeps it.
#include "corvalen_kernel/build.hpp"

#include <cstring>
#include "krn_impl.hpp"

namespace corvalen_kernel {
namespace {

// "krn:cvl:", three colons and one slash.
constexpr std::size_t template_size = 12;
constexpr std::size_t max_fields_size = max_krn_size - template_size;

template <std::size_t Size>
inline void copy_bytes(char* out, const char* from) noexcept {
  std::memcpy(out, from, Size);
}

// A field's bytes, copied without a call into the C library: fields are mostly a few to a few
// dozen bytes, and a fixed-size copy of words that overlap in the middle covers every size from
// half the word to the word. Reads only the field's own bytes.
[[gnu::always_inline]] inline char* put(char* out, std::string_view field) noexcept {
  const char* from = field.data();
  const std::size_t size = field.size();
  if (size >= 16) {
    for (std::size_t at = 0; at + 16 <= size; at += 16) copy_bytes<16>(out + at, from + at);
    copy_bytes<16>(out + size - 16, from + size - 16);
  } else if (size >= 8) {
    copy_bytes<8>(out, from);
    copy_bytes<8>(out + size - 8, from + size - 8);
  } else if (size >= 4) {
    copy_bytes<4>(out, from);
    copy_bytes<4>(out + size - 4, from + size - 4);
  } else if (size > 0) {
    out[0] = from[0];
    out[size / 2] = from[size / 2];
    out[size - 1] = from[size - 1];
  }
  return out + size;
}

// Writes "krn:cvl:" and the five fields with their separators from `begin`; returns the end.
[[gnu::always_inline]] inline char* compose(char* begin, std::string_view service,
                                            std::string_view region, std::string_view org,
                                            std::string_view resource_type,
                                            std::string_view resource_id) noexcept {
  std::memcpy(begin, "krn:cvl:", 8);
  char* out = put(begin + 8, service);
  *out++ = ':';
  out = put(out, region);
  *out++ = ':';
  out = put(out, org);
  *out++ = ':';
  out = put(out, resource_type);
  *out++ = '/';
  return put(out, resource_id);
}

}  // namespace

// Composes the text straight into the record and parses it there: the parser's single pass over
// the classified text judges every rule, in the rules' order, faster than judging the fields one
// by one, and the text is then already where the record keeps it.
std::expected<ResourceName, KrnError> build_name(std::string_view service,
                                                std::string_view region, std::string_view org,
                                                std::string_view resource_type,
                                                std::string_view resource_id) noexcept {
  // Any composed text over 512 bytes is too long whatever it holds, so such fields are refused
  // before any byte is composed. Each field is bounded first, so the sum cannot wrap around.
  bool fits = true;
  for (const std::size_t size :
       {service.size(), region.size(), org.size(), resource_type.size(), resource_id.size()}) {
    fits = fits && size <= max_fields_size;
  }
  const std::size_t fields_size =
      service.size() + region.size() + org.size() + resource_type.size() + resource_id.size();
  fits = fits && fields_size <= max_fields_size;

  // One variable, returned on every path, so that the record is built in the caller's place and
  // the text composed straight into it: returning any other expression would make the compiler
  // copy the record there.
  std::expected<ResourceName, KrnError> result(std::in_place, krn_impl::RecordAccess::key(),
                                               fits ? template_size + fields_size : 0);
  if (!fits) {
    result = std::unexpected(KrnError::Kind::TooLong);
    return result;
  }
  (void)compose(krn_impl::RecordAccess::text_bytes(*result), service, region, org, resource_type, resource_id);
  if (const auto parsed = krn_impl::parse_in_place(*result); !parsed) {
    result = std::unexpected(parsed.error());
  }
  return result;
}

}  // namespace corvalen_kernel
