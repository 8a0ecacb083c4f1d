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
#include "outcome.hpp"

namespace corvalen_binding::operations {

namespace kernel = corvalen_kernel;
using kernel::KrnError;
using kernel::UuidText;


inline kernel::DecimalText sum_as_string(std::int64_t a, std::int64_t b) noexcept {
  return kernel::decimal(kernel::sum(a, b));
}

// A token, or the empty text: ASCII.
inline AsciiText krn_error_kind(std::string_view s) noexcept { return {kernel::error_kind(s)}; }

inline std::expected<UuidText, kernel::MintError> mint_uuid7(double unix_ms,
                                                      std::string_view rand_hex) noexcept {
  // Written straight into the one value returned on every path, which the compiler can then build
  // in the caller's place; converting a UuidText into the result would copy it once more, through
  // a call to memcpy.
  std::expected<UuidText, kernel::MintError> text(std::in_place);
  const auto uuid = kernel::mint_uuid7(unix_ms, rand_hex);
  if (uuid) {
    uuid->write_hyphenated(text->extend(kernel::uuid_text_size));
  } else {
    text = std::unexpected(uuid.error());
  }
  return text;
}

// Written straight into the one value returned, as mint_uuid7 is: returning the kernel's
// CedarTypeText would copy its bytes into the result once more.
inline std::expected<kernel::CedarTypeText, KrnError> krn_cedar_entity_type(
    std::string_view s) noexcept {
  std::expected<kernel::CedarTypeText, KrnError> text(std::in_place);
  if (const auto name = kernel::parse_krn(s)) {
    char* const first = text->extend(kernel::CedarTypeText::capacity);
    text->shrink_to(kernel::write_cedar_entity_type(*name, first));
  } else {
    text = std::unexpected(name.error());
  }
  return text;
}

// The seven functions that return a text of the parsed name itself all run parse_krn, and
// krn_build makes the record of the name its fields form (build_name, the record behind build);
// each row (functions.hpp) names the text it returns. The record holds every one of them (the canonical text,
// the three fields, the org and resource id in their output form), so the str is made straight
// from it. Every byte of a valid name is ASCII.
using Name = kernel::ResourceName;
inline AsciiText canonical_of(const Name& name) noexcept { return {name.canonical_view()}; }
inline AsciiText org_of(const Name& name) noexcept { return {name.org_view()}; }
inline AsciiText resource_id_of(const Name& name) noexcept { return {name.resource_id_text()}; }
// cedar_entity(name).entity_id is defined as the resource id's output form, held by the record.
inline AsciiText cedar_entity_id_of(const Name& name) noexcept { return {name.resource_id_text()}; }

// The service, the region and the resource type are the argument's own bytes at the same places
// (the record changes only the UUIDs' case), and never the whole of it, so their str is cut from
// the argument.
inline ArgumentPiece piece_of_argument(const Name& name, std::string_view piece) noexcept {
  return {piece, 0, static_cast<std::size_t>(piece.data() - name.canonical_view().data())};
}
inline ArgumentPiece service_of(const Name& name) noexcept {
  return piece_of_argument(name, name.service());
}
inline ArgumentPiece region_of(const Name& name) noexcept {
  return piece_of_argument(name, name.region());
}
inline ArgumentPiece resource_type_of(const Name& name) noexcept {
  return piece_of_argument(name, name.resource_type());
}

}  // namespace corvalen_binding::operations
