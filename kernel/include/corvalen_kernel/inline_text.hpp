// A text with a fixed capacity stored inside the object, so kernel results never touch the heap.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace corvalen_kernel {

// Every kernel text result is bounded (a KRN is at most 512 bytes, a UUID 36), so results keep
// their bytes inline. Writers size their output up front and never write past Capacity.
template <std::size_t Capacity>
class InlineText {
 public:
  static constexpr std::size_t capacity = Capacity;

  // User-provided, so that a value-initialised text (std::expected's in-place default, say)
  // leaves its bytes alone instead of zeroing the whole capacity.
  constexpr InlineText() noexcept {}  // NOLINT(modernize-use-equals-default)
  explicit InlineText(std::string_view text) noexcept { append(text); }
  // A result travels by value through std::expected and the call path; copying only the bytes in
  // use keeps each hop proportional to the text rather than to the capacity.
  InlineText(const InlineText& other) noexcept : size_(other.size_) {
    if (size_ != 0) std::memcpy(bytes_.data(), other.bytes_.data(), size_);
  }
  InlineText& operator=(const InlineText& other) noexcept {
    if (this != &other) {
      size_ = other.size_;
      if (size_ != 0) std::memcpy(bytes_.data(), other.bytes_.data(), size_);
    }
    return *this;
  }

  [[nodiscard]] const char* data() const noexcept { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] std::string_view view() const noexcept { return {bytes_.data(), size_}; }

  // Hands out room for `count` more bytes; the caller must write all of them.
  [[nodiscard]] char* extend(std::size_t count) noexcept {
    char* at = bytes_.data() + size_;
    size_ += count;
    return at;
  }
  void append(std::string_view text) noexcept {
    if (!text.empty()) std::memcpy(extend(text.size()), text.data(), text.size());
  }
  void push_back(char byte) noexcept { *extend(1) = byte; }
  // Gives back bytes handed out by extend() but not used.
  void shrink_to(std::size_t size) noexcept { size_ = size; }

  friend bool operator==(const InlineText& text, std::string_view other) noexcept {
    return text.view() == other;
  }

 private:
  // Left uninitialised on purpose: only the first size_ bytes are ever read.
  std::array<char, Capacity> bytes_;
  std::size_t size_ = 0;
};

}  // namespace corvalen_kernel
