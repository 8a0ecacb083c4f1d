// UUIDv7 minting with the entropy decoded and the value stored byte by byte: the readable
// definition that the vector path must agree with.
#include <cstring>

#include "uuid7_impl.hpp"
#include "uuid7_layout.hpp"

namespace corvalen_kernel::uuid7_impl::scalar {
namespace {

std::optional<EntropyWords> decode_entropy(std::string_view rand_hex) noexcept {
  if (rand_hex.size() != rand_hex_size) return std::nullopt;
  EntropyWords words;
  unsigned refused = 0;
  for (std::size_t k = 0; k < 10; ++k) {
    const unsigned high = lower_hex_values[static_cast<unsigned char>(rand_hex[2 * k])];
    const unsigned low = lower_hex_values[static_cast<unsigned char>(rand_hex[2 * k + 1])];
    refused |= high | low;
    std::uint64_t& word = k < 8 ? words.high : words.low;
    word = word << 8 | (high << 4 | low);
  }
  if ((refused & 0x10) != 0) return std::nullopt;
  return words;
}

}  // namespace

// The two big-endian halves of the value, stored in order.
void store(Uuid& uuid, std::uint64_t first, std::uint64_t second) noexcept {
  const std::uint64_t halves[2] = {first, second};
  std::memcpy(uuid.bytes.data(), halves, sizeof halves);
}

std::expected<Uuid, MintError> mint(double unix_ms, std::string_view rand_hex) noexcept {
  return mint_with<decode_entropy, store>(unix_ms, rand_hex);
}

}  // namespace corvalen_kernel::uuid7_impl::scalar
