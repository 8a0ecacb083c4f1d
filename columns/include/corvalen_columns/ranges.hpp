// Building one result from ranges of rows that run at once, with the same bytes as one range.
#pragma once

#include <sched.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "corvalen_columns/copy_past_caches.hpp"
#include "corvalen_columns/page_buffer.hpp"
#include "corvalen_columns/row_loop.hpp"
#include "corvalen_columns/row_starts.hpp"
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

// What `flag` holds once it is set (not 0), or 0 when it is not set within a short wait,
// spinning and then yielding. The range a thread waits for is running on another thread and ends
// about when this one's does, so the wait is short: it spins first, since a thread put to sleep
// wakes tens of microseconds late. Then it yields, for a machine with more busy threads than
// processors, where the thread it waits for may need this one's processor.
template <class Value>
Value set_soon(const std::atomic<Value>& flag) noexcept {
  for (int spin = 0; spin < 1 << 11; ++spin) {
    if (const Value seen = flag.load(std::memory_order_acquire); seen != 0) return seen;
    spin_pause();
  }
  for (int round = 0; round < 64; ++round) {
    if (const Value seen = flag.load(std::memory_order_acquire); seen != 0) return seen;
    sched_yield();
  }
  return 0;
}

// What `flag` holds once it is set, however long that takes: asleep after the short wait.
template <class Value>
Value await_set(const std::atomic<Value>& flag) noexcept {
  for (Value seen = set_soon(flag);; seen = flag.load(std::memory_order_acquire)) {
    if (seen != 0) return seen;
    flag.wait(0, std::memory_order_acquire);
  }
}

// Where a range other than the first writes its rows: its text, and its end offsets counted from
// the start of that text, from offsets[1]. They are placed into the result once the range's
// place is known.
struct RangeScratch {
  PageBuffer text;
  PageBuffer offsets;
};

// What one thread of a call holds: texts of its ranges that wait to be copied into the result,
// oldest first, and buffers for its next ranges.
template <std::size_t MostWaiting>
class RangeSlot {
 public:
  [[nodiscard]] bool has_waiting() const noexcept { return waiting_count_ > 0; }
  [[nodiscard]] std::size_t waiting_count() const noexcept { return waiting_count_; }
  [[nodiscard]] std::size_t oldest() const noexcept { return waiting_[0]; }
  void add_waiting(std::size_t range) noexcept { waiting_[waiting_count_++] = range; }
  void drop_oldest() noexcept {
    for (std::size_t i = 1; i < waiting_count_; ++i) waiting_[i - 1] = waiting_[i];
    --waiting_count_;
  }

  // Buffers for the next range: ones this thread used before, or empty ones.
  RangeScratch take_buffers() noexcept {
    return spare_count_ > 0 ? std::move(spares_[--spare_count_]) : RangeScratch{};
  }
  void give_buffers(RangeScratch&& buffers) noexcept {
    if (spare_count_ < spares_.size()) {
      spares_[spare_count_++] = std::move(buffers);
    } else {
      RangeScratch done(std::move(buffers));
    }
  }

 private:
  // One more than may wait: the range just computed joins them before the oldest is copied.
  std::array<std::size_t, MostWaiting + 1> waiting_{};
  std::size_t waiting_count_ = 0;
  std::array<RangeScratch, MostWaiting + 1> spares_{};
  std::size_t spare_count_ = 0;
};

}  // namespace detail

// What a call gives: the array, or the first invalid row (the array is then null).
struct BuiltRows {
  TextArray* array = nullptr;
  RowFailure failure;
};

namespace detail {

// How a split call's `rows` are cut: ranges of `rows_each` rows (a multiple of
// range_alignment), the last one shorter.
struct RangeCut {
  RangeCut(std::int64_t rows, Split split) noexcept
      : rows(rows),
        rows_each(std::max<std::int64_t>(range_alignment,
                                         split.range_rows / range_alignment * range_alignment)),
        count(static_cast<std::size_t>((rows + rows_each - 1) / rows_each)) {}
  [[nodiscard]] RowRange range(std::size_t k) const noexcept {
    const auto first = static_cast<std::int64_t>(k) * rows_each;
    return RowRange{first, std::min(rows, first + rows_each)};
  }
  std::int64_t rows;
  std::int64_t rows_each;
  std::size_t count;
};

// The lowest-numbered of the ranges' failed rows, or no failure.
[[nodiscard]] inline RowFailure lowest_failure(const std::vector<RowFailure>& failures) noexcept {
  RowFailure lowest;
  for (const RowFailure& failure : failures) {
    if (failure.failed() && (!lowest.failed() || failure.row < lowest.row)) lowest = failure;
  }
  return lowest;
}

// The room a split call's result text is given: the guess and 48 bytes a row beyond it, for
// results longer than their input (a UUID from 20 digits, a sum from no text). Pages past what
// is written cost address space only.
[[nodiscard]] inline std::size_t split_text_room(std::size_t guess, std::int64_t rows) noexcept {
  return guess + static_cast<std::size_t>(rows) * 48;
}

// Lowers `stop_row` to `row` when that is lower.
inline void lower_to(std::atomic<std::int64_t>& stop_row, std::int64_t row) noexcept {
  std::int64_t seen = stop_row.load(std::memory_order_relaxed);
  while (row < seen && !stop_row.compare_exchange_weak(seen, row, std::memory_order_relaxed)) {
  }
}

// Where the ranges of a call go when each range's bytes are known from its own rows alone: range
// k adds its own bytes to those of the ranges before it, back to one whose end is known. A range
// gives its own bytes as soon as it has them, before its rows run, so a range waits only for a
// range before it, which runs already (tasks are handed out in order), to have counted its
// bytes. No range waits for another's rows, nor for all the ranges before it to know their ends.
class RangeEnds {
 public:
  explicit RangeEnds(std::size_t ranges)
      : words_(std::make_unique<std::atomic<std::uint64_t>[]>(ranges)) {}

  // Gives range k's own `bytes` and where it starts.
  std::size_t place(std::size_t k, std::size_t bytes) noexcept {
    if (k == 0) {
      give(0, bytes, end_known);
      return 0;
    }
    give(k, bytes, own_known);
    std::size_t before = 0;
    for (std::size_t j = k; j-- > 0;) {
      std::atomic<std::uint64_t>& word = words_[j];
      std::uint64_t seen = word.load(std::memory_order_acquire);
      if (seen == 0) seen = await_set(word);
      before += static_cast<std::size_t>(seen >> 2);
      if ((seen & 3) == end_known) break;
    }
    give(k, before + bytes, end_known);
    return before;
  }

 private:
  // A word is 0 until its range gives something: then its bytes or its end, shifted, and which.
  static constexpr std::uint64_t own_known = 1;
  static constexpr std::uint64_t end_known = 2;

  void give(std::size_t k, std::size_t value, std::uint64_t which) noexcept {
    words_[k].store(static_cast<std::uint64_t>(value) << 2 | which, std::memory_order_release);
    words_[k].notify_all();
  }

  std::unique_ptr<std::atomic<std::uint64_t>[]> words_;
};

// build_in_ranges for rows whose places are known ahead: `row_bytes` bytes each, or as many as
// TextPlan::starts gives them. Each range writes its text and offsets straight there, with no
// buffer of its own to copy from and no wait for the ranges before it. Over 10 M UUIDs (best of
// 15 calls, three processes each) this took 52-55 ms on 2 threads against 58-60 for ranges
// written apart and then copied, and 9.0-9.1 ms on 15 against 9.8-10.0. Written apart and then
// copied past the caches to places known ahead, they took 58-60 and 9.8-10.2 ms. Gives nothing
// when a row took other than its planned bytes (a null, or more or fewer): the caller then
// builds the result as any other.
template <class Runner, class RowsOf>
std::optional<BuiltRows> build_placed(std::int64_t rows, TextPlan plan, Split split,
                                      const Runner& runner, RowsOf& rows_of) {
  const std::size_t row_bytes = plan.row_bytes;
  const InputSizedRows* const starts = plan.starts;
  // Rows whose bytes are read from offsets, or of one size, have their places at once; others
  // are placed range by range, from the bytes of each (RangeEnds).
  const bool looked_back = starts != nullptr && !starts->behind_offsets();
  auto start_of = [&](std::int64_t row) noexcept {
    return starts != nullptr ? starts->bytes_in(0, row) : static_cast<std::size_t>(row) * row_bytes;
  };
  const RangeCut cut(rows, split);
  RangeEnds range_ends(looked_back ? cut.count : 0);
  // The text is given at least the room that ranges written apart get, so that the mappings
  // kept for later results are those they would be otherwise. Mapped at exactly its size, a
  // 10-million-row krn_resource_id result, kept after it was released, left the later calls of
  // a process slow: krn_canonicalize over 10 M names on 15 threads took 324 million rows a
  // second against 594, and two callers gave 0.84× one.
  // Rows placed range by range are given that room alone: a range whose place would pass it
  // has rows other than planned.
  const std::size_t room = split_text_room(plan.bytes, rows);
  TextArrayBuilder builder(
      rows, TextPlan(looked_back ? room : std::max(start_of(rows), room), plan.read_from));
  std::vector<RowFailure> failures(cut.count);
  std::atomic<std::int64_t> stop_row{std::numeric_limits<std::int64_t>::max()};
  std::atomic<bool> out_of_memory{false};
  std::atomic<bool> misplaced{false};
  auto work = [&](std::size_t k, unsigned) noexcept {
    const RowRange rows_in = cut.range(k);
    std::size_t at = 0;
    std::size_t end = 0;
    if (looked_back) {
      // Every range gives its bytes, also one that stops, for the ranges after it to be placed.
      const std::size_t bytes = starts->bytes_in(rows_in.begin, rows_in.end);
      at = range_ends.place(k, bytes);
      end = at + bytes;
    }
    if (rows_in.begin > stop_row.load(std::memory_order_relaxed)) return;
    if (!looked_back) {
      at = start_of(rows_in.begin);
      end = starts != nullptr ? at + starts->bytes_in(rows_in.begin, rows_in.end)
                              : start_of(rows_in.end);
    }
    if (end > builder.data().capacity()) {
      misplaced.store(true, std::memory_order_relaxed);
      return;
    }
    try {
      RowWriter out = builder.placed_writer(rows_in.begin, at, end);
      failures[k] = rows_of(out, rows_in);
      if (!failures[k].failed() && (out.nulls() != 0 || out.size() != end)) {
        misplaced.store(true, std::memory_order_relaxed);
      }
    } catch (const RowsOutgrewPlace&) {
      misplaced.store(true, std::memory_order_relaxed);
    } catch (...) {
      out_of_memory.store(true, std::memory_order_relaxed);
      lower_to(stop_row, rows_in.begin);
    }
    if (failures[k].failed()) lower_to(stop_row, failures[k].row);
  };
  runner(cut.count, split.threads, work);

  if (misplaced.load(std::memory_order_relaxed)) return std::nullopt;
  if (out_of_memory.load(std::memory_order_relaxed)) throw std::bad_alloc();
  BuiltRows built;
  built.failure = lowest_failure(failures);
  if (!built.failure.failed()) built.array = builder.finish(0);
  return built;
}

}  // namespace detail

// Builds the result of `rows` rows, calling rows_of(out, range) for every range. Range 0 writes
// into the result directly; every other range writes its text and its offsets into buffers of its
// thread's and, once its place is known, its thread copies the text there and the offsets, moved
// on by as much, into the result's. The offsets are written to the result once, so that a large
// result's lines are never read in first (copy_offsets_shifted_past_caches).
// A range whose text would pass the end of the result's text is copied after all ranges have
// run, when the text can grow. When rows fail (errors raise) the lowest invalid row of the whole
// input is given, and ranges after an invalid row that is known stop early. Throws
// std::bad_alloc when any range ran out of memory. A plan whose rows all take the same bytes
// (TextPlan::row_bytes), or as many as TextPlan::starts gives them, has its ranges written in
// place instead (detail::build_placed).
template <class Runner, class RowsOf>
BuiltRows build_in_ranges(std::int64_t rows, TextPlan plan, Split split, const Runner& runner,
                          RowsOf&& rows_of) {
  BuiltRows built;
  const std::size_t data_hint = plan.bytes;
  if (split.range_rows >= rows || split.threads < 1) {
    TextArrayBuilder builder(rows, plan);
    built.failure = rows_of(builder.writer(), RowRange{0, rows});
    if (!built.failure.failed()) built.array = builder.finish();
    return built;
  }
  if (plan.row_bytes != 0 || plan.starts != nullptr) {
    std::optional<BuiltRows> placed = detail::build_placed(rows, plan, split, runner, rows_of);
    if (placed) return *placed;
  }
  const detail::RangeCut cut(rows, split);
  const std::size_t ranges = cut.count;
  TextArrayBuilder builder(rows,
                           TextPlan(detail::split_text_room(data_hint, rows), plan.read_from));

  constexpr std::int64_t abandoned = -1;  // the range or one before it stopped: nothing follows
  // A range's place in the result is known once two things have happened, in either order: its
  // rows are computed, and the place of the range before it is known. Whichever comes second
  // works out its place, and that of every following range that was only waiting for that: a
  // sum, with no copying. The thread that computed a range copies its text there, while the text
  // is in that thread's own cache: at once when its place is known, else after its next range.
  // A thread goes on to other ranges with at most `most_waiting` texts waiting, so that one slow
  // thread (preempted by another process, say) holds up no other until then.
  constexpr std::size_t most_waiting = 2;
  struct Range {
    std::atomic<int> arrivals{0};
    std::atomic<int> place_known{0};  // ends[k] and late hold the range's place
    std::size_t size = 0;
    bool stopped = false;
    bool late = false;    // copied after all ranges ran: its text did not fit
    bool copied = false;  // its text is in the result, or there is none to copy
    detail::RangeScratch scratch;  // the range's text and offsets, from its rows until copied
  };
  std::unique_ptr<Range[]> state(new Range[ranges]);
  state[0].arrivals.store(1, std::memory_order_relaxed);  // nothing before range 0
  std::vector<std::int64_t> ends(ranges, abandoned);
  std::vector<RowFailure> failures(ranges);
  std::vector<std::int64_t> nulls(ranges, 0);
  std::vector<detail::RangeSlot<most_waiting>> slots(split.threads);
  const bool past_caches = data_hint >= past_caches_from;
  std::atomic<std::int64_t> stop_row{std::numeric_limits<std::int64_t>::max()};
  std::atomic<bool> out_of_memory{false};

  auto lower_stop = [&](std::int64_t row) { detail::lower_to(stop_row, row); };

  // Works out the place of range k, whose both events have happened, then of each following one
  // that was only waiting for it.
  auto place_from = [&](std::size_t k) noexcept {
    for (;;) {
      Range& range = state[k];
      const std::int64_t at = k == 0 ? 0 : ends[k - 1];
      const bool placed = !range.stopped && at != abandoned;
      ends[k] = placed ? at + static_cast<std::int64_t>(range.size) : abandoned;
      range.late = placed && k > 0 && static_cast<std::size_t>(ends[k]) > builder.data().capacity();
      range.place_known.store(1, std::memory_order_release);
      range.place_known.notify_all();
      if (k + 1 == ranges) return;
      if (state[k + 1].arrivals.fetch_add(1, std::memory_order_acq_rel) != 1) return;
      ++k;
    }
  };

  // Puts the text and the offsets of range k (k > 0), placed in the result's room, where they
  // belong.
  auto put_text = [&](std::size_t k) noexcept {
    const Range& range = state[k];
    const std::int64_t at = ends[k - 1];
    char* const text_to = builder.data().data() + at;
    const char* const text_from = range.scratch.text.data();
    const RowRange rows_in = cut.range(k);
    std::int64_t* const offsets_to = builder.offsets() + rows_in.begin + 1;
    const auto* const offsets_from =
        reinterpret_cast<const std::int64_t*>(range.scratch.offsets.data()) + 1;
    const auto count = static_cast<std::size_t>(rows_in.end - rows_in.begin);
    if (past_caches) {
      copy_past_caches(text_to, text_from, range.size);
      copy_offsets_shifted_past_caches(offsets_to, offsets_from, count, at);
    } else {
      if (range.size > 0) std::memcpy(text_to, text_from, range.size);
      copy_offsets_shifted(offsets_to, offsets_from, count, at);
    }
  };
  auto copy_text = [&](std::size_t k, detail::RangeSlot<most_waiting>& slot) noexcept {
    Range& range = state[k];
    if (range.late) return;
    if (ends[k] != abandoned) put_text(k);
    range.copied = true;
    slot.give_buffers(std::move(range.scratch));
  };

  auto work = [&](std::size_t k, unsigned slot_index) noexcept {
    detail::RangeSlot<most_waiting>& slot = slots[slot_index];
    const RowRange rows_in = cut.range(k);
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
          detail::RangeScratch scratch = slot.take_buffers();
          const auto share = static_cast<std::size_t>(
              static_cast<double>(data_hint) * static_cast<double>(rows_in.end - rows_in.begin) /
              static_cast<double>(rows) * 1.125);
          scratch.text.reserve(std::max<std::size_t>(share, 64));
          scratch.offsets.reserve(static_cast<std::size_t>(cut.rows_each + 1) *
                                  sizeof(std::int64_t));
          RowWriter out = builder.range_writer(
              rows_in.begin, scratch.text, reinterpret_cast<std::int64_t*>(scratch.offsets.data()));
          failures[k] = rows_of(out, rows_in);
          range.size = out.size();
          nulls[k] = out.nulls();
          range.scratch = std::move(scratch);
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
    if (k > 0) slot.add_waiting(k);
    if (range.arrivals.fetch_add(1, std::memory_order_acq_rel) == 1) place_from(k);

    // Copies this thread's texts whose place is known, oldest first. It waits for a place only
    // with too many texts waiting, or among the last ranges, fewer after this one than threads,
    // so that this thread may get no later range to copy them after. Counting the ranges handed
    // out instead would add a second count that every thread changes for every range, beside the
    // runner's own.
    while (slot.has_waiting()) {
      const std::size_t oldest = slot.oldest();
      if (state[oldest].place_known.load(std::memory_order_acquire) == 0) {
        const bool last_ranges = k + split.threads >= ranges;
        if (slot.waiting_count() <= most_waiting && !last_ranges) break;
        detail::await_set(state[oldest].place_known);
      }
      copy_text(oldest, slot);
      slot.drop_oldest();
    }
  };
  runner(ranges, split.threads, work);

  if (out_of_memory.load(std::memory_order_relaxed)) throw std::bad_alloc();
  built.failure = detail::lowest_failure(failures);
  if (built.failure.failed()) return built;

  // Now that nothing else writes the result, in order: the texts that did not fit, which the
  // result grows for, and any whose thread had no later range to copy them after.
  for (std::size_t k = 1; k < ranges; ++k) {
    if (state[k].copied || ends[k] == abandoned) continue;
    if (state[k].late) builder.data().reserve(static_cast<std::size_t>(ends[k]));
    put_text(k);
  }
  std::int64_t null_count = 0;
  for (const std::int64_t count : nulls) null_count += count;
  built.array = builder.finish(null_count);
  return built;
}

}  // namespace corvalen_columns
