// Blocks and mappings of a PageBuffer, and the few of each kept for reuse.
#include "corvalen_columns/page_buffer.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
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

bool is_block(std::size_t capacity) noexcept { return capacity <= PageBuffer::small_limit; }

// A large result faults in its pages as rows are written: a fault and the zeroing of a page for
// every 4 KiB, as much time as the rows' own work, and faults of several threads wait on one
// another. Huge pages, where the system offers them on request, take one fault per 2 MiB.
// Mappings from 4 MiB ask, which hold a whole huge page wherever they start: the part of a Polars
// streaming query over 95,000 names has a text of 10.5 MB, and such parts faulted in 4 KiB at a
// time while they asked from 32 MiB only (174 ms against 95 for a query over 10 million names).
constexpr std::size_t huge_pages_from = std::size_t{4} << 20;
// The size of a huge page that maps 2 MiB, as x86-64 and arm64 with 4 KiB pages have it.
constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

// A mapping larger than kept_resident_limit is kept lazily freed: its pages stay mapped, and a
// result that reuses them before the system needs the memory writes into them with no fault and
// no zeroing; under memory pressure the system takes them back first, and a later write faults in
// zeroed pages. Writing the fresh pages of a 10-million-row result cost as much as its rows.
// Smaller ones stay as they are: marking them costs a call of a million rows a few percent.
bool is_lazy(std::size_t capacity) noexcept { return capacity > kept_resident_limit; }

void free_lazily(void* data, std::size_t capacity) noexcept {
#ifdef MADV_FREE
  madvise(data, capacity, MADV_FREE);
#else
  (void)data;
  (void)capacity;
#endif
}

void ask_for_huge_pages(void* data, std::size_t capacity) noexcept {
#ifdef MADV_HUGEPAGE
  if (capacity >= huge_pages_from) madvise(data, capacity, MADV_HUGEPAGE);
#else
  (void)data;
  (void)capacity;
#endif
}

// Grows the mapping at `old` from `old_size` to `size` bytes, keeping its pages: in place when
// the addresses after it are free, else moved to an address at the same offset within a huge
// page. The kernel moves a huge page whole only to such an address; elsewhere it splits the
// page into small ones for good. A 10-million-row result whose mapping a larger call grew lost
// every one of its huge pages that way, and each later call over that mapping took 185 ms
// instead of 155 on one thread, 12 ms of it in the system marking small pages free.
void* grow_mapping(char* old, std::size_t old_size, std::size_t size) noexcept {
  void* grown = mremap(old, old_size, size, 0);
  if (grown != MAP_FAILED) return grown;
  const std::size_t room = size + huge_page_bytes;
  void* reserved = mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
  if (reserved == MAP_FAILED) return mremap(old, old_size, size, MREMAP_MAYMOVE);
  const auto start = reinterpret_cast<std::uintptr_t>(reserved);
  const std::uintptr_t shift =
      (reinterpret_cast<std::uintptr_t>(old) - start) % huge_page_bytes;  // unsigned: wraps
  char* const target = static_cast<char*>(reserved) + shift;
  grown = mremap(old, old_size, size, MREMAP_MAYMOVE | MREMAP_FIXED, target);
  if (grown == MAP_FAILED) {
    munmap(reserved, room);
    return mremap(old, old_size, size, MREMAP_MAYMOVE);
  }
  // The reserved room around the moved mapping, which took the place of the part it covers: the
  // shift before it, and the rest of the huge page's extra after it.
  if (shift > 0) munmap(reserved, shift);
  munmap(target + size, huge_page_bytes - shift);
  return grown;
}

// Blocks of 64 bytes to small_limit, by power of two. A released block is kept for the next
// buffer of its size, within kept_blocks_limit over all sizes: a result of a few rows then costs
// no allocation, and its pages are already resident.
class KeptBlocks {
 public:
  static constexpr std::size_t smallest = 64;  // also the alignment Arrow asks of buffers

  static std::size_t size_for(std::size_t needed) noexcept {
    return std::bit_ceil(std::max(needed, smallest));
  }

  // A block of `size` bytes (a size_for() value); throws std::bad_alloc.
  char* take(std::size_t size) {
    {
      std::lock_guard lock(mutex);
      Shelf& shelf = shelves_[shelf_of(size)];
      if (shelf.count > 0) {
        total_ -= size;
        return shelf.blocks[--shelf.count];
      }
    }
    void* block = std::aligned_alloc(smallest, size);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<char*>(block);
  }

  void give(char* block, std::size_t size) noexcept {
    {
      std::lock_guard lock(mutex);
      Shelf& shelf = shelves_[shelf_of(size)];
      if (shelf.count < shelf.blocks.size() && total_ + size <= kept_blocks_limit) {
        shelf.blocks[shelf.count++] = block;
        total_ += size;
        return;
      }
    }
    std::free(block);
  }

  std::mutex mutex;

 private:
  static std::size_t shelf_of(std::size_t size) noexcept {
    return static_cast<std::size_t>(std::countr_zero(size) - std::countr_zero(smallest));
  }
  struct Shelf {
    std::array<char*, 64> blocks{};
    std::size_t count = 0;
  };
  std::array<Shelf, 14> shelves_{};  // 64 bytes .. 512 KiB
  std::size_t total_ = 0;
  static_assert(std::size_t{smallest} << 13 == PageBuffer::small_limit);
};

// A fresh page costs a fault and zeroing on its first write, about 40 ns a row for a result of
// canonical names: as much as the kernel's own work. So the mappings of released results are
// kept, with their pages, for the next results, within the limits below.
class KeptMappings {
 public:
  // A kept mapping for a buffer that needs `needed` bytes, or nothing: the smallest that holds
  // them, else the largest, which the caller grows. Handing out the largest first would give a
  // result's small offsets buffer the mapping that its text needs, and a text that needed it would
  // fault in fresh pages on every call. One more than twice as large as needed gives up its tail
  // past the huge page that holds the needed bytes' end: kept again whole, it would count against
  // the whole limit for bytes nothing uses. After a split call over 10 million names, a 1.5 GB
  // text taken by one of two callers given 540 MB each left no room to keep the other's, and the
  // other faulted in a fresh text every round.
  std::pair<char*, std::size_t> take(std::size_t needed) noexcept {
    auto [data, capacity] = take_whole(needed);
    if (data != nullptr && capacity / 2 > needed) {
      const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
      const std::uintptr_t end = (start + needed + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
      if (end < start + capacity) {
        munmap(reinterpret_cast<void*>(end), start + capacity - end);
        capacity = end - start;
      }
    }
    return {data, capacity};
  }

  // Keeps the mapping when there is room, in place of a smaller one if need be; false when the
  // caller should unmap it.
  bool keep(char* data, std::size_t capacity) noexcept {
    if (capacity > kept_mappings_limit) return false;
    if (!is_lazy(capacity)) {
      const Placed placed = place(data, capacity, false);
      if (placed != Placed::past_resident) return placed == Placed::kept;
    }
    // Before the mapping is shared: a thread that took it could be writing while it is marked.
    free_lazily(data, capacity);
    return place(data, capacity, true) == Placed::kept;
  }

  std::mutex mutex;

 private:
  struct Slot {
    char* data = nullptr;
    std::size_t capacity = 0;
    bool lazy = false;
  };

  // The kept mapping that take() hands out, whole.
  std::pair<char*, std::size_t> take_whole(std::size_t needed) noexcept {
    std::lock_guard lock(mutex);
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
    if (!best->lazy) resident_ -= best->capacity;
    return {std::exchange(best->data, nullptr), std::exchange(best->capacity, 0)};
  }

  enum class Placed { kept, refused, past_resident };

  // Keeps the mapping as it is or freed lazily, in an empty place or in those of the smallest
  // kept mappings smaller than it, as many as the limits need. A mapping kept as it is that would
  // pass the resident bound is not kept (past_resident): freed lazily it may be.
  Placed place(char* data, std::size_t capacity, bool lazy) noexcept {
    std::array<Slot, kept_mappings_most> evicted{};
    std::size_t evicted_count = 0;
    {
      std::lock_guard lock(mutex);
      // Past the resident bound the mapping is kept freed lazily instead, which loses no page
      // until the system needs it: no kept one is given up for it.
      if (!lazy && resident_ + capacity > kept_resident_limit) return Placed::past_resident;
      std::size_t total = total_ + capacity;
      std::size_t resident = resident_ + (lazy ? 0 : capacity);
      std::size_t free = kept_mappings_most;
      for (std::size_t k = 0; k < kept_mappings_most; ++k) {
        if (slots_[k].data == nullptr) {
          free = k;
          break;
        }
      }
      // The places to give up, chosen smallest first; cleared only once the mapping fits.
      std::array<bool, kept_mappings_most> given{};
      while (free == kept_mappings_most || total > kept_mappings_limit) {
        std::size_t smallest = kept_mappings_most;
        for (std::size_t k = 0; k < kept_mappings_most; ++k) {
          const Slot& slot = slots_[k];
          if (slot.data == nullptr || given[k] || slot.capacity >= capacity) continue;
          if (smallest == kept_mappings_most || slot.capacity < slots_[smallest].capacity) {
            smallest = k;
          }
        }
        if (smallest == kept_mappings_most) return Placed::refused;
        given[smallest] = true;
        total -= slots_[smallest].capacity;
        if (!slots_[smallest].lazy) resident -= slots_[smallest].capacity;
        if (free == kept_mappings_most) free = smallest;
      }
      for (std::size_t k = 0; k < kept_mappings_most; ++k) {
        if (!given[k]) continue;
        evicted[evicted_count++] = slots_[k];
        slots_[k] = Slot{};
      }
      slots_[free] = Slot{data, capacity, lazy};
      total_ = total;
      resident_ = resident;
    }
    for (std::size_t k = 0; k < evicted_count; ++k) munmap(evicted[k].data, evicted[k].capacity);
    return Placed::kept;
  }

  std::array<Slot, kept_mappings_most> slots_{};
  std::size_t total_ = 0;
  std::size_t resident_ = 0;  // of the mappings not freed lazily
};

// Never destroyed: a result may be released on any thread while the process exits.
KeptBlocks& kept_blocks() noexcept {
  static auto* kept = new KeptBlocks();
  return *kept;
}
KeptMappings& kept_mappings() noexcept {
  static auto* kept = new KeptMappings();
  return *kept;
}

// A child made by fork() while another thread held either lock would wait on it forever: both
// are held across the fork, by the forking thread, and released on both sides.
void lock_for_fork() noexcept {
  kept_blocks().mutex.lock();
  kept_mappings().mutex.lock();
}
void unlock_after_fork() noexcept {
  kept_mappings().mutex.unlock();
  kept_blocks().mutex.unlock();
}
[[maybe_unused]] const int fork_handlers =
    pthread_atfork(lock_for_fork, unlock_after_fork, unlock_after_fork);

}  // namespace

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      lead_(std::exchange(other.lead_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    lead_ = std::exchange(other.lead_, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() { release(); }

void PageBuffer::release() noexcept {
  if (data_ == nullptr) return;
  char* const start = data_ - lead_;
  const std::size_t size = capacity_ + lead_;
  if (is_block(size)) {
    kept_blocks().give(start, size);
  } else if (!kept_mappings().keep(start, size)) {
    munmap(start, size);
  }
  data_ = nullptr;
  capacity_ = 0;
  lead_ = 0;
}

// Sizes below count the block or mapping whole, the lead included; the bytes held move with the
// buffer at the same lead.
void PageBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  const std::size_t lead = lead_;
  const std::size_t needed = capacity + lead;
  if (is_block(needed)) {
    // A larger block, with every byte of the old one.
    const std::size_t size = KeptBlocks::size_for(needed);
    char* const block = kept_blocks().take(size);
    if (data_ != nullptr) std::memcpy(block + lead, data_, capacity_);
    release();
    data_ = block + lead;
    capacity_ = size - lead;
    lead_ = lead;
    return;
  }
  if (data_ == nullptr || is_block(capacity_ + lead)) {
    // A buffer leaving the blocks takes a kept mapping when there is one, bringing along the
    // bytes it holds, rather than growing into fresh pages.
    const auto [kept, kept_capacity] = kept_mappings().take(needed);
    char* moved = kept;
    std::size_t moved_capacity = kept_capacity;
    if (moved != nullptr && moved_capacity < needed) {
      void* grown = grow_mapping(moved, moved_capacity, whole_pages(needed));
      if (grown == MAP_FAILED) {
        munmap(moved, moved_capacity);
        throw std::bad_alloc();
      }
      moved = static_cast<char*>(grown);
      moved_capacity = whole_pages(needed);
    }
    if (moved == nullptr) {
      moved_capacity = whole_pages(needed);
      void* mapped =
          mmap(nullptr, moved_capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) throw std::bad_alloc();
      moved = static_cast<char*>(mapped);
    }
    ask_for_huge_pages(moved, moved_capacity);
    if (data_ != nullptr) std::memcpy(moved + lead, data_, capacity_);
    release();
    data_ = moved + lead;
    capacity_ = moved_capacity - lead;
    lead_ = lead;
    return;
  }
  const std::size_t size = whole_pages(needed);
  void* mapped = grow_mapping(data_ - lead, capacity_ + lead, size);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  ask_for_huge_pages(static_cast<char*>(mapped), size);
  data_ = static_cast<char*>(mapped) + lead;
  capacity_ = size - lead;
}

void PageBuffer::reserve_apart_from(std::size_t capacity, const char* source) {
  // The low 12 bits are those that loads are matched against stores by, whatever the page size.
  constexpr std::size_t span = 4096;
  // A block stays the size that the bytes alone would take, and a block stays a block: a result
  // kept among the blocks is not made twice as large, nor a mapping, by its place (past the
  // largest block the sizes differ too).
  if (is_block(capacity) &&
      KeptBlocks::size_for(capacity + span) != KeptBlocks::size_for(capacity)) {
    reserve(capacity);
    return;
  }
  reserve(capacity + span);
  char* const start = data_ - lead_;
  const std::size_t size = capacity_ + lead_;
  const auto wanted = reinterpret_cast<std::uintptr_t>(source) + span / 2;
  const std::size_t lead = (wanted - reinterpret_cast<std::uintptr_t>(start)) % span /
                           KeptBlocks::smallest * KeptBlocks::smallest;
  data_ = start + lead;
  capacity_ = size - lead;
  lead_ = lead;
}

void PageBuffer::zero(std::size_t size) noexcept {
  if (size > 0) std::memset(data_, 0, size);
}

}  // namespace corvalen_columns
