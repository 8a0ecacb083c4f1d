// Mapping, growing and unmapping the pages of a PageBuffer, and the few mappings kept for reuse.
#include "corvalen_columns/page_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace corvalen_columns {
namespace {

std::size_t whole_pages(std::size_t bytes) noexcept {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// A fresh page costs a fault and zeroing on its first write, about 40 ns a row for a result of
// canonical names: as much as the kernel's own work. So the mappings of released results are
// kept, already resident, for the next results: a few, large ones only, within a bound.
class Retained {
 public:
  static constexpr std::size_t smallest = std::size_t{1} << 20;
  static constexpr std::size_t limit = std::size_t{256} << 20;

  // A kept mapping for a buffer that needs `needed` bytes, or nothing: the smallest that holds
  // them, else the largest, which the caller grows. Handing out the largest first would give a
  // result's small offsets buffer the mapping that its text needs, and a text that needed it would
  // fault in fresh pages on every call.
  std::pair<char*, std::size_t> take(std::size_t needed) noexcept {
    std::lock_guard lock(mutex_);
    Slot* best = nullptr;
    for (Slot& slot : slots_) {
      if (slot.data == nullptr) continue;
      if (best == nullptr) {
        best = &slot;
        continue;
      }
      const bool fits = slot.capacity >= needed;
      const bool best_fits = best->capacity >= needed;
      if (fits ? !best_fits || slot.capacity < best->capacity
               : !best_fits && slot.capacity > best->capacity) {
        best = &slot;
      }
    }
    if (best == nullptr) return {nullptr, 0};
    total_ -= best->capacity;
    return {std::exchange(best->data, nullptr), std::exchange(best->capacity, 0)};
  }

  // Keeps the mapping when there is room, in place of a smaller one if need be; false when the
  // caller should unmap it.
  bool keep(char* data, std::size_t capacity) noexcept {
    if (capacity < smallest || capacity > limit) return false;
    std::unique_lock lock(mutex_);
    Slot* smaller = nullptr;
    for (Slot& slot : slots_) {
      if (slot.data == nullptr) {
        smaller = &slot;
        break;
      }
      if (slot.capacity < capacity && (smaller == nullptr || slot.capacity < smaller->capacity)) {
        smaller = &slot;
      }
    }
    if (smaller == nullptr || total_ - smaller->capacity + capacity > limit) return false;
    const Slot evicted = *smaller;
    total_ += capacity - evicted.capacity;
    *smaller = Slot{data, capacity};
    lock.unlock();
    if (evicted.data != nullptr) munmap(evicted.data, evicted.capacity);
    return true;
  }

 private:
  struct Slot {
    char* data = nullptr;
    std::size_t capacity = 0;
  };
  std::mutex mutex_;
  std::array<Slot, 4> slots_{};
  std::size_t total_ = 0;
};

// Never destroyed: a result may be released on any thread while the process exits.
Retained& retained() noexcept {
  static auto* kept = new Retained();
  return *kept;
}

}  // namespace

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    PageBuffer old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() {
  if (data_ != nullptr && !retained().keep(data_, capacity_)) munmap(data_, capacity_);
}

void PageBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  if (capacity_ < Retained::smallest && capacity >= Retained::smallest) {
    // A buffer too small for a kept mapping that now needs one takes it, bringing along the few
    // bytes it holds, rather than growing into fresh pages.
    const auto [kept, kept_capacity] = retained().take(capacity);
    if (kept != nullptr) {
      if (data_ != nullptr) {
        std::memcpy(kept, data_, capacity_);
        munmap(data_, capacity_);
      }
      data_ = kept;
      capacity_ = kept_capacity;
      if (capacity <= capacity_) return;
    }
  }
  const std::size_t size = whole_pages(capacity);
  void* mapped = data_ == nullptr
                     ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                     : mremap(data_, capacity_, size, MREMAP_MAYMOVE);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(mapped);
  capacity_ = size;
}

void PageBuffer::zero(std::size_t size) noexcept {
  if (size > 0) std::memset(data_, 0, size);
}

}  // namespace corvalen_columns
