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
  using Values = std::tuple<std::remove_cvref_t<Parameters>...>;
  static constexpr std::size_t arity = sizeof...(Parameters);
};
template <class Result, class... Parameters>
struct OperationTraits<Result (*)(Parameters...)> : OperationTraits<Result (*)(Parameters...) noexcept> {};

template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<std::expected<T, E>> = true;

inline std::string_view text_of(std::string_view text) noexcept { return text; }
template <class Text>
std::string_view text_of(const Text& text) noexcept {
  return text.view();
}

// The text of a success value: the row's Render picks it, or the value is a text itself.
template <auto Render, class Value>
std::string_view render(const Value& value) noexcept {
  if constexpr (std::is_null_pointer_v<decltype(Render)>) {
    return text_of(value);
  } else {
    return Render(value);
  }
}

}  // namespace corvalen_binding
