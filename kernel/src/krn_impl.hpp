// The KRN parser's paths, one per instruction set, and the door through which they make records.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "corvalen_kernel/resource_name.hpp"

namespace corvalen_kernel {

// The individual parser implementations, for the tests and fuzzers that hold the vector path to
// the scalar one. parse_krn uses the best one compiled for the target.
namespace krn_impl {

// What only the parsers and the builder may do to a record: make one, reach its bytes, set its
// positions.
struct RecordAccess {
  [[nodiscard]] static ResourceName::Key key() noexcept { return {}; }
  [[nodiscard]] static char* text_bytes(ResourceName& record) noexcept {
    return record.text_bytes();
  }
  static void set_layout(ResourceName& record, std::size_t service_end, std::size_t region_end,
                         std::size_t org_end, std::size_t type_end) noexcept {
    record.set_layout(service_end, region_end, org_end, type_end);
  }
};

[[nodiscard]] std::expected<ResourceName, KrnError> parse_scalar(std::string_view text) noexcept;
#if defined(__SSE2__)
[[nodiscard]] std::expected<ResourceName, KrnError> parse_sse2(std::string_view text) noexcept;
// write_canonical on the SSE2 parser.
[[nodiscard]] std::expected<void, KrnError> write_canonical_sse2(std::string_view text,
                                                                 char* out) noexcept;
// The SSE2 parser's judgement alone: error_kind's road, which makes no record and writes nothing.
[[nodiscard]] std::expected<void, KrnError> judge_sse2(std::string_view text) noexcept;
#endif
// Judges the text that `record` holds as parse_krn judges a text, and on success makes the record
// into the one parse_krn makes of that text (the UUIDs lowered, the positions set), without
// copying the text: for the builder, which composes a name straight into its record. On failure
// the record holds no valid name and must not be used.
[[nodiscard]] std::expected<void, KrnError> parse_in_place(ResourceName& record) noexcept;
#if defined(__SSE2__)
[[nodiscard]] std::expected<void, KrnError> parse_in_place_sse2(ResourceName& record) noexcept;
#endif
// The same three roads on the scalar parser: through its record, which it then copies or drops.
[[nodiscard]] std::expected<void, KrnError> write_canonical_scalar(std::string_view text,
                                                                   char* out) noexcept;
[[nodiscard]] std::expected<void, KrnError> judge_scalar(std::string_view text) noexcept;
[[nodiscard]] std::expected<void, KrnError> parse_in_place_scalar(ResourceName& record) noexcept;

// The one place the parser is chosen, at compile time: SSE2, the x86-64 baseline that every
// x86-64 CPU runs, else the scalar parser.
namespace chosen {
#if defined(__SSE2__)
inline std::expected<ResourceName, KrnError> parse(std::string_view text) noexcept {
  return parse_sse2(text);
}
inline std::expected<void, KrnError> write_canonical(std::string_view text, char* out) noexcept {
  return write_canonical_sse2(text, out);
}
inline std::expected<void, KrnError> judge(std::string_view text) noexcept {
  return judge_sse2(text);
}
inline std::expected<void, KrnError> parse_in_place(ResourceName& record) noexcept {
  return parse_in_place_sse2(record);
}
#else
inline std::expected<ResourceName, KrnError> parse(std::string_view text) noexcept {
  return parse_scalar(text);
}
inline std::expected<void, KrnError> write_canonical(std::string_view text, char* out) noexcept {
  return write_canonical_scalar(text, out);
}
inline std::expected<void, KrnError> judge(std::string_view text) noexcept {
  return judge_scalar(text);
}
inline std::expected<void, KrnError> parse_in_place(ResourceName& record) noexcept {
  return parse_in_place_scalar(record);
}
#endif
}  // namespace chosen
}  // namespace krn_impl

}  // namespace corvalen_kernel
