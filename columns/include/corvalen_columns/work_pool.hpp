// One pool of threads for the whole process, which every call shares: a call's tasks are taken
// in increasing order by the caller and by up to `threads - 1` of the pool's threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace corvalen_columns {

// The places where calls are posted (run_tasks).
inline constexpr std::size_t pool_postings = 64;

// A hint to the processor that the thread spins waiting, so that it yields its pipeline to the
// other thread of its core.
inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Runs work(context, task, slot) for every task of 0 .. tasks-1, each once, and returns when all
// have run. The caller works too, as slot 0; each pool thread that joins gets a slot of its own,
// 1 .. threads-1, so that a task may use what belongs to its slot. Tasks are handed out in
// increasing order, so a task may wait for an earlier one to finish part of its work: that task
// is already running on another thread. `work` must not throw. A call is posted in one of
// `pool_postings` places for the pool's threads to find; callers at once beyond that many run
// their calls on their own threads.
using TaskWork = void (*)(void* context, std::size_t task, unsigned slot) noexcept;
void run_tasks(std::size_t tasks, unsigned threads, TaskWork work, void* context);

template <class Work>
void run_tasks(std::size_t tasks, unsigned threads, Work& work) {
  run_tasks(tasks, threads,
            [](void* context, std::size_t task, unsigned slot) noexcept {
              (*static_cast<Work*>(context))(task, slot);
            },
            &work);
}

// How many threads the pool keeps besides its callers; set before the first call that uses it.
// Threads are started on first need, up to this many.
void set_pool_threads(unsigned threads) noexcept;

// The threads a call may use in all, the caller's included: the pool's threads and one; 1 until
// set_pool_threads() was called.
[[nodiscard]] unsigned pool_call_threads() noexcept;

// Runs work(begin, end) over rows 0 .. rows-1 in pieces of `piece` rows, on the pool when there
// is more than one piece.
template <class Work>
void for_row_pieces(std::int64_t rows, std::int64_t piece, Work&& work) {
  const auto pieces = static_cast<std::size_t>((rows + piece - 1) / piece);
  if (pieces <= 1) {
    work(std::int64_t{0}, rows);
    return;
  }
  auto task = [&](std::size_t index, unsigned) noexcept {
    const auto begin = static_cast<std::int64_t>(index) * piece;
    work(begin, std::min(rows, begin + piece));
  };
  run_tasks(pieces, pool_call_threads(), task);
}

// The threads the pool has started, for tests.
[[nodiscard]] unsigned pool_threads_started() noexcept;

// Ends every pool thread and waits for them. A call that runs at the same time finishes its
// tasks on its own thread; a later call starts the threads again.
void stop_pool() noexcept;

// Runs a call's tasks on the caller's thread alone, in order: the row loop's seam for tests,
// which cut the rows into ranges without any pool.
struct CallerOnly {
  template <class Work>
  void operator()(std::size_t tasks, unsigned, Work& work) const {
    for (std::size_t task = 0; task < tasks; ++task) work(task, 0);
  }
};

// Runs a call's tasks on the process's pool.
struct OnPool {
  template <class Work>
  void operator()(std::size_t tasks, unsigned threads, Work& work) const {
    run_tasks(tasks, threads, work);
  }
};

}  // namespace corvalen_columns
