// Mapping a KRN to the Cedar entity type and entity id that name it in policies.
#pragma once

#include <string_view>

#include "corvalen_kernel/inline_text.hpp"
#include "corvalen_kernel/resource_name.hpp"

namespace corvalen_kernel {

// "Cvl::" and "::" around two converted tokens that together fit in a KRN.
using CedarTypeText = InlineText<max_krn_size + 8>;

// Drops every hyphen and upper-cases an ASCII lower-case letter that starts a segment; every other
// byte is kept. Written to `out`, which must have room for text.size() bytes (the result is never
// longer than its input). Returns the number of bytes written.
std::size_t write_pascal_case(std::string_view text, char* out) noexcept;

// The Cedar entity type of `name` ("Cvl::" and "::" around its service and resource type, each
// converted as write_pascal_case converts), written to `out`, which must have room for
// CedarTypeText::capacity bytes (it may write past the result there). Returns the number of bytes
// of the result.
std::size_t write_cedar_entity_type(const ResourceName& name, char* out) noexcept;


}  // namespace corvalen_kernel
