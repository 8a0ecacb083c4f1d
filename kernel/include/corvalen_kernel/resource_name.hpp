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

namespace krn_impl {
struct RecordAccess;
}  // namespace krn_impl

// One valid KRN. It owns its texts, kept inline, so parsing never allocates on the heap.
// Only parse_krn creates one.
class ResourceName {
  struct Key {};  // the parsers' pass to the constructor below

 public:
  [[nodiscard]] std::string_view service() const noexcept { return piece(8, service_end_); }
  [[nodiscard]] std::string_view region() const noexcept {  // possibly empty
    return piece(service_end_ + 1, region_end_);
  }
  [[nodiscard]] std::string_view resource_type() const noexcept {
    return piece(org_end_ + 1, type_end_);
  }
  // The two UUIDs are decoded from the record's text only when asked for: most callers want a
  // text, which the record holds already.
  [[nodiscard]] std::optional<Uuid> org() const noexcept;
  [[nodiscard]] Uuid resource_id() const noexcept;

  // "krn:cvl:" service ":" region ":" org text ":" resource type "/" resource id, with both
  // UUIDs in their lower-case output form, held by the record: valid while the record lives.
  [[nodiscard]] std::string_view canonical_view() const noexcept { return text_.view(); }
  // The org in its output form, or the empty text when the name has no org, held by the record.
  [[nodiscard]] std::string_view org_view() const noexcept {
    return piece(region_end_ + 1, org_end_);
  }
  // hyphenated() of the resource id, held by the record: valid while the record lives.
  [[nodiscard]] std::string_view resource_id_text() const noexcept {
    return piece(type_end_ + 1, text_.size());
  }

  // Callable only by the parsers and the builder, which alone can get a Key; public so that they
  // can build the record in place inside its std::expected result instead of copying it there.
  // `text` is the whole valid KRN and the positions are those of its last four colons and its
  // slash.
  ResourceName(Key, std::string_view text, std::size_t service_end, std::size_t region_end,
               std::size_t org_end, std::size_t type_end) noexcept;
  // A record whose `size` bytes of canonical text its maker writes itself, through text_bytes(),
  // before setting the positions with set_layout().
  ResourceName(Key, std::size_t size) noexcept { (void)text_.extend(size); }

 private:
  // The parsers and the builder make and fill records through this one door (krn_impl.hpp).
  friend struct krn_impl::RecordAccess;

  [[nodiscard]] char* text_bytes() noexcept { return const_cast<char*>(text_.data()); }
  void set_layout(std::size_t service_end, std::size_t region_end, std::size_t org_end,
                  std::size_t type_end) noexcept {
    // A valid KRN is at most 512 bytes, so every position fits 16 bits.
    service_end_ = static_cast<std::uint16_t>(service_end);
    region_end_ = static_cast<std::uint16_t>(region_end);
    org_end_ = static_cast<std::uint16_t>(org_end);
    type_end_ = static_cast<std::uint16_t>(type_end);
  }

  [[nodiscard]] std::string_view piece(std::size_t begin, std::size_t end) const noexcept {
    return {text_.data() + begin, end - begin};
  }

  // The canonical text itself: the input with the UUIDs' hex letters in lower case. Every view
  // and the canonical text are then slices of one copy of the input, made once by the parser.
  KrnText text_;
  std::uint16_t service_end_ = 0;  // positions of the separators that end each piece
  std::uint16_t region_end_ = 0;
  std::uint16_t org_end_ = 0;
  std::uint16_t type_end_ = 0;
};

// Tests the rules in their fixed order and reports only the first that fails.
[[nodiscard]] std::expected<ResourceName, KrnError> parse_krn(std::string_view text) noexcept;

// Judges `text` exactly as parse_krn does and, when it is valid, writes its canonical text to
// `out`: text.size() bytes, since the canonical text only changes the UUIDs' case. Writes nothing
// when the text is invalid. For a caller that wants the text alone, in memory of its own: no
// record is made, and the bytes are copied once.
[[nodiscard]] std::expected<void, KrnError> write_canonical(std::string_view text,
                                                            char* out) noexcept;

// "" when `text` parses, otherwise the token of its first broken rule.
[[nodiscard]] std::string_view error_kind(std::string_view text) noexcept;

// Segments joined by single hyphens, each a lower-case ASCII letter then lower-case letters and
// digits. False for the empty text.
[[nodiscard]] bool is_name_token(std::string_view text) noexcept;
// Segments joined by single hyphens, each one or more lower-case ASCII letters and digits.
// False for the empty text.
[[nodiscard]] bool is_region_token(std::string_view text) noexcept;

}  // namespace corvalen_kernel
