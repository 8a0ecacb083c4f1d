// parse_uuid and the output form, bound to the paths uuid_impl.hpp chooses.
#include "corvalen_kernel/uuid.hpp"
#include "uuid_impl.hpp"

namespace corvalen_kernel {

std::expected<Uuid, UuidParseError> parse_uuid(std::string_view text) noexcept {
  return uuid_impl::chosen::parse(text);
}

void Uuid::write_hyphenated(char* out) const noexcept { uuid_impl::chosen::format(*this, out); }

}  // namespace corvalen_kernel
