// The KRN parser's entry points and the record it builds.
#include <cstring>

#include "corvalen_kernel/resource_name.hpp"

namespace corvalen_kernel {

ResourceName::ResourceName(Key, std::string_view service, std::string_view region,
                           std::string_view resource_type, const std::optional<Uuid>& org,
                           const Uuid& resource_id) noexcept
    // The parsers hand over pieces of a text of at most 512 bytes, so the sizes fit 16 bits and
    // the three pieces together fit texts_.
    : service_size_(static_cast<std::uint16_t>(service.size())),
      region_size_(static_cast<std::uint16_t>(region.size())),
      org_(org),
      resource_id_(resource_id) {
  char* out = texts_.extend(service.size() + region.size() + resource_type.size());
  std::memcpy(out, service.data(), service.size());
  out += service.size();
  if (!region.empty()) std::memcpy(out, region.data(), region.size());
  out += region.size();
  std::memcpy(out, resource_type.data(), resource_type.size());
}

std::string_view ResourceName::service() const noexcept { return {texts_.data(), service_size_}; }

std::string_view ResourceName::region() const noexcept {
  return {texts_.data() + service_size_, region_size_};
}

std::string_view ResourceName::resource_type() const noexcept {
  const std::size_t offset = service_size_ + region_size_;
  return {texts_.data() + offset, texts_.size() - offset};
}

std::expected<ResourceName, KrnError> parse_krn(std::string_view text) noexcept {
#if defined(__SSE2__)
  return krn_impl::parse_sse2(text);
#else
  return krn_impl::parse_scalar(text);
#endif
}

std::string_view error_kind(std::string_view text) noexcept {
  const auto parsed = parse_krn(text);
  return parsed ? std::string_view{} : parsed.error().kind();
}

}  // namespace corvalen_kernel
