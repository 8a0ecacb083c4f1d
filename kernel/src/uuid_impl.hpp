// The UUID text reader and writer, one path per instruction set.
#pragma once

#include <expected>
#include <string_view>

#include "corvalen_kernel/uuid.hpp"

namespace corvalen_kernel {

// The individual implementations, for the tests and fuzzers that hold every vector path to the
// scalar one. parse_uuid and hyphenated() use the best one compiled for the target.
namespace uuid_impl {
[[nodiscard]] std::expected<Uuid, UuidParseError> parse_scalar(std::string_view text) noexcept;
void format_scalar(const Uuid& uuid, char* out) noexcept;
#if defined(__SSE2__)
#define CORVALEN_KERNEL_HAS_SSE2 1
[[nodiscard]] std::expected<Uuid, UuidParseError> parse_sse2(std::string_view text) noexcept;
void format_sse2(const Uuid& uuid, char* out) noexcept;
#endif
#if defined(__ARM_NEON)
#define CORVALEN_KERNEL_HAS_NEON 1
[[nodiscard]] std::expected<Uuid, UuidParseError> parse_neon(std::string_view text) noexcept;
void format_neon(const Uuid& uuid, char* out) noexcept;
#endif

// The one place the reader and writer are chosen, at compile time: SSE2 on x86-64, NEON on arm64,
// else the scalar ones.
namespace chosen {
#if defined(CORVALEN_KERNEL_HAS_SSE2)
inline std::expected<Uuid, UuidParseError> parse(std::string_view text) noexcept {
  return parse_sse2(text);
}
inline void format(const Uuid& uuid, char* out) noexcept { format_sse2(uuid, out); }
#elif defined(CORVALEN_KERNEL_HAS_NEON)
inline std::expected<Uuid, UuidParseError> parse(std::string_view text) noexcept {
  return parse_neon(text);
}
inline void format(const Uuid& uuid, char* out) noexcept { format_neon(uuid, out); }
#else
inline std::expected<Uuid, UuidParseError> parse(std::string_view text) noexcept {
  return parse_scalar(text);
}
inline void format(const Uuid& uuid, char* out) noexcept { format_scalar(uuid, out); }
#endif
}  // namespace chosen
}  // namespace uuid_impl

}  // namespace corvalen_kernel
