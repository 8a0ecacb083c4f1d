// A finished large_utf8 result, shared by reference count between its Python object and every
// Arrow export of it; and the builder that writes one row at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "corvalen_columns/chunks.hpp"
#include "corvalen_columns/copy_text.hpp"
#include "corvalen_columns/page_buffer.hpp"
#include "corvalen_columns/prefetch.hpp"

namespace corvalen_columns {

class InputSizedRows;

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

// What a writer with a place of its own throws when its rows take more bytes than the place.
struct RowsOutgrewPlace {};

// Writes the rows of one range in order: each row's validity bit and end offset into the
// result's bitmap and offsets, which the result holds for every row from the start, and its text
// into `data`, which grows as rows come. Offsets count from the start of `data`. Writers of
// ranges that start on a multiple of 8 rows touch disjoint bytes of the bitmap, so they may run
// at once.
class RowWriter : public AppendsText<RowWriter> {
 public:
  RowWriter(std::uint8_t* bits, std::int64_t* offsets, std::int64_t first_row,
            PageBuffer& data) noexcept
      : buffer_(&data),
        bits_(bits),
        offsets_(offsets),
        data_(data.data()),
        capacity_(data.capacity()),
        row_(first_row) {}
  // A writer of rows whose text has a place known ahead: bytes `at` to `end` of `data`, which
  // other writers fill around it at once. Its end offsets count from the start of `data`. It
  // never grows `data`: a row past `end` throws RowsOutgrewPlace.
  RowWriter(std::uint8_t* bits, std::int64_t* offsets, char* data, std::size_t at,
            std::size_t end) noexcept
      : buffer_(nullptr), bits_(bits), offsets_(offsets), data_(data), size_(at), capacity_(end),
        row_(0) {}
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  // Room for `size` more bytes at once, for a caller that knows what its rows will take: one
  // remap instead of a run of them. A writer with a place of its own has its room already.
  void reserve_more(std::size_t size) {
    if (size_ + size > capacity_ && buffer_ != nullptr) grow(size);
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

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::int64_t nulls() const noexcept { return nulls_; }
  [[nodiscard]] std::int64_t next_row() const noexcept { return row_; }

 private:
  [[gnu::cold, gnu::noinline]] void grow(std::size_t more);

  PageBuffer* buffer_;  // null for a writer with a place of its own
  std::uint8_t* bits_;
  std::int64_t* offsets_;
  char* data_;
  std::size_t size_ = 0;
  std::size_t capacity_;
  std::int64_t row_;
  std::int64_t nulls_ = 0;
};

// How a result's text is made room for: a guess of its bytes (a good one saves remapping), and,
// when its rows' texts are read from one place at about the pace the result is written, where the
// first of them starts. The result's text is then placed apart from it in the page
// (PageBuffer::reserve_apart_from), from `placed_from` bytes guessed: below, 4 KiB more would be
// much of what the result takes, for little time.
struct TextPlan {
  // Implicit, so that a guess alone is a plan that places nothing.
  TextPlan(std::size_t guess, const char* source = nullptr) noexcept  // NOLINT
      : bytes(guess), read_from(source) {}
  std::size_t bytes;
  const char* read_from;
  // When not 0, every row takes exactly this many bytes: the call's rows are never null, and
  // each either fails or writes this many. Ranges then write straight into their places.
  std::size_t row_bytes = 0;
  // When not null, every row takes as many bytes as these give it: the call's rows are never
  // null, and each either fails or writes that many. Ranges then write straight into their
  // places too.
  const InputSizedRows* starts = nullptr;
};
inline constexpr std::size_t placed_from = std::size_t{64} << 10;

// A result of a number of rows known up front: the bitmap and the offsets are made once, the
// data grows as rows come. Rows are written through its own writer, in order from the first, or
// through writers of ranges (range_writer) whose texts are then placed into its data.
class TextArrayBuilder {
 public:
  TextArrayBuilder(std::int64_t rows, TextPlan plan);
  TextArrayBuilder(const TextArrayBuilder&) = delete;
  TextArrayBuilder& operator=(const TextArrayBuilder&) = delete;
  ~TextArrayBuilder() {
    if (array_ != nullptr) array_->release();
  }

  void append(std::string_view text) { writer_.append(text); }
  void reserve_more(std::size_t size) { writer_.reserve_more(size); }
  char* room_for(std::size_t size) { return writer_.room_for(size); }
  void append_written(std::size_t size) noexcept { writer_.append_written(size); }
  void append_null() noexcept { writer_.append_null(); }

  // The writer into the result's own data, from row 0.
  [[nodiscard]] RowWriter& writer() noexcept { return writer_; }
  // A writer of the rows from `first_row` on, a multiple of 8, whose text goes to `data` and
  // whose end offsets, counted from the start of `data`, go to offsets[1], offsets[2], ...
  [[nodiscard]] RowWriter range_writer(std::int64_t first_row, PageBuffer& data,
                                       std::int64_t* offsets) noexcept {
    return RowWriter(bits() + first_row / 8, offsets, 0, data);
  }
  // A writer of the rows from `first_row` on, a multiple of 8, straight into the result's data
  // from byte `at` up to byte `end`, with end offsets counted from the data's start.
  [[nodiscard]] RowWriter placed_writer(std::int64_t first_row, std::size_t at,
                                        std::size_t end) noexcept {
    return RowWriter(bits() + first_row / 8, offsets() + first_row, data().data(), at, end);
  }
  [[nodiscard]] std::uint8_t* bits() noexcept {
    return reinterpret_cast<std::uint8_t*>(array_->validity_.data());
  }
  [[nodiscard]] std::int64_t* offsets() noexcept {
    return reinterpret_cast<std::int64_t*>(array_->offsets_.data());
  }
  [[nodiscard]] PageBuffer& data() noexcept { return array_->data_; }

  // The array, holding one reference that the caller now owns. All rows must have been written;
  // `nulls` counts the null rows when they were written by range writers.
  [[nodiscard]] TextArray* finish() noexcept { return finish(writer_.nulls()); }
  [[nodiscard]] TextArray* finish(std::int64_t nulls) noexcept;

 private:
  static TextArray* make_array(std::int64_t rows, TextPlan plan);

  TextArray* array_;
  RowWriter writer_;
};

}  // namespace corvalen_columns
