// Building a KRN from its five fields.
#pragma once

#include <expected>
#include <string_view>

#include "corvalen_kernel/krn_error.hpp"
#include "corvalen_kernel/resource_name.hpp"

namespace corvalen_kernel {

// Gives what composing "krn:cvl:" service ":" region ":" org ":" resource_type "/" resource_id
// byte for byte and parsing it gives: the parsed record of the composed name, whose
// canonical_view() is its canonical text, or the parser's error. Fields longer than 500 bytes in
// all give TooLong, whatever they hold, before any byte is composed.
[[nodiscard]] std::expected<ResourceName, KrnError> build_name(
    std::string_view service, std::string_view region, std::string_view org,
    std::string_view resource_type, std::string_view resource_id) noexcept;

}  // namespace corvalen_kernel
