// The canonical text of a KRN and the text of its org.
#include <cstring>

#include "corvalen_kernel/resource_name.hpp"

namespace corvalen_kernel {

KrnText ResourceName::canonical() const noexcept {
  const std::string_view service_text = service();
  const std::string_view region_text = region();
  const std::string_view type_text = resource_type();
  const std::size_t org_size = org_ ? uuid_text_size : 0;

  // The canonical text is exactly as long as the text that was parsed, so it always fits.
  KrnText text;
  char* out = text.extend(8 + service_text.size() + 1 + region_text.size() + 1 + org_size + 1 +
                          type_text.size() + 1 + uuid_text_size);
  std::memcpy(out, "krn:cvl:", 8);
  out += 8;
  std::memcpy(out, service_text.data(), service_text.size());
  out += service_text.size();
  *out++ = ':';
  if (!region_text.empty()) std::memcpy(out, region_text.data(), region_text.size());
  out += region_text.size();
  *out++ = ':';
  if (org_) org_->write_hyphenated(out);
  out += org_size;
  *out++ = ':';
  std::memcpy(out, type_text.data(), type_text.size());
  out += type_text.size();
  *out++ = '/';
  resource_id_.write_hyphenated(out);
  return text;
}

UuidText ResourceName::org_text() const noexcept { return org_ ? org_->hyphenated() : UuidText{}; }

}  // namespace corvalen_kernel
