// Building a TextArray.
#include "corvalen_columns/text_array.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace corvalen_columns {

TextArrayBuilder::TextArrayBuilder(std::int64_t rows, std::size_t data_hint)
    : array_(new TextArray()) {
  std::unique_ptr<TextArray, void (*)(TextArray*)> guard(array_, [](TextArray* a) { a->release(); });
  const auto count = static_cast<std::size_t>(rows);
  // Never empty: a consumer may read the single offset of an empty array, and Arrow wants real
  // pointers for the data even when it holds no byte.
  array_->validity_.reserve(count / 8 + 1);
  array_->validity_.zero(count / 8 + 1);
  array_->offsets_.reserve((count + 1) * sizeof(std::int64_t));
  array_->data_.reserve(std::max<std::size_t>(data_hint, 1));
  bits_ = reinterpret_cast<std::uint8_t*>(array_->validity_.data());
  offsets_ = reinterpret_cast<std::int64_t*>(array_->offsets_.data());
  data_ = array_->data_.data();
  capacity_ = array_->data_.capacity();
  offsets_[0] = 0;
  array_->length_ = rows;
  guard.release();
}

void TextArrayBuilder::grow(std::size_t more) {
  // Doubling keeps the remaps few; pages past the end cost address space only.
  array_->data_.reserve(std::max(capacity_ * 2, size_ + more));
  data_ = array_->data_.data();
  capacity_ = array_->data_.capacity();
}

TextArray* TextArrayBuilder::finish() noexcept {
  array_->null_count_ = nulls_;
  return std::exchange(array_, nullptr);
}

}  // namespace corvalen_columns
