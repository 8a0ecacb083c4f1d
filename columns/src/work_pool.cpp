// The process's pool of threads: a queue of calls, each with tasks that callers and pool threads
// take by an atomic counter.
#include "corvalen_columns/work_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <deque>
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
  unsigned helpers_joined = 0;  // under the pool's lock
  unsigned helpers_working = 0;  // under the pool's lock

  [[nodiscard]] bool wants_help() const noexcept {
    return helpers_joined < helpers_wanted && next.load(std::memory_order_relaxed) < tasks;
  }
  void take_tasks(unsigned slot) noexcept {
    for (;;) {
      const std::size_t task = next.fetch_add(1, std::memory_order_relaxed);
      if (task >= tasks) return;
      work(context, task, slot);
    }
  }
};

class Pool {
 public:
  void run(Call& call) {
    {
      std::lock_guard lock(mutex_);
      start_threads();
      calls_.push_back(&call);
      posted_.fetch_add(1, std::memory_order_release);
    }
    // Only as many as the call can use: a woken thread that finds nothing to do still costs.
    for (unsigned helper = 0; helper < call.helpers_wanted; ++helper) wake_.notify_one();
    call.take_tasks(0);
    std::unique_lock lock(mutex_);
    calls_.erase(std::find(calls_.begin(), calls_.end(), &call));
    finished_.wait(lock, [&] { return call.helpers_working == 0; });
  }

  void set_threads(unsigned threads) noexcept {
    std::lock_guard lock(mutex_);
    wanted_ = threads;
  }
  unsigned started() noexcept {
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(threads_.size());
  }

  void stop() noexcept {
    std::vector<std::thread> ending;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      ending.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& thread : ending) thread.join();
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }

  std::mutex mutex_;

 private:
  // Under the lock. A thread that cannot be started leaves the calls to fewer threads.
  void start_threads() noexcept {
    while (threads_.size() < wanted_ && !stopping_) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (...) {
        return;
      }
    }
  }

  Call* call_wanting_help() noexcept {
    for (Call* call : calls_) {
      if (call->wants_help()) return call;
    }
    return nullptr;
  }

  // A thread that finished a call looks out for the next one a little while before it sleeps:
  // calls often come one after another (a stream's batches, an engine's morsels), and a sleeping
  // thread takes tens of microseconds to wake.
  void linger(std::unique_lock<std::mutex>& lock) noexcept {
    const std::uint64_t seen = posted_.load(std::memory_order_acquire);
    lock.unlock();
    for (int spin = 0; spin < 1 << 11; ++spin) {
      if (posted_.load(std::memory_order_acquire) != seen) break;
      spin_pause();
    }
    lock.lock();
  }

  void serve() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
      Call* call = nullptr;
      if (!stopping_ && call_wanting_help() == nullptr) linger(lock);
      wake_.wait(lock, [&] { return stopping_ || (call = call_wanting_help()) != nullptr; });
      if (stopping_) return;
      const unsigned slot = ++call->helpers_joined;
      ++call->helpers_working;
      lock.unlock();
      call->take_tasks(slot);
      lock.lock();
      if (--call->helpers_working == 0) finished_.notify_all();
    }
  }

  std::atomic<std::uint64_t> posted_{0};  // calls ever posted
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Call*> calls_;
  std::vector<std::thread> threads_;
  unsigned wanted_ = 0;
  bool stopping_ = false;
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

// Across fork(): the forking thread holds the pool's lock, so the child's copy of the pool is
// in no half-changed state. The child has none of the pool's threads and none of the other
// threads' calls: it leaves that copy behind, never touching it again, and makes a pool of its
// own at first need, with the same number of threads.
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
