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
#include "corvalen_columns/work_pool.hpp"

namespace corvalen_columns {

// How a call's rows are cut: ranges of `range_rows` rows (the last one shorter), run by up to
// `threads` threads.
struct Split {
  std::int64_t range_rows = std::numeric_limits<std::int64_t>::max();
  unsigned threads = 1;
};

// A range is a multiple of this many rows, so that ranges write disjoint bytes of the bitmap.
inline constexpr std::int64_t range_alignment = 64;
// Rows per range when a call is split: a range's text (about 110 KiB for typical names) stays in
// the processor's own cache until it is placed, and there are enough ranges for threads to share
// evenly. Over a million typical names on 15 threads, ranges of 4,096 rows (their text spilling
// to the shared cache) took krn_canonicalize from 3.3 ns a row to 8.4, on average over 20 calls.
inline constexpr std::int64_t split_range_rows = 1024;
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

// Waits until `arrivals` counts one: the range before has been placed. That range is running
// on another thread and ends about when this one does, so the wait is short: it spins first,
// since a thread put to sleep wakes tens of microseconds late. Then it yields, for a machine with
// more busy threads than processors, where the thread it waits for may need this one's
// processor, and at last it sleeps.
// Whether `arrivals` came to count one within a short wait, spinning and then yielding.
inline bool arrives_soon(const std::atomic<int>& arrivals) noexcept {
  for (int spin = 0; spin < 1 << 11; ++spin) {
    if (arrivals.load(std::memory_order_acquire) != 0) return true;
    spin_pause();
  }
  for (int round = 0; round < 64; ++round) {
    if (arrivals.load(std::memory_order_acquire) != 0) return true;
    sched_yield();
  }
  return false;
}

inline void await_arrival(const std::atomic<int>& arrivals) noexcept {
  if (arrives_soon(arrivals)) return;
  while (arrivals.load(std::memory_order_acquire) == 0) arrivals.wait(0, std::memory_order_acquire);
}

}  // namespace detail

// What a call gives: the array, or the first invalid row (the array is then null).
struct BuiltRows {
  TextArray* array = nullptr;
  RowFailure failure;
};

// Builds the result of `rows` rows, calling rows_of(out, range) for every range. Range 0 writes
// into the result's text directly; every other range writes into a buffer of its thread's slot
// and then, once the range before it is placed and so its own place is known, its text is copied
// there, mostly by its own thread while it is still in the cache, and its offsets are moved on
// by as much. A range whose text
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
  auto rows_of_range = [&](std::size_t k) {
    const auto first = static_cast<std::int64_t>(k) * range_rows;
    return RowRange{first, std::min(rows, first + range_rows)};
  };
  // Moves range k's offsets on by `at`, where its text now starts in the result.
  auto shift_offsets = [&](std::size_t k, std::int64_t at) {
    std::int64_t* const offsets = builder.offsets();
    const RowRange range = rows_of_range(k);
    for (std::int64_t row = range.begin + 1; row <= range.end; ++row) offsets[row] += at;
  };

  constexpr std::int64_t abandoned = -1;  // the range or one before it stopped: nothing follows
  // A range is placed once two things have happened, in either order: its rows are computed,
  // and the range before it is placed (so its own place is known). Whichever comes second places
  // it, on its thread, and then every following range that was only waiting for that. A thread
  // whose range must wait for the one before leaves its text parked with the range and goes on
  // to another range: one slow thread (preempted by another process, say) holds up no other.
  struct Range {
    std::atomic<int> arrivals{0};
    std::size_t size = 0;
    bool stopped = false;
    bool late = false;  // placed after all ranges ran: its text did not fit
    PageBuffer text;    // the range's text, from its rows until it is placed
  };
  std::unique_ptr<Range[]> state(new Range[ranges]);
  state[0].arrivals.store(1, std::memory_order_relaxed);  // nothing before range 0
  std::vector<std::int64_t> ends(ranges, abandoned);
  std::vector<RowFailure> failures(ranges);
  std::vector<std::int64_t> nulls(ranges, 0);
  std::vector<PageBuffer> slots(split.threads);
  std::atomic<std::int64_t> stop_row{std::numeric_limits<std::int64_t>::max()};
  std::atomic<bool> out_of_memory{false};
  // Parked texts are bounded, so that a stalled range cannot make every other range's text wait
  // in memory beside the result.
  std::atomic<int> parked{0};
  const int most_parked = 2 * static_cast<int>(split.threads);

  auto lower_stop = [&](std::int64_t row) {
    std::int64_t seen = stop_row.load(std::memory_order_relaxed);
    while (row < seen && !stop_row.compare_exchange_weak(seen, row, std::memory_order_relaxed)) {
    }
  };

  // Places range k, whose both events have happened, then each following one that waited. The
  // range after learns where it starts before this one's text is copied, so that consecutive
  // copies run at once.
  auto place_from = [&](std::size_t k, unsigned slot) noexcept {
    for (;;) {
      Range& range = state[k];
      const std::int64_t at = k == 0 ? 0 : ends[k - 1];
      const bool placed = !range.stopped && at != abandoned;
      ends[k] = placed ? at + static_cast<std::int64_t>(range.size) : abandoned;
      range.late = placed && k > 0 && static_cast<std::size_t>(ends[k]) > builder.data().capacity();
      bool next_waits = false;
      if (k + 1 < ranges) {
        std::atomic<int>& next = state[k + 1].arrivals;
        next_waits = next.fetch_add(1, std::memory_order_acq_rel) == 1;
        if (!next_waits) next.notify_all();
      }
      if (placed && k > 0 && !range.late) {
        if (range.size > 0) std::memcpy(builder.data().data() + at, range.text.data(), range.size);
        shift_offsets(k, at);
      }
      // The text's buffer goes back to this thread's slot for its next range, or is let go.
      if (!range.late) {
        if (slots[slot].data() == nullptr) {
          slots[slot] = std::move(range.text);
        } else {
          PageBuffer done(std::move(range.text));
        }
      }
      if (!next_waits) return;
      parked.fetch_sub(1, std::memory_order_relaxed);
      ++k;
    }
  };

  auto work = [&](std::size_t k, unsigned slot) noexcept {
    const RowRange rows_in = rows_of_range(k);
    Range& range = state[k];
    range.stopped = rows_in.begin > stop_row.load(std::memory_order_relaxed);
    if (!range.stopped) {
      try {
        if (k == 0) {
          RowWriter& out = builder.writer();
          failures[k] = rows_of(out, rows_in);
          range.size = out.size();
          nulls[k] = out.nulls();
        } else {
          // The range's share of the guess, and an eighth more: growing would copy the text.
          PageBuffer& scratch = slots[slot];
          const auto share = static_cast<std::size_t>(
              static_cast<double>(data_hint) * static_cast<double>(rows_in.end - rows_in.begin) /
              static_cast<double>(rows) * 1.125);
          scratch.reserve(std::max<std::size_t>(share, 64));
          RowWriter out = builder.range_writer(rows_in.begin, scratch);
          failures[k] = rows_of(out, rows_in);
          range.size = out.size();
          nulls[k] = out.nulls();
          range.text = std::move(scratch);
        }
      } catch (...) {
        out_of_memory.store(true, std::memory_order_relaxed);
        failures[k] = RowFailure{};
        lower_stop(rows_in.begin);
        range.stopped = true;
      }
      if (failures[k].failed()) {
        lower_stop(failures[k].row);
        range.stopped = true;
      }
    }
    // The range before usually ends about now, on another thread: a short wait lets this thread
    // copy its own text while it is in its cache, and the copies of all threads run at once. Only
    // a range held up for longer (its thread preempted, say) has the ones after it park. With too
    // many texts parked, a thread waits however long it takes, rather than park another.
    if (k > 0) {
      if (parked.load(std::memory_order_relaxed) >= most_parked) {
        detail::await_arrival(range.arrivals);
      } else {
        detail::arrives_soon(range.arrivals);
      }
    }
    if (range.arrivals.fetch_add(1, std::memory_order_acq_rel) == 1) {
      place_from(k, slot);
    } else {
      parked.fetch_add(1, std::memory_order_relaxed);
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
  for (std::size_t k = 1; k < ranges; ++k) {
    if (!state[k].late) continue;
    const std::int64_t at = ends[k - 1];
    builder.data().reserve(static_cast<std::size_t>(ends[k]));
    std::memcpy(builder.data().data() + at, state[k].text.data(), state[k].size);
    shift_offsets(k, at);
  }
  std::int64_t null_count = 0;
  for (const std::int64_t count : nulls) null_count += count;
  built.array = builder.finish(null_count);
  return built;
}

}  // namespace corvalen_columns
