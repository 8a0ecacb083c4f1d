// The KRN parser's entry points, bound at compile time to the parser for the target, and the
// record it builds.
#include <cstdint>
#include <cstring>

#include "corvalen_kernel/resource_name.hpp"
#include "lower_uuid_text.hpp"
#include "krn_impl.hpp"

namespace corvalen_kernel {

ResourceName::ResourceName(Key, std::string_view text, std::size_t service_end,
                           std::size_t region_end, std::size_t org_end, std::size_t type_end) noexcept {
  set_layout(service_end, region_end, org_end, type_end);
  write_canonical_text(text, region_end, org_end, type_end, text_.extend(text.size()));
}

// The record holds only valid UUID texts, so decoding them cannot fail.
std::optional<Uuid> ResourceName::org() const noexcept {
  const std::string_view text = org_view();
  if (text.empty()) return std::nullopt;
  return *parse_uuid(text);
}

Uuid ResourceName::resource_id() const noexcept { return *parse_uuid(resource_id_text()); }

std::expected<ResourceName, KrnError> parse_krn(std::string_view text) noexcept {
#if defined(__SSE2__)
  // SSE2 is the x86-64 baseline, so every x86-64 CPU runs it.
  return krn_impl::parse_sse2(text);
#else
  return krn_impl::parse_scalar(text);
#endif
}

std::expected<void, KrnError> krn_impl::parse_in_place(ResourceName& record) noexcept {
#if defined(__SSE2__)
  // The parser chosen on every x86-64 CPU, on the record's own bytes.
  return parse_in_place_sse2(record);
#else
  auto parsed = parse_krn(record.canonical_view());
  if (!parsed) return std::unexpected(parsed.error());
  record = *parsed;
  return {};
#endif
}

std::expected<void, KrnError> write_canonical(std::string_view text, char* out) noexcept {
#if defined(__SSE2__)
  // The parser chosen on every x86-64 CPU, without the record.
  return krn_impl::write_canonical_sse2(text, out);
#else
  const auto name = parse_krn(text);
  if (!name) return std::unexpected(name.error());
  const std::string_view canonical = name->canonical_view();
  std::memcpy(out, canonical.data(), canonical.size());
  return {};
#endif
}

std::string_view error_kind(std::string_view text) noexcept {
#if defined(__SSE2__)
  // The parser chosen on every x86-64 CPU, judging only: making the record would copy the text
  // into it and lower-case its UUIDs (a third of the parse's instructions on a typical name) for
  // a result that only says whether the text parsed.
  const auto judged = krn_impl::judge_sse2(text);
  return judged ? std::string_view{} : judged.error().kind();
#else
  const auto parsed = parse_krn(text);
  return parsed ? std::string_view{} : parsed.error().kind();
#endif
}

}  // namespace corvalen_kernel
