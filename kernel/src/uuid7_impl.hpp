// The UUIDv7 minting paths, one per instruction set.
#pragma once

#include <expected>
#include <string_view>

#include "corvalen_kernel/uuid7.hpp"
#include "uuid7_scalar.hpp"
#include "uuid7_sse2.hpp"

namespace corvalen_kernel {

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
