// The thread budget: the module's own variable, then OpenMP's, then the CPUs the process may run
// on, read from a made-up /proc and cgroup tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "corvalen_columns/thread_budget.hpp"

namespace corvalen_columns {
namespace {

namespace fs = std::filesystem;

// Checks how a thread count is chosen, and the rule, error and warning text reported with it,
// without touching the real environment or machine. Each test goes through budget_with, which
// stores the given variables in this map, points the reader at a root directory and a CPU count,
// and returns what read_thread_budget decides. The quota test first builds a directory tree with
// FakeRoot and passes its path as that root. The map is shared state, replaced whole on each call,
// so no variable carries over from one case to the next.
std::map<std::string, std::string> variables;

// With the defaults no cgroup files are found, so a call that sets no variables falls through to
// the mask of 8 CPUs.
ThreadBudget budget_with(std::map<std::string, std::string> set, const std::string& root = "/nonexistent",
                         unsigned affinity = 8) {
  variables = std::move(set);
  BudgetSources sources;
  // The returned pointer points into the map's own string, so the map must not change while the
  // budget is being read. At namespace scope the map needs no capture.
  sources.variable = [](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
  sources.root = root;
  sources.affinity_cpus = affinity;
  return read_thread_budget(sources);
}

TEST(ThreadBudget, VariablesComeFirstInOrder) {
  const struct {
    std::map<std::string, std::string> set;
    unsigned threads;
    std::string rule;
  } cases[] = {
      {{{"CORVALEN_COLUMNS_THREADS", "4"}, {"OMP_NUM_THREADS", "2"}}, 4, "CORVALEN_COLUMNS_THREADS=4"},
      {{{"CORVALEN_COLUMNS_THREADS", "64"}, {"OMP_THREAD_LIMIT", "2"}}, 64, "CORVALEN_COLUMNS_THREADS=64"},
      {{{"OMP_NUM_THREADS", "3"}}, 3, "OMP_NUM_THREADS=3"},
      {{{"OMP_NUM_THREADS", "6,2"}}, 6, "OMP_NUM_THREADS=6,2"},
      {{{"OMP_NUM_THREADS", "6"}, {"OMP_THREAD_LIMIT", "2"}}, 2,
       "OMP_NUM_THREADS=6, capped by OMP_THREAD_LIMIT=2"},
      {{{"OMP_THREAD_LIMIT", "5"}}, 5, "the affinity mask: 8 CPUs, capped by OMP_THREAD_LIMIT=5"},
      {{{"CORVALEN_COLUMNS_THREADS", ""}}, 8, "the affinity mask: 8 CPUs"},
      {{}, 8, "the affinity mask: 8 CPUs"},
  };
  for (const auto& c : cases) {
    const ThreadBudget budget = budget_with(c.set);
    // The expected rule doubles as the failure message, to tell which row of the table broke.
    EXPECT_EQ(budget.threads, c.threads) << c.rule;
    EXPECT_EQ(budget.rule, c.rule);
    EXPECT_EQ(budget.error, "");
    EXPECT_EQ(budget.warning, "");
  }
}

TEST(ThreadBudget, TheModulesOwnVariableMustBeAPositiveInteger) {
  // "3x" and "1.5" start with a digit but are still errors: the whole value must be a number,
  // unlike OMP_NUM_THREADS, where "6,2" gives 6.
  for (const char* value : {"abc", "0", "-2", "3x", "1.5"}) {
    const ThreadBudget budget = budget_with({{"CORVALEN_COLUMNS_THREADS", value}});
    EXPECT_EQ(budget.error, std::string("CORVALEN_COLUMNS_THREADS must be a positive integer, not '") +
                                value + "'");
  }
}

TEST(ThreadBudget, AnUnreadableOpenMpValueIsIgnoredWithAWarning) {
  const ThreadBudget budget = budget_with({{"OMP_NUM_THREADS", "abc"}});
  EXPECT_EQ(budget.threads, 8u);
  EXPECT_EQ(budget.warning, "OMP_NUM_THREADS='abc' does not start with a positive integer; ignored");
  // An ignored limit leaves the count from OMP_NUM_THREADS standing, so the result is 2 and not
  // the mask's 8.
  const ThreadBudget limited = budget_with({{"OMP_NUM_THREADS", "2"}, {"OMP_THREAD_LIMIT", "x"}});
  EXPECT_EQ(limited.threads, 2u);
  EXPECT_EQ(limited.warning, "OMP_THREAD_LIMIT='x' is not a positive integer; ignored");
}

// A tree with the files the budget reads: /proc/self/{cgroup,mountinfo} and the cgroup files.
class FakeRoot {
 public:
  FakeRoot() {
    // The counter gives each instance in the process its own directory, even under the same seed.
    root_ = fs::temp_directory_path() / ("budget-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + std::to_string(counter_++));
    // Clears what a run that ended before its destructor may have left under the same name.
    fs::remove_all(root_);
  }
  ~FakeRoot() { fs::remove_all(root_); }
  void write(const std::string& path, const std::string& text) const {
    // The path must be relative: joining an absolute one would replace the root and write outside
    // the tree.
    const fs::path file = root_ / path;
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // budget is read.
    std::ofstream(file) << text;
  }
  [[nodiscard]] std::string path() const { return root_.string(); }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

TEST(ThreadBudget, ACgroupQuotaCapsTheAffinityMask) {
  const std::string v2_mount = "30 24 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
  {
    // The lowest quota along the path wins, rounded up: 1.5 CPUs in the parent give 2.
    FakeRoot root;
    root.write("proc/self/cgroup", "0::/outer/inner\n");
    root.write("proc/self/mountinfo", v2_mount);
    // "max" means no quota at this level, so the limit has to come from the parent.
    root.write("sys/fs/cgroup/outer/inner/cpu.max", "max 100000\n");
    root.write("sys/fs/cgroup/outer/cpu.max", "150000 100000\n");
    const ThreadBudget budget = budget_with({}, root.path());
    EXPECT_EQ(budget.threads, 2u);
    // The rule names the directory whose quota won, not the process's own cgroup.
    EXPECT_EQ(budget.rule, "the CPU quota of cgroup " + root.path() + "/sys/fs/cgroup/outer: 2 CPUs");
  }
  {
    // No quota anywhere, or one above the mask: the mask.
    FakeRoot root;
    root.write("proc/self/cgroup", "0::/a\n");
    root.write("proc/self/mountinfo", v2_mount);
    // 1200000 / 100000 is 12 CPUs: above a mask of 8, which then decides, but below one of 16.
    root.write("sys/fs/cgroup/a/cpu.max", "1200000 100000\n");
    EXPECT_EQ(budget_with({}, root.path()).threads, 8u);
    EXPECT_EQ(budget_with({}, root.path(), 16).threads, 12u);
  }
  {
    // cgroup v1: the cpu controller's hierarchy, mounted at its own root.
    FakeRoot root;
    // The memory line comes first with another path, so the right line must be picked by its
    // controller.
    root.write("proc/self/cgroup", "5:memory:/x\n4:cpu,cpuacct:/job\n");
    root.write("proc/self/mountinfo",
               "40 30 0:35 / /sys/fs/cgroup/cpu,cpuacct rw shared:9 - cgroup cgroup rw,cpu,cpuacct\n");
    // 300000 / 100000 gives the 3 CPUs expected below.
    root.write("sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "300000\n");
    root.write("sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n");
    // In v1 a quota of -1 means unlimited, so the root level must not lower or replace the job's
    // 3.
    root.write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
    root.write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(budget_with({}, root.path()).threads, 3u);
    // OpenMP's variable comes before the quota.
    EXPECT_EQ(budget_with({{"OMP_NUM_THREADS", "7"}}, root.path()).threads, 7u);
  }
}

}  // namespace
}  // namespace corvalen_columns
