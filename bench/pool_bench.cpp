// The pool's cost per call: 16 tasks of 15 µs each on every CPU the process may run on, with a pause
// between calls short enough that the pool's threads still linger (2 µs), about as long as their
// linger (50 µs), and long enough that they sleep (500 µs). The counter `ideal_us` is the time
// the tasks take when every thread starts at once: 15 µs × the rounds of tasks per thread.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>

#include "corvalen_columns/work_pool.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void busy_for(std::chrono::microseconds time) {
  const auto until = Clock::now() + time;
  while (Clock::now() < until) {
  }
}

void BM_RunTasks(benchmark::State& state) {
  cpu_set_t allowed;
  const unsigned cpus =
      sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? static_cast<unsigned>(CPU_COUNT(&allowed)) : 2;
  const unsigned threads = std::max(2u, cpus);
  corvalen_columns::set_pool_threads(threads - 1);
  const std::chrono::microseconds gap(state.range(0));
  constexpr std::size_t tasks = 16;
  constexpr std::chrono::microseconds task_time(15);
  auto work = [&](std::size_t, unsigned) noexcept { busy_for(task_time); };
  for (auto _ : state) {
    state.PauseTiming();
    busy_for(gap);
    state.ResumeTiming();
    corvalen_columns::run_tasks(tasks, threads, work);
  }
  state.counters["ideal_us"] =
      static_cast<double>(task_time.count() * static_cast<long>((tasks + threads - 1) / threads));
  state.counters["threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_RunTasks)->Arg(2)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
