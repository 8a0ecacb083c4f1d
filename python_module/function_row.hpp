// What both modules' tables read out of a function's row (functions.hpp), all at compile time:
// its parameter names, whether a row can be invalid, and its docstrings.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "functions.hpp"
#include "outcome.hpp"

namespace corvalen_binding {

// The names alone of a parameter list, in order, as the binder takes them.
template <const auto& List>
inline constexpr auto names_of = [] {
  std::array<std::string_view, std::size(List)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = List[i].name;
  return names;
}();

template <class Row, std::size_t... Index>
constexpr bool kinds_match(std::index_sequence<Index...>) noexcept {
  using Values = typename OperationTraits<decltype(Row::operation)>::Values;
  return (std::is_same_v<typename ValueOfKind<Row::parameters[Index].kind>::type,
                         std::tuple_element_t<Index, Values>> &&
          ...);
}

// A row is well formed when its operation takes one value of each parameter's kind, in order.
template <class Row>
constexpr bool well_formed() noexcept {
  constexpr std::size_t arity = OperationTraits<decltype(Row::operation)>::arity;
  if constexpr (std::size(Row::parameters) != arity) {
    return false;
  } else {
    return kinds_match<Row>(std::make_index_sequence<arity>());
  }
}

// Whether some argument can make the function fail with a token: its operation gives an error.
template <class Row>
constexpr bool can_fail() noexcept {
  using Outcome = typename OperationTraits<decltype(Row::operation)>::Outcome;
  return is_expected<std::remove_cvref_t<Outcome>>;
}

// A docstring in the interpreter's text-signature form: "name(parameters[, keywords])", a line
// "--", an empty line, then the description's pieces. Writes it to `out` when given; returns its
// size either way.
inline constexpr std::string_view no_tail;

template <class Row>
constexpr std::size_t write_docstring(std::string_view keywords,
                                      std::span<const std::string_view> description,
                                      std::string_view tail, char* out) noexcept {
  std::size_t size = 0;
  auto put = [&](std::string_view text) {
    if (out != nullptr) {
      for (char c : text) out[size++] = c;
    } else {
      size += text.size();
    }
  };
  put(Row::name);
  put("(");
  for (std::size_t i = 0; i < std::size(Row::parameters); ++i) {
    if (i > 0) put(", ");
    put(Row::parameters[i].name);
  }
  if (!keywords.empty()) {
    put(", ");
    put(keywords);
  }
  put(")\n--\n\n");
  for (std::string_view piece : description) put(piece);
  if (!description.empty()) put(tail);
  return size;
}

// The docstring as a NUL-terminated static text. `Keywords` follow the parameters in the
// signature line; `Column` picks the column description; `Tail` ends every description.
template <class Row, const std::string_view& Keywords, bool Column,
          const std::string_view& Tail = no_tail>
struct Docstring {
  static constexpr std::span<const std::string_view> description() noexcept {
    if constexpr (Column) {
      return Row::column_description;
    } else {
      return Row::description;
    }
  }
  static constexpr std::size_t size =
      write_docstring<Row>(Keywords, description(), Tail, nullptr);
  static constexpr std::array<char, size + 1> text = [] {
    std::array<char, size + 1> bytes{};
    write_docstring<Row>(Keywords, description(), Tail, bytes.data());
    return bytes;
  }();
  // What the interpreter shows as __doc__: the text below the signature line and "--".
  static constexpr std::string_view shown() noexcept {
    constexpr std::size_t head = write_docstring<Row>(Keywords, {}, Tail, nullptr);
    return std::string_view(text.data() + head, size - head);
  }
};

}  // namespace corvalen_binding
