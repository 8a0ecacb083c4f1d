// What the import must answer for a described column, worked out from the description alone: the
// faults it may name, or the rows a plain, bounds-checked reader gives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "column_description.hpp"
#include "corvalen_columns/arrow_import.hpp"

namespace column_fuzz {

using corvalen_columns::Malformed;
using Where = Malformed::Where;
using Faults = std::vector<Malformed>;

// Every reason the import may give, as documented.
inline constexpr std::string_view documented_reasons[] = {
    "negative length or offset",
    "the length and offset are too large",
    "the null count is out of range",
    "an array of this type has no children",
    "a utf8 array needs 3 buffers",
    "a large_utf8 array needs 3 buffers",
    "a utf8_view array needs at least 3 buffers",
    "a dictionary's indices need two buffers",
    "a numeric array needs two buffers",
    "the buffers are missing",
    "the offsets or views buffer is missing",
    "the data buffer is missing",
    "the validity bitmap is missing",
    "the indices buffer is missing",
    "the values buffer is missing",
    "the dictionary is missing",
    "the variadic buffer sizes are missing",
    "a variadic buffer's size is negative",
    "a variadic buffer is missing",
    "the arrays hold more rows than can be addressed",
    "an offset is negative",
    "the offsets decrease",
    "a view's length is negative",
    "a view names a variadic buffer that does not exist",
    "a view reaches outside its variadic buffer",
    "a dictionary index is out of range",
};

// The import's answer: the wrong type, a refusal naming any one of `faults`, or acceptance of
// `rows` rows. Skip marks a well-formed column too large to generate. The import's guess of the
// result's size is no part of it: the target checks that no guess changes a result.
struct Expected {
  enum class Kind : std::uint8_t { Accept, WrongType, Refuse, Skip };
  Kind kind = Kind::Accept;
  Faults faults = {};
  std::int64_t rows = 0;
};

namespace detail {

// Faults in the fields every array has. Where several checks fail at once, the import may name
// any of them, so all are listed.
inline void field_faults(const ArrayFields& a, std::int64_t width, Where where, Faults& out) {
  if (a.length < 0 || a.offset < 0) {
    out.push_back({"negative length or offset", where});
  } else if (static_cast<__int128>(a.offset) + a.length + 1 > int64_max / width) {
    // (offset + length + 1) * width would pass int64's range.
    out.push_back({"the length and offset are too large", where});
  }
  if (a.null_count < -1 || a.null_count > a.length) {
    out.push_back({"the null count is out of range", where});
  }
  if (a.n_children != 0) out.push_back({"an array of this type has no children", where});
  if (a.buffers_null) out.push_back({"the buffers are missing", where});
  if (!a.buffers_null && a.null_count > 0 && a.n_buffers >= 1 && !a.present(0)) {
    out.push_back({"the validity bitmap is missing", where});
  }
}

inline Faults text_structure_faults(const TextArrayDescription& a, Where where) {
  Faults out;
  field_faults(a, position_width(a.layout), where, out);
  switch (a.layout) {
    case TextLayout::Utf8:
      if (a.n_buffers != 3) out.push_back({"a utf8 array needs 3 buffers", where});
      break;
    case TextLayout::LargeUtf8:
      if (a.n_buffers != 3) out.push_back({"a large_utf8 array needs 3 buffers", where});
      break;
    default:
      if (a.n_buffers < 3) out.push_back({"a utf8_view array needs at least 3 buffers", where});
      break;
  }
  if (a.buffers_null) return out;
  const bool rows_in_use = static_cast<__int128>(a.offset) + a.length > 0;
  if (rows_in_use && a.n_buffers >= 2 && !a.present(1)) {
    out.push_back({"the offsets or views buffer is missing", where});
  }
  if (a.layout == TextLayout::Utf8View && a.variadic_count() > 0) {
    if (!a.present(a.n_buffers - 1)) {
      out.push_back({"the variadic buffer sizes are missing", where});
      return out;
    }
    for (std::int64_t i = 0; i < a.variadic_count(); ++i) {
      const std::int64_t size = a.variadic_sizes.at(static_cast<std::size_t>(i));
      if (size < 0) out.push_back({"a variadic buffer's size is negative", where});
      if (size > 0 && !a.present(2 + i)) out.push_back({"a variadic buffer is missing", where});
    }
  }
  return out;
}

inline Faults index_structure_faults(const IndexArrayDescription& a) {
  Faults out;
  field_faults(a, a.width, Where::Array, out);
  if (a.n_buffers != 2) out.push_back({"a dictionary's indices need two buffers"});
  if (!a.buffers_null && a.length > 0 && a.n_buffers >= 2 && !a.present(1)) {
    out.push_back({"the indices buffer is missing"});
  }
  if (a.dictionary_missing) out.push_back({"the dictionary is missing"});
  return out;
}

inline Faults number_structure_faults(const NumberArrayDescription& a) {
  Faults out;
  field_faults(a, 8, Where::Array, out);
  if (a.n_buffers != 2) out.push_back({"a numeric array needs two buffers"});
  if (!a.buffers_null && a.length > 0 && a.n_buffers >= 2 && !a.present(1)) {
    out.push_back({"the values buffer is missing"});
  }
  return out;
}

// The offset at `at`; an array with no row in use may leave its offsets out, and then has the
// single offset 0.
inline std::int64_t offset_at(const TextArrayDescription& a, std::int64_t at) {
  if (!a.present(1)) return 0;
  return a.offsets.at(static_cast<std::size_t>(at));
}

// The row faults of a text array whose structure is sound: the first broken row, counted from
// `first_row` and named with `where`, and a missing data buffer that a row would read. Which of
// those two comes first is not documented, so either will do.
inline Faults text_row_faults(const TextArrayDescription& a, Where where, std::int64_t first_row) {
  Faults out;
  if (a.layout == TextLayout::Utf8View) {
    for (std::int64_t row = 0; row < a.length; ++row) {
      if (!a.valid(row)) continue;
      const View& v = a.views.at(static_cast<std::size_t>(a.offset + row));
      const std::int64_t at = first_row + row;
      if (v.size < 0) return {{"a view's length is negative", where, at}};
      if (v.size <= 12) continue;
      if (v.buffer < 0 || v.buffer >= a.variadic_count()) {
        return {{"a view names a variadic buffer that does not exist", where, at}};
      }
      if (v.start < 0 ||
          std::int64_t{v.start} + v.size > a.variadic_sizes.at(static_cast<std::size_t>(v.buffer))) {
        return {{"a view reaches outside its variadic buffer", where, at}};
      }
    }
    return out;
  }
  if (offset_at(a, a.offset) < 0) {
    out.push_back({"an offset is negative", where, first_row});
  } else {
    for (std::int64_t row = 0; row < a.length; ++row) {
      if (offset_at(a, a.offset + row + 1) < offset_at(a, a.offset + row)) {
        out.push_back({"the offsets decrease", where, first_row + row});
        break;
      }
    }
  }
  if (!a.present(2) && offset_at(a, a.offset + a.length) != 0) {
    out.push_back({"the data buffer is missing", where == Where::Row ? Where::Array : Where::Dictionary});
  }
  return out;
}

inline Faults index_row_faults(const IndexArrayDescription& a, std::int64_t dictionary_length,
                               std::int64_t first_row) {
  for (std::int64_t row = 0; row < a.length; ++row) {
    if (!a.valid(row)) continue;
    const std::int64_t index = a.index(a.offset + row);
    if (index < 0 || index >= dictionary_length) {
      return {{"a dictionary index is out of range", Where::Row, first_row + row}};
    }
  }
  return {};
}

// Row `row` of a sound text array, read from the description with every bound checked.
inline std::optional<std::string> read_text(const TextArrayDescription& a, std::int64_t row) {
  if (!a.valid(row)) return std::nullopt;
  const std::int64_t at = a.offset + row;
  if (a.layout == TextLayout::Utf8View) {
    const View& v = a.views.at(static_cast<std::size_t>(at));
    if (v.size <= 12) return std::string(v.inline_bytes.data(), static_cast<std::size_t>(v.size));
    const std::string& buffer = a.variadic.at(static_cast<std::size_t>(v.buffer));
    if (std::int64_t{v.start} + v.size > static_cast<std::int64_t>(buffer.size())) std::abort();
    return buffer.substr(static_cast<std::size_t>(v.start), static_cast<std::size_t>(v.size));
  }
  const std::int64_t begin = offset_at(a, at);
  const std::int64_t end = offset_at(a, at + 1);
  if (begin < 0 || end < begin || end > static_cast<std::int64_t>(a.data.size())) std::abort();
  return a.data.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace detail

// The import's answer for the text column, and its rows when it accepts.
inline Expected expect_text(const ColumnDescription& column,
                            std::vector<std::optional<std::string>>& rows) {
  using Kind = Expected::Kind;
  if (column.text_wrong_type) return {Kind::WrongType};
  Expected out;
  auto refuse = [](Faults faults) { return Expected{Kind::Refuse, std::move(faults)}; };
  // Structure checks of a chunk before its rows; chunks in order.
  for (const TextChunkDescription& chunk : column.text_chunks) {
    const TextArrayDescription& texts = chunk.texts;
    if (!chunk.dictionary_encoded) {
      if (auto f = detail::text_structure_faults(texts, Where::Array); !f.empty()) return refuse(f);
      if (!texts.complete) return {Kind::Skip};
      if (auto f = detail::text_row_faults(texts, Where::Row, out.rows); !f.empty()) return refuse(f);
      if (texts.oversized) return {Kind::Skip};
      for (std::int64_t row = 0; row < texts.length; ++row) rows.push_back(detail::read_text(texts, row));
    } else {
      // The indices' own fields and buffers, the dictionary as a whole, its values, the indices.
      const IndexArrayDescription& indices = chunk.indices;
      if (auto f = detail::index_structure_faults(indices); !f.empty()) return refuse(f);
      if (auto f = detail::text_structure_faults(texts, Where::Dictionary); !f.empty()) {
        return refuse(f);
      }
      if (!texts.complete || !indices.complete) return {Kind::Skip};
      if (auto f = detail::text_row_faults(texts, Where::DictionaryValue, 0); !f.empty()) {
        return refuse(f);
      }
      if (auto f = detail::index_row_faults(indices, texts.length, out.rows); !f.empty()) {
        return refuse(f);
      }
      if (texts.oversized) return {Kind::Skip};
      for (std::int64_t row = 0; row < indices.length; ++row) {
        if (!indices.valid(row)) {
          rows.emplace_back();
          continue;
        }
        rows.push_back(detail::read_text(texts, indices.index(indices.offset + row)));
      }
    }
    if (chunk.length() > int64_max / 16 - out.rows) {
      return refuse({{"the arrays hold more rows than can be addressed"}});
    }
    out.rows += chunk.length();
  }
  return out;
}

// The same for the number column; its rows are the values' bits.
inline Expected expect_numbers(const ColumnDescription& column,
                               std::vector<std::optional<std::uint64_t>>& rows) {
  using Kind = Expected::Kind;
  if (column.number_kind == NumberKind::Float64NotAllowed ||
      column.number_kind == NumberKind::DictionaryInt64) {
    return {Kind::WrongType};
  }
  Expected out;
  for (const NumberArrayDescription& chunk : column.number_chunks) {
    if (auto f = detail::number_structure_faults(chunk); !f.empty()) {
      return {Kind::Refuse, std::move(f)};
    }
    if (!chunk.complete) return {Kind::Skip};
    for (std::int64_t row = 0; row < chunk.length; ++row) {
      if (chunk.valid(row)) {
        rows.emplace_back(chunk.bits.at(static_cast<std::size_t>(chunk.offset + row)));
      } else {
        rows.emplace_back();
      }
    }
    out.rows += chunk.length;
  }
  return out;
}

}  // namespace column_fuzz
