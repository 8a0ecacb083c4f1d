// The tokens of the eleven KRN error kinds.
#include "corvalen_kernel/krn_error.hpp"

#include <array>

namespace corvalen_kernel {
namespace {

// Indexed by Kind, so the order here must follow the enumerators, not the order of the rules.
constexpr std::array<std::string_view, 11> tokens = {
    "empty",
    "too-long",
    "bad-scheme",
    "bad-partition",
    "wrong-field-count",
    "bad-service",
    "bad-region",
    "bad-org",
    "bad-resource-path",
    "bad-resource-type",
    "bad-resource-id",
};

static_assert(static_cast<std::size_t>(KrnError::Kind::BadResourceId) + 1 == tokens.size());

}  // namespace

std::string_view KrnError::kind() const noexcept { return tokens[static_cast<std::size_t>(kind_)]; }

}  // namespace corvalen_kernel
