// The UUIDv7 minting paths, one per instruction set, and the one they are chosen from.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen_kernel/uuid7.hpp"
#include "vector_path.hpp"

namespace corvalen_kernel {

// The layout step of mint_uuid7 on its own, for the tests and the fuzzer that check it with
// counts a double timestamp cannot reach.
using Entropy = std::array<std::uint8_t, 10>;

// Lays out a UUIDv7: the low 48 bits of `ms`, version 7, e0's low nibble, e1, the RFC variant with
// e2's low six bits, then e3 to e9. Timestamps of 2^48 ms and more wrap, by design.
[[nodiscard]] Uuid build_uuid7(std::uint64_t ms, const Entropy& entropy) noexcept;

// The individual paths, which differ only in how they decode the entropy and store the value;
// for the tests and fuzzers that hold the vector path to the scalar one. mint_uuid7 uses the one
// chosen for the target.
namespace uuid7_impl {
namespace scalar {
[[nodiscard]] std::expected<Uuid, MintError> mint(double unix_ms,
                                                  std::string_view rand_hex) noexcept;
// The two big-endian halves of the value, stored in order.
void store(Uuid& uuid, std::uint64_t first, std::uint64_t second) noexcept;
}  // namespace scalar

#if defined(__SSE2__)
namespace sse2 {
[[nodiscard]] std::expected<Uuid, MintError> mint(double unix_ms,
                                                  std::string_view rand_hex) noexcept;
}  // namespace sse2
#endif

namespace chosen = CORVALEN_KERNEL_VECTOR_PATH;
}  // namespace uuid7_impl

}  // namespace corvalen_kernel
