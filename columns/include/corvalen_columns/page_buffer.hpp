// A growable byte buffer: small ones from a process-wide cache of blocks, large ones as whole
// pages mapped from the system directly.
#pragma once

#include <cstddef>

namespace corvalen_columns {

// Up to `small_limit` bytes a buffer is a block of the heap, of a power-of-two size, reused from
// a bounded cache of released ones: a one-row result makes no system call and faults in no page.
// Past it, pages are mapped on demand and the buffer grows by remapping them, which moves no
// byte: the memory a result holds resident is the part of it that was written, never a second
// copy made while growing. A large mapping may be one a released buffer left behind, and a block
// one a released buffer used, so their bytes are not known: zero() what must start as zeros. A
// buffer that grows from a block into pages copies what it held.
class PageBuffer {
 public:
  static constexpr std::size_t small_limit = std::size_t{512} << 10;

  PageBuffer() noexcept = default;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  ~PageBuffer();

  // Makes room for at least `capacity` bytes in all, keeping the bytes held; throws
  // std::bad_alloc when the system refuses.
  void reserve(std::size_t capacity);

  // Makes room for at least `capacity` bytes that start 2 KiB (to a multiple of 64) from
  // `source` in the low 12 bits of their address; the bytes held are not kept. It is for a buffer
  // written at about the pace that the text at `source` is read: a load waits for an earlier
  // store still in flight whose address matches its own in those bits, as if it depended on it.
  // A result starting at the same place in the page as its input, or up to 128 bytes after it,
  // made krn_canonicalize over half a million names 3 to 14% slower. A mapping takes 4 KiB more
  // address space for it; a block is placed only when that takes no larger block, else it is
  // reserve(capacity).
  void reserve_apart_from(std::size_t capacity, const char* source);

  // Writes zeros over the first `size` bytes.
  void zero(std::size_t size) noexcept;

  [[nodiscard]] char* data() noexcept { return data_; }
  [[nodiscard]] const char* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

 private:
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t lead_ = 0;  // bytes of the block or mapping before data_
};

// What released buffers keep for the next ones, over the whole process: at most this many bytes
// of blocks; of mappings, at most kept_resident_limit bytes as they are, and in all, with those
// freed lazily, kept_mappings_limit. A mapping larger than kept_resident_limit, or one that finds
// that bound taken, is freed lazily: the system takes its pages back whenever it needs memory, so
// what it keeps is memory that nothing else wanted. A mapping that does not fit takes the places
// of as many smaller ones as it needs. 2 GiB holds the text of a 10-million-row result of typical
// names.
inline constexpr std::size_t kept_blocks_limit = std::size_t{16} << 20;
inline constexpr std::size_t kept_resident_limit = std::size_t{256} << 20;
inline constexpr std::size_t kept_mappings_limit = std::size_t{2048} << 20;
// The mappings kept at most, within those bytes. A large result has up to three (its text, its
// offsets, its validity), and results are released together: two callers at once, or the parts
// of a Polars streaming query, a result each: a text, offsets and views for each of the 105
// parts of a query over 10 million names. With room for four, two callers each given half of 10
// million names took turns faulting in a 540 MB text; with 256, that query faulted in 20,000
// pages each time, and 441 with 512.
// Past kept_resident_limit, a mapping of any size is kept freed lazily.
inline constexpr std::size_t kept_mappings_most = 512;

}  // namespace corvalen_columns
