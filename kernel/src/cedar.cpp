// The Cedar entity type and id of a KRN, and the PascalCase conversion behind the type.
#include "corvalen_kernel/cedar.hpp"

#include <cstring>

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

std::string to_pascal_case(std::string_view text) {
  std::string result(text.size(), '\0');
  result.resize(write_pascal_case(text, result.data()));
  return result;
}

CedarTypeText cedar_entity_type(const ResourceName& name) noexcept {
  const std::string_view service = name.service();
  const std::string_view type = name.resource_type();

  // Room for both texts unconverted; the conversion only ever drops bytes, and the surplus is
  // handed back once the true length is known.
  CedarTypeText entity_type;
  char* const first = entity_type.extend(5 + service.size() + 2 + type.size());
  char* out = first;
  std::memcpy(out, "Cvl::", 5);
  out += 5;
  out += write_pascal_case(service, out);
  std::memcpy(out, "::", 2);
  out += 2;
  out += write_pascal_case(type, out);
  entity_type.shrink_to(static_cast<std::size_t>(out - first));
  return entity_type;
}

CedarEntity cedar_entity(const ResourceName& name) noexcept {
  CedarEntity entity{cedar_entity_type(name), {}};
  entity.entity_id.append(name.resource_id_text());
  return entity;
}

}  // namespace corvalen_kernel
