// Kernel operations that only the tests, fuzzers and benchmarks call, built on the public ones:
// the module uses build_name, write_cedar_entity_type, the record's views and write_hyphenated,
// which these wrap into owned values.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "corvalen_kernel/build.hpp"
#include "corvalen_kernel/cedar.hpp"
#include "corvalen_kernel/resource_name.hpp"

namespace corvalen_kernel {

// The output form of `uuid` as an owned value.
inline UuidText hyphenated(const Uuid& uuid) noexcept {
  UuidText text;
  uuid.write_hyphenated(text.extend(uuid_text_size));
  return text;
}

// The record's canonical text, and its org in the output form ("" without one), as owned values.
inline KrnText canonical(const ResourceName& name) noexcept { return KrnText(name.canonical_view()); }
inline UuidText org_text(const ResourceName& name) noexcept { return UuidText(name.org_view()); }

// build_name's canonical text as an owned value, or its error.
inline std::expected<KrnText, KrnError> build(std::string_view service, std::string_view region,
                                              std::string_view org,
                                              std::string_view resource_type,
                                              std::string_view resource_id) noexcept {
  const auto name = build_name(service, region, org, resource_type, resource_id);
  if (!name) return std::unexpected(name.error());
  return KrnText(name->canonical_view());
}

// write_pascal_case into a heap string: it works on any text, of any length.
inline std::string to_pascal_case(std::string_view text) {
  std::string result(text.size(), '\0');
  result.resize(write_pascal_case(text, result.data()));
  return result;
}

// write_cedar_entity_type as an owned value.
inline CedarTypeText cedar_entity_type(const ResourceName& name) noexcept {
  // Room for the whole capacity is handed out; the surplus is given back once the true length
  // is known.
  CedarTypeText entity_type;
  char* const first = entity_type.extend(CedarTypeText::capacity);
  entity_type.shrink_to(write_cedar_entity_type(name, first));
  return entity_type;
}

struct CedarEntity {
  CedarTypeText entity_type;  // e.g. "Cvl::Iam::Project"
  UuidText entity_id;         // the resource id in its output form
};

// The entity type and entity id that name the resource in Cedar policies.
inline CedarEntity cedar_entity(const ResourceName& name) noexcept {
  CedarEntity entity{cedar_entity_type(name), {}};
  entity.entity_id.append(name.resource_id_text());
  return entity;
}

}  // namespace corvalen_kernel
