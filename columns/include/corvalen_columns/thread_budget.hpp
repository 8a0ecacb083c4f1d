// How many threads one call may use in all: read once from the environment and the system.
#pragma once

#include <string>

namespace corvalen_columns {

struct ThreadBudget {
  unsigned threads = 1;
  std::string rule;     // what gave `threads`, for reports: "OMP_NUM_THREADS=2"
  std::string error;    // when not empty, the module's own variable is unusable: calls raise it
  std::string warning;  // when not empty, a variable that was ignored, to be said once
};

// Where the budget is read from; tests give their own.
struct BudgetSources {
  // The value of an environment variable, or null when it is not set.
  const char* (*variable)(const char* name) = nullptr;
  // Prefixed to /proc/self/cgroup, /proc/self/mountinfo and the cgroup files.
  std::string root;
  // The CPUs in the process's affinity mask; 0 to ask the system.
  unsigned affinity_cpus = 0;
};

// In order: CORVALEN_COLUMNS_THREADS, a positive integer, else an error; else OMP_NUM_THREADS,
// its first entry, as Arrow reads it, an unreadable value being ignored with a warning; else the
// CPUs the process may run on, its affinity mask within its cgroup's CPU quota (v1 or v2, the
// process's cgroup and its parents, rounded up). OMP_THREAD_LIMIT caps the last two, as in Arrow.
[[nodiscard]] ThreadBudget read_thread_budget(const BudgetSources& sources);
[[nodiscard]] ThreadBudget read_thread_budget();

}  // namespace corvalen_columns
