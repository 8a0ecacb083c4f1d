// The rule shared by the org and the resource id, for every parser implementation.
#pragma once

#include <optional>
#include <string_view>

#include "corvalen_kernel/uuid.hpp"

namespace corvalen_kernel::krn_impl {

// Length first, so that parse_uuid only ever sees 36-byte texts.
inline std::optional<Uuid> read_uuid_field(std::string_view text) noexcept {
  if (text.size() != uuid_text_size) return std::nullopt;
  const auto uuid = parse_uuid(text);
  if (!uuid) return std::nullopt;
  return *uuid;
}

}  // namespace corvalen_kernel::krn_impl
