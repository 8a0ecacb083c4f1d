// Building a TextArray.
#include "corvalen_columns/text_array.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace corvalen_columns {

TextArray* TextArrayBuilder::make_array(std::int64_t rows, TextPlan plan) {
  std::unique_ptr<TextArray, void (*)(TextArray*)> array(new TextArray(),
                                                         [](TextArray* a) { a->release(); });
  const auto count = static_cast<std::size_t>(rows);
  // Never empty: a consumer may read the single offset of an empty array, and Arrow wants real
  // pointers for the data even when it holds no byte.
  array->validity_.reserve(count / 8 + 1);
  array->validity_.zero(count / 8 + 1);
  array->offsets_.reserve((count + 1) * sizeof(std::int64_t));
  if (plan.read_from != nullptr && plan.bytes >= placed_from) {
    array->data_.reserve_apart_from(plan.bytes, plan.read_from);
  } else {
    array->data_.reserve(std::max<std::size_t>(plan.bytes, 1));
  }
  reinterpret_cast<std::int64_t*>(array->offsets_.data())[0] = 0;
  array->length_ = rows;
  return array.release();
}

TextArrayBuilder::TextArrayBuilder(std::int64_t rows, TextPlan plan)
    : array_(make_array(rows, plan)),
      writer_(reinterpret_cast<std::uint8_t*>(array_->validity_.data()),
              reinterpret_cast<std::int64_t*>(array_->offsets_.data()), 0, array_->data_) {}

void RowWriter::grow(std::size_t more) {
  if (buffer_ == nullptr) throw RowsOutgrewPlace{};
  // Doubling keeps the remaps few; pages past the end cost address space only.
  buffer_->reserve(std::max(capacity_ * 2, size_ + more));
  data_ = buffer_->data();
  capacity_ = buffer_->capacity();
}

TextArray* TextArrayBuilder::finish(std::int64_t nulls) noexcept {
  array_->null_count_ = nulls;
  return std::exchange(array_, nullptr);
}

}  // namespace corvalen_columns
