// The parameter names of the twelve functions, shared by the per-call and the column module, so
// that a function's parameters are spelled the same in both.
#pragma once

#include <string_view>

namespace corvalen_binding::parameter_names {

inline constexpr std::string_view sum[] = {"a", "b"};
inline constexpr std::string_view text[] = {"s"};
inline constexpr std::string_view build[] = {"service", "region", "org", "resource_type",
                                             "resource_id"};
inline constexpr std::string_view mint[] = {"unix_ms", "rand_hex"};

}  // namespace corvalen_binding::parameter_names
