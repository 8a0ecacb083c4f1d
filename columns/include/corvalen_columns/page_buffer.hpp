// A growable byte buffer of whole pages, mapped from the system directly.
#pragma once

#include <cstddef>

namespace corvalen_columns {

// Pages are mapped on demand and the buffer grows by remapping them, which moves no byte: the
// memory a result holds resident is the part of it that was written, never a second copy made
// while growing. A large mapping may be one a released buffer left behind, so its bytes are not
// known: zero() what must start as zeros. A buffer under 1 MiB that grows past it may move into
// such a mapping, copying what it held.
class PageBuffer {
 public:
  PageBuffer() noexcept = default;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  ~PageBuffer();

  // Makes room for at least `capacity` bytes in all; throws std::bad_alloc when the system
  // refuses.
  void reserve(std::size_t capacity);

  // Writes zeros over the first `size` bytes.
  void zero(std::size_t size) noexcept;

  [[nodiscard]] char* data() noexcept { return data_; }
  [[nodiscard]] const char* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

}  // namespace corvalen_columns
