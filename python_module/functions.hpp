// Every function of both modules, one row each: its name, its parameters and their kinds, its
// kernel operation, how its result text is picked, and its two docstrings.
//
// A function's whole road is its row here, the shared call paths (call_path.hpp for one call,
// column_call_path.hpp for columns), its typed end (operations.hpp) and its kernel operation.
// Both modules' tables and the column module's `_functions` are made from `Functions`, so the
// order stands here alone. Adding a function means adding a row and a kernel operation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "corvalen_kernel/resource_name.hpp"
#include "operations.hpp"

namespace corvalen_binding {

// What a parameter takes, which chooses its conversion: a text, a signed 64-bit integer, or a
// millisecond timestamp (a number read as a double).
enum class Kind : unsigned char { text, int64, unix_ms };

// The kind's name as `_functions` gives it.
constexpr std::string_view kind_name(Kind kind) noexcept {
  switch (kind) {
    case Kind::text: return "text";
    case Kind::int64: return "int64";
    case Kind::unix_ms: return "unix_ms";
  }
  return "";
}

// The value type the operation takes for a parameter of that kind.
template <Kind K>
struct ValueOfKind;
template <>
struct ValueOfKind<Kind::text> {
  using type = std::string_view;
};
template <>
struct ValueOfKind<Kind::int64> {
  using type = std::int64_t;
};
template <>
struct ValueOfKind<Kind::unix_ms> {
  using type = double;
};

// Names are string literals: messages pass their NUL-terminated bytes to the interpreter.
struct Parameter {
  std::string_view name;
  Kind kind;
};

// The parameter lists; functions that take the same parameters share one, and so the interned
// name objects the per-call binder matches keywords with.
namespace parameters {
inline constexpr Parameter sum[] = {{"a", Kind::int64}, {"b", Kind::int64}};
inline constexpr Parameter text[] = {{"s", Kind::text}};
inline constexpr Parameter build[] = {{"service", Kind::text}, {"region", Kind::text},
                                      {"org", Kind::text}, {"resource_type", Kind::text},
                                      {"resource_id", Kind::text}};
inline constexpr Parameter mint[] = {{"unix_ms", Kind::unix_ms}, {"rand_hex", Kind::text}};
}  // namespace parameters

// The note every column function whose rows can be invalid ends with.
inline constexpr std::string_view rows_note =
    "\n\nNull rows stay null. An invalid row raises ValueError(token) with the note \"at row "
    "N\",\nor becomes a null row with errors=\"null\".";

// A row's fields: `name`; `parameters`; `operation`, the kernel operation or typed end run for a
// call or a column row; `render`, when not null, picks the result text out of the operation's
// success value; `description` and `column_description`, the docstrings' text below their
// signature lines. A row may also give `write_row(sink, values...)`, which a column row runs
// instead of the operation to write its text straight into the result.
namespace rows {

using namespace operations;  // NOLINT: the rows name the typed ends

struct sum_as_string {
  static constexpr std::string_view name = "sum_as_string";
  static constexpr const auto& parameters = parameters::sum;
  static constexpr auto operation = &operations::sum_as_string;
  static constexpr auto render = nullptr;
  static constexpr std::string_view description[] = {
      "Python-callable wrapper over [`corvalen_kernel::sum`], returning the result as a string\n"
      "(the canonical first binding of the binding layer: a real value crossing the "
      "foreign-function boundary)."};
  static constexpr std::string_view column_description[] = {
      "The decimal text of a + b for every row of two int64 columns, wrapping on overflow.\n\n"
      "Null rows stay null."};
};

struct krn_canonicalize {
  static constexpr std::string_view name = "krn_canonicalize";
  static constexpr const auto& parameters = parameters::text;
  static constexpr auto operation = &kernel::parse_krn;
  static constexpr auto render = &canonical_of;
  static constexpr std::string_view description[] = {
      "Parse `s` and return its canonical form, or raise `ValueError(kind)` on an invalid KRN."};
  static constexpr std::string_view column_description[] = {
      "The canonical form of every KRN in the column `s`.", rows_note};

  // A canonical text is exactly as long as its name: a split call places every range of rows
  // before computing them.
  static constexpr std::size_t bytes_beyond_inputs = 0;

  // So the kernel writes it straight into the result: no record is made, and the name's bytes
  // are copied once instead of twice. A text
  // longer than any name is refused whole and written nowhere, so the room asked for stops at
  // that size and a huge bad row grows nothing.
  template <class Sink>
  static std::string_view write_row(Sink& sink, std::string_view text) {
    char* const room = sink.room_for(std::min(text.size(), kernel::max_krn_size));
    const auto written = kernel::write_canonical(text, room);
    if (!written) [[unlikely]] return written.error().kind();
    sink.append_written(text.size());
    return {};
  }
};

struct krn_error_kind {
  static constexpr std::string_view name = "krn_error_kind";
  static constexpr const auto& parameters = parameters::text;
  static constexpr auto operation = &operations::krn_error_kind;
  static constexpr auto render = nullptr;
  static constexpr std::string_view description[] = {
      "Return the stable `KrnError::kind()` token for an invalid KRN, or `\"\"` if `s` parses."};
  static constexpr std::string_view column_description[] = {
      "For every row of `s`: the `KrnError::kind()` token of an invalid KRN, or \"\" if it "
      "parses.\n\nNull rows stay null; no row is invalid."};
};

struct krn_build {
  static constexpr std::string_view name = "krn_build";
  static constexpr const auto& parameters = parameters::build;
  static constexpr auto operation = &kernel::build_name;
  static constexpr auto render = &canonical_of;
  // A valid name is its five fields and "krn:cvl:", three ':' and a '/', and its canonical text
  // is as long: a split call places every range of rows before computing them.
  static constexpr std::size_t bytes_beyond_inputs = 12;
  static constexpr std::string_view description[] = {
      "Build a KRN from typed fields and return its canonical form, or raise `ValueError(kind)`."};
  static constexpr std::string_view column_description[] = {
      "Build a KRN from the typed fields of every row of five columns and give its canonical "
      "form.\nA null in any of the five columns gives a null row. An invalid row raises\n"
      "ValueError(token) with the note \"at row N\", or becomes a null row with errors=\"null\"."};
};

struct krn_service {
  static constexpr std::string_view name = "krn_service";
  static constexpr const auto& parameters = parameters::text;
  static constexpr auto operation = &kernel::parse_krn;
  static constexpr auto render = &service_of;
  static constexpr std::string_view description[] = {
      "Parse `s` and return its service field, or raise `ValueError(kind)`."};
  static constexpr std::string_view column_description[] = {
      "The service field of every KRN in the column `s`.", rows_note};
};

struct krn_region {
  static constexpr std::string_view name = "krn_region";
  static constexpr const auto& parameters = parameters::text;
  static constexpr auto operation = &kernel::parse_krn;
  static constexpr auto render = &region_of;
  static constexpr std::string_view description[] = {
      "Parse `s` and return its region field, or raise `ValueError(kind)`."};
  static constexpr std::string_view column_description[] = {
      "The region field of every KRN in the column `s`.", rows_note};
};

struct krn_org {
  static constexpr std::string_view name = "krn_org";
  static constexpr const auto& parameters = parameters::text;
  static constexpr auto operation = &kernel::parse_krn;
  static constexpr auto render = &org_of;
  static constexpr std::string_view description[] = {
      "Parse `s` and return its org field (hyphenated UUID, or `\"\"` if absent), or raise "
      "`ValueError(kind)`."};
  static constexpr std::string_view column_description[] = {
      "The org field (hyphenated UUID, or \"\" if absent) of every KRN in the column `s`.",
      rows_note};
};

struct krn_resource_type {
  static constexpr std::string_view name = "krn_resource_type";
  static constexpr const auto& parameters = parameters::text;
  static constexpr auto operation = &kernel::parse_krn;
  static constexpr auto render = &resource_type_of;
  static constexpr std::string_view description[] = {
      "Parse `s` and return its resource-type field, or raise `ValueError(kind)`."};
  static constexpr std::string_view column_description[] = {
      "The resource-type field of every KRN in the column `s`.", rows_note};
};

struct krn_resource_id {
  static constexpr std::string_view name = "krn_resource_id";
  static constexpr const auto& parameters = parameters::text;
  static constexpr auto operation = &kernel::parse_krn;
  static constexpr auto render = &resource_id_of;
  static constexpr std::string_view description[] = {
      "Parse `s` and return its resource-id field (hyphenated UUID), or raise "
      "`ValueError(kind)`."};
  static constexpr std::string_view column_description[] = {
      "The resource-id field (hyphenated UUID) of every KRN in the column `s`.", rows_note};
  // A hyphenated UUID: every text takes the same bytes, as mint_uuid7's does.
  static constexpr std::size_t row_bytes = kernel::uuid_text_size;
};

struct mint_uuid7 {
  static constexpr std::string_view name = "mint_uuid7";
  static constexpr const auto& parameters = parameters::mint;
  static constexpr auto operation = &operations::mint_uuid7;
  static constexpr auto render = nullptr;
  static constexpr std::string_view description[] = {
      "Mint a UUIDv7 from an injected millisecond timestamp and a 20-char lowercase hex string "
      "of\nentropy (raises `ValueError(\"bad-rand-hex\")` if `rand_hex` is malformed, or\n"
      "`ValueError(\"bad-unix-ms\")` if `unix_ms` is not finite/non-negative/integral)."};
  static constexpr std::string_view column_description[] = {
      "A UUIDv7 for every row, from a millisecond timestamp column (int64 or float64, or one\n"
      "number for every row) and a column of 20-char lowercase hex entropy.",
      rows_note};
  // Every UUID's text takes the same bytes, so that the ranges of a split call know their places.
  static constexpr std::size_t row_bytes = kernel::uuid_text_size;

  // The UUID's text is written straight into the sink, at its fixed size. Made on the stack and
  // then copied in, a 10-million-row call took 108-113 ms on one thread against 89-90, and
  // 11.2-11.4 ms on 15 threads against 9.6-10.0.
  template <class Sink>
  static std::string_view write_row(Sink& sink, double unix_ms, std::string_view rand_hex) {
    const auto uuid = kernel::mint_uuid7(unix_ms, rand_hex);
    if (!uuid) [[unlikely]] return uuid.error().kind();
    uuid->write_hyphenated(sink.room_for(kernel::uuid_text_size));
    sink.append_written(kernel::uuid_text_size);
    return {};
  }
};

struct krn_cedar_entity_type {
  static constexpr std::string_view name = "krn_cedar_entity_type";
  static constexpr const auto& parameters = parameters::text;
  static constexpr auto operation = &operations::krn_cedar_entity_type;
  static constexpr auto render = nullptr;
  static constexpr std::string_view description[] = {
      "Parse `s` and return its Cedar entity type (e.g. `Cvl::Iam::Project`), or raise "
      "`ValueError(kind)`."};
  static constexpr std::string_view column_description[] = {
      "The Cedar entity type (e.g. `Cvl::Iam::Project`) of every KRN in the column `s`.",
      rows_note};
};

struct krn_cedar_entity_id {
  static constexpr std::string_view name = "krn_cedar_entity_id";
  static constexpr const auto& parameters = parameters::text;
  static constexpr auto operation = &kernel::parse_krn;
  static constexpr auto render = &cedar_entity_id_of;
  static constexpr std::string_view description[] = {
      "Parse `s` and return its Cedar entity id, or raise `ValueError(kind)`."};
  static constexpr std::string_view column_description[] = {
      "The Cedar entity id of every KRN in the column `s`.", rows_note};
  // A hyphenated UUID: every text takes the same bytes, as mint_uuid7's does.
  static constexpr std::size_t row_bytes = kernel::uuid_text_size;
};

}  // namespace rows

template <class... Rows>
struct FunctionList {};

// Both modules' functions, in the order they are registered and listed in __all__.
using Functions =
    FunctionList<rows::sum_as_string, rows::krn_canonicalize, rows::krn_error_kind,
                 rows::krn_build, rows::krn_service, rows::krn_region, rows::krn_org,
                 rows::krn_resource_type, rows::krn_resource_id, rows::mint_uuid7,
                 rows::krn_cedar_entity_type, rows::krn_cedar_entity_id>;

}  // namespace corvalen_binding
