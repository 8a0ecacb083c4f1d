// Building one result from ranges of rows that run at once, with the same bytes as one range.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "corvalen_columns/page_buffer.hpp"
#include "corvalen_columns/row_loop.hpp"
#include "corvalen_columns/text_array.hpp"

namespace corvalen_columns {

// How a call's rows are cut: ranges of `range_rows` rows (the last one shorter), run by up to
// `threads` threads.
struct Split {
  std::int64_t range_rows = std::numeric_limits<std::int64_t>::max();
  unsigned threads = 1;
};

// A range is a multiple of this many rows, so that ranges write disjoint bytes of the bitmap.
inline constexpr std::int64_t range_alignment = 64;
// Rows per range when a call is split: a range's text (a few hundred KiB for typical names)
// stays in the cache until it is placed, and there are enough ranges for threads to share
// evenly.
inline constexpr std::int64_t split_range_rows = 4096;
// Below this many rows a call stays on the caller's thread: waking the pool's threads (tens of
// microseconds each) costs more than the rows they would take. Measured over typical names, two
// threads first beat one at about 32,768 rows (docs/columns.md, "Threads").
inline constexpr std::int64_t split_threshold_rows = 32768;

// The split of `rows` over at most `threads` threads.
[[nodiscard]] inline Split split_for(std::int64_t rows, unsigned threads) noexcept {
  if (threads <= 1 || rows < split_threshold_rows) return {};
  return {split_range_rows, threads};
}

namespace detail {

inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The value of `end` once it is no longer `unset`. The range before is running on another
// thread and ends about when this one does, so the wait is short: it spins first, since a thread
// put to sleep wakes tens of microseconds late, and every range after it would wait as long.
// Then it yields, for a machine with more busy threads than processors, where the thread it
// waits for may need this one's processor.
inline std::int64_t await_end(const std::atomic<std::int64_t>& end, std::int64_t unset) noexcept {
  for (int spin = 0; spin < 1 << 11; ++spin) {
    const std::int64_t value = end.load(std::memory_order_acquire);
    if (value != unset) return value;
    spin_pause();
  }
  for (int round = 0; round < 64; ++round) {
    const std::int64_t value = end.load(std::memory_order_acquire);
    if (value != unset) return value;
    sched_yield();
  }
  for (;;) {
    const std::int64_t value = end.load(std::memory_order_acquire);
    if (value != unset) return value;
    end.wait(unset, std::memory_order_acquire);
  }
}

}  // namespace detail

// What a call gives: the array, or the first invalid row (the array is then null).
struct BuiltRows {
  TextArray* array = nullptr;
  RowFailure failure;
};

// Builds the result of `rows` rows, calling rows_of(out, range) for every range. Range 0 writes
// into the result's text directly; every other range writes into a buffer of its thread's slot
// and then, once the range before it has told where it ends and so its own place is known,
// copies its text there while it is still in the cache and moves its offsets on by as much. A range whose text
// would pass the end of the result's text is placed after all ranges have run, when the text can
// grow. When rows fail (errors raise) the lowest invalid row of the whole input is given, and ranges after
// an invalid row that is known stop early. Throws std::bad_alloc when any range ran out of
// memory.
template <class Runner, class RowsOf>
BuiltRows build_in_ranges(std::int64_t rows, std::size_t data_hint, Split split,
                          const Runner& runner, RowsOf&& rows_of) {
  BuiltRows built;
  if (split.range_rows >= rows || split.threads < 1) {
    TextArrayBuilder builder(rows, data_hint);
    built.failure = rows_of(builder.writer(), RowRange{0, rows});
    if (!built.failure.failed()) built.array = builder.finish();
    return built;
  }
  const std::int64_t range_rows =
      std::max<std::int64_t>(range_alignment, split.range_rows / range_alignment * range_alignment);
  const auto ranges = static_cast<std::size_t>((rows + range_rows - 1) / range_rows);
  // The text's room, beyond the guess, for results longer than their input (a UUID from 20
  // digits, a sum from no text): pages past what is written cost address space only.
  TextArrayBuilder builder(rows, data_hint + static_cast<std::size_t>(rows) * 48);

  constexpr std::int64_t unplaced = -1;
  constexpr std::int64_t abandoned = -2;  // the range or one before it stopped: nothing follows
  std::unique_ptr<std::atomic<std::int64_t>[]> ends(new std::atomic<std::int64_t>[ranges]);
  for (std::size_t k = 0; k < ranges; ++k) ends[k].store(unplaced, std::memory_order_relaxed);
  std::vector<RowFailure> failures(ranges);
  std::vector<std::int64_t> nulls(ranges, 0);
  std::vector<PageBuffer> late(ranges);  // texts placed after all ranges ran
  std::vector<PageBuffer> slots(split.threads);
  std::atomic<std::int64_t> stop_row{std::numeric_limits<std::int64_t>::max()};
  std::atomic<bool> out_of_memory{false};

  auto lower_stop = [&](std::int64_t row) {
    std::int64_t seen = stop_row.load(std::memory_order_relaxed);
    while (row < seen && !stop_row.compare_exchange_weak(seen, row, std::memory_order_relaxed)) {
    }
  };
  auto place = [&](std::size_t k, std::int64_t end) {
    ends[k].store(end, std::memory_order_release);
    ends[k].notify_all();
  };

  auto work = [&](std::size_t k, unsigned slot) noexcept {
    const RowRange range{static_cast<std::int64_t>(k) * range_rows,
                         std::min(rows, static_cast<std::int64_t>(k + 1) * range_rows)};
    bool stopped = range.begin > stop_row.load(std::memory_order_relaxed);
    std::size_t size = 0;
    PageBuffer& scratch = slots[slot];
    if (!stopped) {
      try {
        if (k == 0) {
          RowWriter& out = builder.writer();
          failures[k] = rows_of(out, range);
          size = out.size();
          nulls[k] = out.nulls();
        } else {
          // The range's share of the guess, and an eighth more: growing would copy the text.
          const auto share = static_cast<std::size_t>(
              static_cast<double>(data_hint) * static_cast<double>(range.end - range.begin) /
              static_cast<double>(rows) * 1.125);
          scratch.reserve(std::max<std::size_t>(share, 64));
          RowWriter out = builder.range_writer(range.begin, scratch);
          failures[k] = rows_of(out, range);
          size = out.size();
          nulls[k] = out.nulls();
        }
      } catch (...) {
        out_of_memory.store(true, std::memory_order_relaxed);
        failures[k] = RowFailure{};
        lower_stop(range.begin);
        stopped = true;
      }
      if (failures[k].failed()) {
        lower_stop(failures[k].row);
        stopped = true;
      }
    }
    // Where this range's text starts: where the one before ends, once placed.
    const std::int64_t at = k == 0 ? 0 : detail::await_end(ends[k - 1], unplaced);
    if (stopped || at == abandoned) {
      place(k, abandoned);
      return;
    }
    const auto end = at + static_cast<std::int64_t>(size);
    // The next range needs only where this one ends: it is told before the copy, so that the
    // copies of consecutive ranges run at once.
    place(k, end);
    if (k > 0) {
      PageBuffer& text = builder.data();
      if (static_cast<std::size_t>(end) <= text.capacity()) {
        if (size > 0) std::memcpy(text.data() + at, scratch.data(), size);
        std::int64_t* const offsets = builder.offsets();
        for (std::int64_t row = range.begin + 1; row <= range.end; ++row) offsets[row] += at;
      } else {
        late[k] = std::move(scratch);
      }
    }
  };
  runner(ranges, split.threads, work);

  if (out_of_memory.load(std::memory_order_relaxed)) throw std::bad_alloc();
  for (const RowFailure& failure : failures) {
    if (failure.failed() && (!built.failure.failed() || failure.row < built.failure.row)) {
      built.failure = failure;
    }
  }
  if (built.failure.failed()) return built;

  // Texts that did not fit, in order, now that nothing else writes the result.
  std::int64_t* const offsets = builder.offsets();
  for (std::size_t k = 1; k < ranges; ++k) {
    if (late[k].data() == nullptr) continue;
    const std::int64_t at = ends[k - 1].load(std::memory_order_relaxed);
    const std::int64_t end = ends[k].load(std::memory_order_relaxed);
    PageBuffer& text = builder.data();
    text.reserve(static_cast<std::size_t>(end));
    std::memcpy(builder.data().data() + at, late[k].data(), static_cast<std::size_t>(end - at));
    const RowRange range{static_cast<std::int64_t>(k) * range_rows,
                         std::min(rows, static_cast<std::int64_t>(k + 1) * range_rows)};
    for (std::int64_t row = range.begin + 1; row <= range.end; ++row) offsets[row] += at;
  }
  std::int64_t null_count = 0;
  for (const std::int64_t count : nulls) null_count += count;
  built.array = builder.finish(null_count);
  return built;
}

}  // namespace corvalen_columns
