// The KRN grammar: the parsed record, the parser, the two token rules and the canonical text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "corvalen_kernel/inline_text.hpp"
#include "corvalen_kernel/krn_error.hpp"
#include "corvalen_kernel/uuid.hpp"

namespace corvalen_kernel {

inline constexpr std::size_t max_krn_size = 512;
// Every text derived from one KRN (the canonical text, a field) fits in this.
using KrnText = InlineText<max_krn_size>;

class ResourceName;

// The individual parser implementations, exposed so tests and fuzzers can hold the vector path to
// the scalar one. parse_krn uses the best one compiled for the target.
namespace krn_impl {
[[nodiscard]] std::expected<ResourceName, KrnError> parse_scalar(std::string_view text) noexcept;
#if defined(__SSE2__)
[[nodiscard]] std::expected<ResourceName, KrnError> parse_sse2(std::string_view text) noexcept;
#endif
}  // namespace krn_impl

// One valid KRN. It owns its texts, kept inline, so parsing never allocates on the heap.
// Only parse_krn creates one.
class ResourceName {
  struct Key {  // the parsers' pass to the constructor below
    explicit Key() = default;  // so that a bare {} from outside cannot stand in for it
  };

 public:
  [[nodiscard]] std::string_view service() const noexcept;
  [[nodiscard]] std::string_view region() const noexcept;  // possibly empty
  [[nodiscard]] std::string_view resource_type() const noexcept;
  [[nodiscard]] const std::optional<Uuid>& org() const noexcept { return org_; }
  [[nodiscard]] const Uuid& resource_id() const noexcept { return resource_id_; }

  // "krn:cvl:" service ":" region ":" org text ":" resource type "/" resource id, with both
  // UUIDs in their lower-case output form.
  [[nodiscard]] KrnText canonical() const noexcept;
  // The org in its output form, or the empty text when the name has no org.
  [[nodiscard]] UuidText org_text() const noexcept;

  // Callable only by the parsers, which alone can name Key; public so that a parser can build the
  // record in place inside its std::expected result instead of copying it there.
  ResourceName(Key, std::string_view service, std::string_view region,
               std::string_view resource_type, const std::optional<Uuid>& org,
               const Uuid& resource_id) noexcept;

 private:
  friend std::expected<ResourceName, KrnError> parse_krn(std::string_view text) noexcept;
  friend std::expected<ResourceName, KrnError> krn_impl::parse_scalar(std::string_view) noexcept;
#if defined(__SSE2__)
  friend std::expected<ResourceName, KrnError> krn_impl::parse_sse2(std::string_view) noexcept;
#endif

  // service, region and resource type, back to back.
  InlineText<max_krn_size> texts_;
  std::uint16_t service_size_ = 0;
  std::uint16_t region_size_ = 0;
  std::optional<Uuid> org_;
  Uuid resource_id_;
};

// Tests the rules in their fixed order and reports only the first that fails.
[[nodiscard]] std::expected<ResourceName, KrnError> parse_krn(std::string_view text) noexcept;

// "" when `text` parses, otherwise the token of its first broken rule.
[[nodiscard]] std::string_view error_kind(std::string_view text) noexcept;

// Segments joined by single hyphens, each a lower-case ASCII letter then lower-case letters and
// digits. False for the empty text.
[[nodiscard]] bool is_name_token(std::string_view text) noexcept;
// Segments joined by single hyphens, each one or more lower-case ASCII letters and digits.
// False for the empty text.
[[nodiscard]] bool is_region_token(std::string_view text) noexcept;

}  // namespace corvalen_kernel
