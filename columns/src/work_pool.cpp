// The process's pool of threads: calls posted in a few fixed places, whose tasks callers and pool
// threads take by an atomic counter. Joining and leaving a call take no lock: when a call is
// posted, every lingering thread comes for it at once, and a lock that puts its waiters to sleep
// hands itself on one wake-up at a time, about ten microseconds each on a virtual machine.
#include "corvalen_columns/work_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace corvalen_columns {
namespace {

struct Call {
  std::size_t tasks = 0;
  unsigned helpers_wanted = 0;
  TaskWork work = nullptr;
  void* context = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<unsigned> helpers_joined{0};

  void take_tasks(unsigned slot) noexcept {
    for (;;) {
      const std::size_t task = next.fetch_add(1, std::memory_order_relaxed);
      if (task >= tasks) return;
      work(context, task, slot);
    }
  }
};

// Where one call at a time is posted. A call lives on its caller's stack, so a pool thread counts
// itself among the place's users before it trusts the call it saw there, and the caller waits
// for the users to leave after taking the call down. The counter lives in the pool, which is
// never freed, so it may be touched after the call has gone.
struct alignas(64) Posting {
  std::atomic<bool> taken{false};  // held by one caller from posting until its helpers left
  std::atomic<Call*> call{nullptr};
  std::atomic<unsigned> users{0};
};

// A thread that found nothing looks out for the next call this many pauses (about 50 µs) before
// it sleeps: calls often come one after another (a stream's batches, an engine's morsels, an
// argument's checks before its rows), and a sleeping thread takes tens of microseconds to wake.
constexpr int linger_pauses = 1 << 11;

class Pool {
 public:
  void run(Call& call) {
    if (started_.load(std::memory_order_acquire) < wanted_.load(std::memory_order_relaxed)) {
      std::lock_guard lock(mutex_);
      start_threads();
    }
    Posting* posting = take_posting();
    if (posting == nullptr) {
      call.take_tasks(0);
      return;
    }
    posting->call.store(&call, std::memory_order_seq_cst);
    posted_.fetch_add(1, std::memory_order_seq_cst);
    wake_more(call, 0);
    call.take_tasks(0);
    // No thread joins from here on; those that did finish their tasks and leave.
    posting->call.store(nullptr, std::memory_order_seq_cst);
    for (int spin = 0;; ++spin) {
      const unsigned users = posting->users.load(std::memory_order_seq_cst);
      if (users == 0) break;
      if (spin < linger_pauses) {
        spin_pause();
      } else {
        posting->users.wait(users, std::memory_order_seq_cst);
      }
    }
    posting->taken.store(false, std::memory_order_release);
  }

  void set_threads(unsigned threads) noexcept { wanted_.store(threads, std::memory_order_relaxed); }
  unsigned started() noexcept { return started_.load(std::memory_order_acquire); }

  void stop() noexcept {
    std::vector<std::thread> ending;
    {
      std::lock_guard lock(mutex_);
      stopping_.store(true, std::memory_order_seq_cst);
      ending.swap(threads_);
      started_.store(0, std::memory_order_release);
    }
    posted_.fetch_add(1, std::memory_order_seq_cst);
    posted_.notify_all();
    for (std::thread& thread : ending) thread.join();
    std::lock_guard lock(mutex_);
    stopping_.store(false, std::memory_order_seq_cst);
  }

  // Held while threads are started or stopped, and across fork().
  std::mutex mutex_;

 private:
  // Under the lock. A thread that cannot be started leaves the calls to fewer threads.
  void start_threads() noexcept {
    while (threads_.size() < wanted_.load(std::memory_order_relaxed) &&
           !stopping_.load(std::memory_order_relaxed)) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (...) {
        break;
      }
    }
    started_.store(static_cast<unsigned>(threads_.size()), std::memory_order_release);
  }

  Posting* take_posting() noexcept {
    for (Posting& posting : postings_) {
      if (posting.taken.load(std::memory_order_relaxed)) continue;
      if (!posting.taken.exchange(true, std::memory_order_acquire)) return &posting;
    }
    return nullptr;
  }

  // Wakes up to two sleeping threads for a call that `joined` threads have joined, caller included.
  // Each thread woken for it wakes up to two more, so the caller is not held up waking them all,
  // and they wake in a few rounds rather than one after another.
  void wake_more(const Call& call, unsigned joined) noexcept {
    const unsigned wanted = call.helpers_wanted;
    for (unsigned more = 0; more < 2 && joined * 2 + more < wanted; ++more) {
      if (sleeping_.load(std::memory_order_seq_cst) == 0) return;
      posted_.notify_one();
    }
  }

  // Helps each posted call that still wants help; whether any task was taken.
  bool help() noexcept {
    bool helped = false;
    for (Posting& posting : postings_) {
      Call* const seen = posting.call.load(std::memory_order_acquire);
      if (seen == nullptr) continue;
      posting.users.fetch_add(1, std::memory_order_seq_cst);
      // Still posted now that this thread counts as a user: the caller waits for it to leave.
      if (posting.call.load(std::memory_order_seq_cst) == seen &&
          seen->next.load(std::memory_order_relaxed) < seen->tasks) {
        const unsigned joined = seen->helpers_joined.fetch_add(1, std::memory_order_relaxed);
        if (joined < seen->helpers_wanted) {
          wake_more(*seen, joined + 1);
          seen->take_tasks(joined + 1);
          helped = true;
        }
      }
      if (posting.users.fetch_sub(1, std::memory_order_seq_cst) == 1) posting.users.notify_all();
    }
    return helped;
  }

  void serve() noexcept {
    for (;;) {
      // The count is read before the stop: a stop after it changes the count, so the wait
      // below returns.
      const std::uint32_t seen = posted_.load(std::memory_order_seq_cst);
      if (stopping_.load(std::memory_order_seq_cst)) return;
      if (help()) continue;
      bool posted = false;
      for (int spin = 0; spin < linger_pauses && !posted; ++spin) {
        posted = posted_.load(std::memory_order_acquire) != seen;
        spin_pause();
      }
      if (posted) continue;
      sleeping_.fetch_add(1, std::memory_order_seq_cst);
      posted_.wait(seen, std::memory_order_seq_cst);
      sleeping_.fetch_sub(1, std::memory_order_seq_cst);
    }
  }

  std::array<Posting, pool_postings> postings_{};
  std::atomic<std::uint32_t> posted_{0};  // counts posts; wraps around
  std::atomic<unsigned> sleeping_{0};
  std::atomic<unsigned> started_{0};
  std::atomic<unsigned> wanted_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;  // under the lock
};

// Made at first need and never destroyed, so that no thread is joined while the process exits.
std::atomic<Pool*> pool{nullptr};
std::mutex pool_made;

Pool& the_pool() {
  Pool* existing = pool.load(std::memory_order_acquire);
  if (existing != nullptr) return *existing;
  std::lock_guard lock(pool_made);
  existing = pool.load(std::memory_order_relaxed);
  if (existing == nullptr) {
    existing = new Pool();
    pool.store(existing, std::memory_order_release);
  }
  return *existing;
}

// Across fork(): the forking thread holds the pool's lock, so no thread is being started or
// stopped. The child has none of the pool's threads and none of the other threads' calls: it
// leaves its copy of the pool behind, never touching it again, and makes a pool of its own at
// first need, with the same number of threads.
void before_fork() noexcept {
  pool_made.lock();
  if (Pool* existing = pool.load(std::memory_order_relaxed); existing != nullptr) {
    existing->mutex_.lock();
  }
}
void after_fork_in_parent() noexcept {
  if (Pool* existing = pool.load(std::memory_order_relaxed); existing != nullptr) {
    existing->mutex_.unlock();
  }
  pool_made.unlock();
}
void after_fork_in_child() noexcept {
  pool.store(nullptr, std::memory_order_relaxed);
  pool_made.unlock();
}
[[maybe_unused]] const int fork_handlers =
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);

std::atomic<unsigned> wanted_threads{0};

}  // namespace

void run_tasks(std::size_t tasks, unsigned threads, TaskWork work, void* context) {
  const unsigned helpers = std::min<std::size_t>(threads, tasks) > 1
                               ? static_cast<unsigned>(std::min<std::size_t>(threads, tasks)) - 1
                               : 0;
  if (helpers == 0 || wanted_threads.load(std::memory_order_relaxed) == 0) {
    for (std::size_t task = 0; task < tasks; ++task) work(context, task, 0);
    return;
  }
  Pool& the = the_pool();
  the.set_threads(wanted_threads.load(std::memory_order_relaxed));
  Call call;
  call.tasks = tasks;
  call.helpers_wanted = helpers;
  call.work = work;
  call.context = context;
  the.run(call);
}

void set_pool_threads(unsigned threads) noexcept {
  wanted_threads.store(threads, std::memory_order_relaxed);
}

unsigned pool_call_threads() noexcept {
  return wanted_threads.load(std::memory_order_relaxed) + 1;
}

unsigned pool_threads_started() noexcept {
  Pool* existing = pool.load(std::memory_order_acquire);
  return existing == nullptr ? 0 : existing->started();
}

void stop_pool() noexcept {
  if (Pool* existing = pool.load(std::memory_order_acquire); existing != nullptr) existing->stop();
}

}  // namespace corvalen_columns
