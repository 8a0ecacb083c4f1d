// The KRN parser's paths, one per instruction set, and the door through which they make records.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "corvalen_kernel/resource_name.hpp"
#include "vector_path.hpp"

namespace corvalen_kernel {

// The individual parser implementations, for the tests and fuzzers that hold the vector path to
// the scalar one. parse_krn uses the one chosen for the target (vector_path.hpp).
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

// Judges the text that `record` holds as parse_krn judges a text, and on success makes the record
// into the one parse_krn makes of that text (the UUIDs lowered, the positions set), without
// copying the text: for the builder, which composes a name straight into its record. On failure
// the record holds no valid name and must not be used.
[[nodiscard]] std::expected<void, KrnError> parse_in_place(ResourceName& record) noexcept;

// Each path gives the same four roads: the record, the canonical text written to `out` with no
// record made, the judgement alone (error_kind's road, which makes no record and writes nothing),
// and the record made in place.
namespace scalar {
[[nodiscard]] std::expected<ResourceName, KrnError> parse(std::string_view text) noexcept;
[[nodiscard]] std::expected<void, KrnError> write_canonical(std::string_view text,
                                                            char* out) noexcept;
[[nodiscard]] std::expected<void, KrnError> judge(std::string_view text) noexcept;
[[nodiscard]] std::expected<void, KrnError> parse_in_place(ResourceName& record) noexcept;
}  // namespace scalar

#if defined(__SSE2__)
namespace sse2 {
[[nodiscard]] std::expected<ResourceName, KrnError> parse(std::string_view text) noexcept;
[[nodiscard]] std::expected<void, KrnError> write_canonical(std::string_view text,
                                                            char* out) noexcept;
[[nodiscard]] std::expected<void, KrnError> judge(std::string_view text) noexcept;
[[nodiscard]] std::expected<void, KrnError> parse_in_place(ResourceName& record) noexcept;
}  // namespace sse2
#endif

namespace chosen = CORVALEN_KERNEL_VECTOR_PATH;
}  // namespace krn_impl

}  // namespace corvalen_kernel
