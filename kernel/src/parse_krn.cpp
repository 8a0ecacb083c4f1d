// The KRN parser's entry points, bound to the parser krn_impl.hpp chooses, and the record it
// builds.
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
  return krn_impl::chosen::parse(text);
}

std::expected<void, KrnError> krn_impl::parse_in_place(ResourceName& record) noexcept {
  return chosen::parse_in_place(record);
}

std::expected<void, KrnError> write_canonical(std::string_view text, char* out) noexcept {
  return krn_impl::chosen::write_canonical(text, out);
}

std::string_view error_kind(std::string_view text) noexcept {
  // Judging only, where the parser can: making the record would copy the text into it and
  // lower-case its UUIDs (a third of the parse's instructions on a typical name) for a result
  // that only says whether the text parsed.
  const auto judged = krn_impl::chosen::judge(text);
  return judged ? std::string_view{} : judged.error().kind();
}

}  // namespace corvalen_kernel
