// Mapping a KRN to the Cedar entity type and entity id that name it in policies.
#pragma once

#include <string>
#include <string_view>

#include "corvalen_kernel/inline_text.hpp"
#include "corvalen_kernel/resource_name.hpp"

namespace corvalen_kernel {

// "Cvl::" and "::" around two converted tokens that together fit in a KRN.
using CedarTypeText = InlineText<max_krn_size + 8>;

struct CedarEntity {
  CedarTypeText entity_type;  // e.g. "Cvl::Iam::Project"
  UuidText entity_id;         // the resource id in its output form
};

[[nodiscard]] CedarEntity cedar_entity(const ResourceName& name) noexcept;
// cedar_entity(name).entity_type alone, for a caller that has no use for the id.
[[nodiscard]] CedarTypeText cedar_entity_type(const ResourceName& name) noexcept;

// Drops every hyphen and upper-cases an ASCII lower-case letter that starts a segment; every other
// byte is kept. Works on any text, which is why it returns a heap string.
[[nodiscard]] std::string to_pascal_case(std::string_view text);

// The same conversion written to `out`, which must have room for text.size() bytes (the result is
// never longer than its input). Returns the number of bytes written.
std::size_t write_pascal_case(std::string_view text, char* out) noexcept;

// cedar_entity_type(name) written to `out`, which must have room for CedarTypeText::capacity
// bytes (it may write past the result there). Returns the number of bytes of the result.
std::size_t write_cedar_entity_type(const ResourceName& name, char* out) noexcept;


}  // namespace corvalen_kernel
