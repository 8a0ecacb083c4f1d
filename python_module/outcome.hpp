// What an operation takes and gives, read without the interpreter: its parameter types, its error
// token or its text.
#pragma once

#include <cstddef>
#include <expected>
#include <tuple>
#include <string_view>
#include <type_traits>

namespace corvalen_binding {

template <class Operation>
struct OperationTraits;

// Operations are plain functions; their parameter types choose the conversions. Kernel operations
// are noexcept; one that may throw is still safe, since the entry's guard catches everything.
template <class Result, class... Parameters>
struct OperationTraits<Result (*)(Parameters...) noexcept> {
  using Outcome = Result;
  using Values = std::tuple<std::remove_cvref_t<Parameters>...>;
  static constexpr std::size_t arity = sizeof...(Parameters);
};
template <class Result, class... Parameters>
struct OperationTraits<Result (*)(Parameters...)> : OperationTraits<Result (*)(Parameters...) noexcept> {};

// A row's operation is a constant member, whose type is a constant pointer.
template <class Operation>
struct OperationTraits<Operation const> : OperationTraits<Operation> {};

template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<std::expected<T, E>> = true;

// A result text that is ASCII by the way it was made, so that its str can be made without the
// UTF-8 decoder.
struct AsciiText {
  std::string_view text;
};

// A result text that is the bytes `begin` to `begin + text.size()` of the text argument at
// position `argument`, where that argument is ASCII (a valid name, say) and the piece is not all
// of it.
struct ArgumentPiece {
  std::string_view text;
  std::size_t argument;
  std::size_t begin;
};

inline std::string_view text_of(std::string_view text) noexcept { return text; }
inline AsciiText text_of(AsciiText text) noexcept { return text; }
inline ArgumentPiece text_of(ArgumentPiece piece) noexcept { return piece; }
// Kernel texts kept inline are ASCII wherever they are made: digits, UUIDs, tokens, names that
// parsed.
template <class Text>
AsciiText text_of(const Text& text) noexcept {
  return {text.view()};
}

// The bytes of a result text, whatever way its str would be made.
inline std::string_view view_of(std::string_view text) noexcept { return text; }
inline std::string_view view_of(AsciiText text) noexcept { return text.text; }
inline std::string_view view_of(ArgumentPiece piece) noexcept { return piece.text; }

// The text of a success value: the row's Render picks it, or the value is a text itself.
template <auto Render, class Value>
auto render(const Value& value) noexcept {
  if constexpr (std::is_null_pointer_v<decltype(Render)>) {
    return text_of(value);
  } else {
    return Render(value);
  }
}

}  // namespace corvalen_binding
