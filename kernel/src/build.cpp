// Building a KRN from its five fields by composing its text and parsing that.
#include "corvalen_kernel/build.hpp"

#include <cstring>

namespace corvalen_kernel {
namespace {

// "krn:cvl:", three colons and one slash.
constexpr std::size_t template_size = 12;
constexpr std::size_t max_fields_size = max_krn_size - template_size;

char* put(char* out, std::string_view field) noexcept {
  if (!field.empty()) std::memcpy(out, field.data(), field.size());
  return out + field.size();
}

}  // namespace

std::expected<ResourceName, KrnError> build_name(std::string_view service,
                                                std::string_view region, std::string_view org,
                                                std::string_view resource_type,
                                                std::string_view resource_id) noexcept {
  // Any composed text over 512 bytes is too long whatever it holds, so such fields are refused
  // before a byte is copied. Each field is bounded first, so the sum cannot wrap around.
  for (const std::size_t size :
       {service.size(), region.size(), org.size(), resource_type.size(), resource_id.size()}) {
    if (size > max_fields_size) return std::unexpected(KrnError::Kind::TooLong);
  }
  const std::size_t fields_size =
      service.size() + region.size() + org.size() + resource_type.size() + resource_id.size();
  if (fields_size > max_fields_size) return std::unexpected(KrnError::Kind::TooLong);

  KrnText composed;
  char* out = composed.extend(template_size + fields_size);
  std::memcpy(out, "krn:cvl:", 8);
  out = put(out + 8, service);
  *out++ = ':';
  out = put(out, region);
  *out++ = ':';
  out = put(out, org);
  *out++ = ':';
  out = put(out, resource_type);
  *out++ = '/';
  put(out, resource_id);

  return parse_krn(composed.view());
}

std::expected<KrnText, KrnError> build(std::string_view service, std::string_view region,
                                       std::string_view org, std::string_view resource_type,
                                       std::string_view resource_id) noexcept {
  const auto parsed = build_name(service, region, org, resource_type, resource_id);
  if (!parsed) return std::unexpected(parsed.error());
  return parsed->canonical();
}

}  // namespace corvalen_kernel
