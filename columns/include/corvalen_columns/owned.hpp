// Move-only owners of consumed Arrow structures, each released exactly once.
#pragma once

#include <utility>

#include "corvalen_columns/arrow_c_data.hpp"

namespace corvalen_columns {

// A consumer takes a structure by moving it: it copies the fields and marks the producer's copy
// released, so that whatever still holds the original (a capsule) does not release it again.
template <class Structure>
class Owned {
 public:
  Owned() noexcept = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : value_(std::exchange(other.value_, Structure{})) {}
  Owned& operator=(Owned&& other) noexcept {
    Owned(std::move(other)).swap(*this);
    return *this;
  }
  ~Owned() { reset(); }

  // Takes over *source, leaving it marked released.
  static Owned take(Structure* source) noexcept {
    Owned owned;
    owned.value_ = *source;
    source->release = nullptr;
    return owned;
  }

  // Storage for a producer callback (get_schema, get_next) to fill. Releases what is held first.
  [[nodiscard]] Structure* fill() noexcept {
    reset();
    return &value_;
  }

  [[nodiscard]] bool released() const noexcept { return value_.release == nullptr; }
  [[nodiscard]] Structure& get() noexcept { return value_; }
  [[nodiscard]] const Structure& get() const noexcept { return value_; }
  [[nodiscard]] Structure* operator->() noexcept { return &value_; }
  [[nodiscard]] const Structure* operator->() const noexcept { return &value_; }

  void reset() noexcept {
    if (value_.release != nullptr) value_.release(&value_);
    value_ = Structure{};
  }
  void swap(Owned& other) noexcept { std::swap(value_, other.value_); }

 private:
  Structure value_{};
};

using OwnedSchema = Owned<ArrowSchema>;
using OwnedArray = Owned<ArrowArray>;
using OwnedStream = Owned<ArrowArrayStream>;

}  // namespace corvalen_columns
