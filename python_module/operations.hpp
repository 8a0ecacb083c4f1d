// The typed ends of every function, shared by the per-call and the column module: each takes
// converted values and gives the kernel's text or error, and touches no Python object.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "corvalen_kernel/build.hpp"
#include "corvalen_kernel/cedar.hpp"
#include "corvalen_kernel/resource_name.hpp"
#include "corvalen_kernel/sum.hpp"
#include "corvalen_kernel/uuid7.hpp"

namespace corvalen_binding::operations {

namespace kernel = corvalen_kernel;

inline kernel::DecimalText sum_as_string(std::int64_t a, std::int64_t b) noexcept {
  return kernel::decimal(kernel::sum(a, b));
}

inline std::string_view krn_error_kind(std::string_view s) noexcept { return kernel::error_kind(s); }

inline std::expected<kernel::UuidText, kernel::MintError> mint_uuid7(
    double unix_ms, std::string_view rand_hex) noexcept {
  // Written straight into the one value returned on every path, which the compiler can then build
  // in the caller's place; converting a UuidText into the result would copy it once more, through
  // a call to memcpy.
  std::expected<kernel::UuidText, kernel::MintError> text(std::in_place);
  const auto uuid = kernel::mint_uuid7(unix_ms, rand_hex);
  if (uuid) {
    uuid->write_hyphenated(text->extend(kernel::uuid_text_size));
  } else {
    text = std::unexpected(uuid.error());
  }
  return text;
}

inline std::expected<kernel::CedarTypeText, kernel::KrnError> krn_cedar_entity_type(
    std::string_view s) noexcept {
  auto name = kernel::parse_krn(s);
  if (!name) return std::unexpected(name.error());
  return kernel::cedar_entity_type(*name);
}

// The seven functions that return a text of the parsed name itself all run parse_krn, and
// krn_build runs it on the name it composes (build_name, the record behind build); each row names
// the text it returns. The record holds every one of them (the canonical text, the three
// fields, the org and resource id in their output form), so the result is made straight from it.
using Name = kernel::ResourceName;
inline std::string_view canonical_of(const Name& name) noexcept { return name.canonical_view(); }
inline std::string_view service_of(const Name& name) noexcept { return name.service(); }
inline std::string_view region_of(const Name& name) noexcept { return name.region(); }
inline std::string_view org_of(const Name& name) noexcept { return name.org_view(); }
inline std::string_view resource_type_of(const Name& name) noexcept {
  return name.resource_type();
}
inline std::string_view resource_id_of(const Name& name) noexcept {
  return name.resource_id_text();
}
// cedar_entity(name).entity_id is defined as the resource id's output form, held by the record.
inline std::string_view cedar_entity_id_of(const Name& name) noexcept {
  return name.resource_id_text();
}

}  // namespace corvalen_binding::operations
