// mint_uuid7, bound to the path uuid7_impl.hpp chooses; its error tokens; and the layout step on
// its own.
#include "corvalen_kernel/uuid7.hpp"

#include "uuid7_impl.hpp"
#include "uuid7_layout.hpp"

namespace corvalen_kernel {

std::string_view MintError::kind() const noexcept {
  static constexpr std::string_view tokens[] = {"bad-rand-hex", "bad-unix-ms"};
  return tokens[static_cast<std::size_t>(kind_)];
}

std::expected<Uuid, MintError> mint_uuid7(double unix_ms, std::string_view rand_hex) noexcept {
  return uuid7_impl::chosen::mint(unix_ms, rand_hex);
}

Uuid build_uuid7(std::uint64_t ms, const Entropy& entropy) noexcept {
  uuid7_impl::EntropyWords words;
  for (std::size_t k = 0; k < 8; ++k) words.high = words.high << 8 | entropy[k];
  words.low = static_cast<std::uint64_t>(entropy[8]) << 8 | entropy[9];
  return uuid7_impl::layout_uuid7<uuid7_impl::scalar::store>(ms, words);
}

}  // namespace corvalen_kernel
