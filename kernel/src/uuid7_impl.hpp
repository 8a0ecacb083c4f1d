// The UUIDv7 minting paths, one per instruction set.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen_kernel/uuid7.hpp"
#include "uuid7_scalar.hpp"
#include "uuid7_sse2.hpp"

namespace corvalen_kernel {

// The layout step of mint_uuid7 on its own, for the tests and the fuzzer that check it with
// counts a double timestamp cannot reach.
using Entropy = std::array<std::uint8_t, 10>;

// Lays out a UUIDv7: the low 48 bits of `ms`, version 7, e0's low nibble, e1, the RFC variant with
// e2's low six bits, then e3 to e9. Timestamps of 2^48 ms and more wrap, by design.
[[nodiscard]] Uuid build_uuid7(std::uint64_t ms, const Entropy& entropy) noexcept;

// The individual implementations, which differ only in how they decode the entropy; for the
// tests and fuzzers that hold the vector path to the scalar one. mint_uuid7 uses the best one
// compiled for the target.
namespace uuid7_impl {
[[nodiscard]] std::expected<Uuid, MintError> mint_scalar(double unix_ms,
                                                         std::string_view rand_hex) noexcept;
#if defined(__SSE2__)
[[nodiscard]] std::expected<Uuid, MintError> mint_sse2(double unix_ms,
                                                       std::string_view rand_hex) noexcept;
#endif

// The one place the decoder and store are chosen, at compile time: SSE2 where the target has it.
#if defined(__SSE2__)
namespace chosen = sse2;
#else
namespace chosen = scalar;
#endif
}  // namespace uuid7_impl

}  // namespace corvalen_kernel
