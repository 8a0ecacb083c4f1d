// A finished large_utf8 result, shared by reference count between its Python object and every
// Arrow export of it; and the builder that writes one row at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "corvalen_columns/chunks.hpp"
#include "corvalen_columns/page_buffer.hpp"
#include "corvalen_columns/prefetch.hpp"

namespace corvalen_columns {

// Holds no Python object, so the last reference may be dropped on any thread, with or without
// the interpreter lock, even while the interpreter shuts down.
class TextArray {
 public:
  TextArray(const TextArray&) = delete;
  TextArray& operator=(const TextArray&) = delete;

  void retain() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  [[nodiscard]] std::int64_t length() const noexcept { return length_; }
  [[nodiscard]] std::int64_t null_count() const noexcept { return null_count_; }
  [[nodiscard]] bool valid(std::int64_t row) const noexcept {
    return bit_set(validity_bits(), row);
  }
  [[nodiscard]] std::string_view text(std::int64_t row) const noexcept {
    const std::int64_t* offsets = offset_values();
    return {data_.data() + offsets[row], static_cast<std::size_t>(offsets[row + 1] - offsets[row])};
  }

  [[nodiscard]] const std::uint8_t* validity_bits() const noexcept {
    return reinterpret_cast<const std::uint8_t*>(validity_.data());
  }
  [[nodiscard]] const std::int64_t* offset_values() const noexcept {
    return reinterpret_cast<const std::int64_t*>(offsets_.data());
  }
  [[nodiscard]] const char* data() const noexcept { return data_.data(); }

 private:
  friend class TextArrayBuilder;
  TextArray() noexcept = default;
  ~TextArray() = default;

  std::atomic<std::int64_t> references_{1};
  std::int64_t length_ = 0;
  std::int64_t null_count_ = 0;
  PageBuffer validity_;
  PageBuffer offsets_;
  PageBuffer data_;
};

// Writes rows in order. The number of rows is known up front, so the bitmap and the offsets are
// mapped once; the data grows as rows come.
class TextArrayBuilder {
 public:
  // `data_hint` is a guess of the data bytes; a good one saves remapping.
  TextArrayBuilder(std::int64_t rows, std::size_t data_hint);
  TextArrayBuilder(const TextArrayBuilder&) = delete;
  TextArrayBuilder& operator=(const TextArrayBuilder&) = delete;
  ~TextArrayBuilder() {
    if (array_ != nullptr) array_->release();
  }

  void append(std::string_view text) {
    char* const at = room_for(text.size());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    append_written(text.size());
  }
  // Room for `size` more bytes at once, for a caller that knows what its rows will take: one
  // remap instead of a run of them.
  void reserve_more(std::size_t size) {
    if (size_ + size > capacity_) grow(size);
  }
  // Where the next row's `size` bytes go, for a computation that writes them in place; the row is
  // kept by append_written(size), and nothing is kept until then.
  char* room_for(std::size_t size) {
    if (size_ + size > capacity_) [[unlikely]] grow(size);
    prefetch_ahead<true>(data_ + size_);
    return data_ + size_;
  }
  void append_written(std::size_t size) noexcept {
    size_ += size;
    bits_[row_ >> 3] |= static_cast<std::uint8_t>(1u << (row_ & 7));
    offsets_[++row_] = static_cast<std::int64_t>(size_);
  }
  void append_null() noexcept {
    ++nulls_;
    offsets_[++row_] = static_cast<std::int64_t>(size_);
  }

  // The array, holding one reference that the caller now owns. All rows must have been written.
  [[nodiscard]] TextArray* finish() noexcept;

 private:
  [[gnu::cold, gnu::noinline]] void grow(std::size_t more);

  TextArray* array_;
  std::uint8_t* bits_ = nullptr;
  std::int64_t* offsets_ = nullptr;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::int64_t row_ = 0;
  std::int64_t nulls_ = 0;
};

}  // namespace corvalen_columns
