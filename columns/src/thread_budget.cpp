// Reading the thread budget: environment variables, the affinity mask and cgroup CPU quotas.
#include "corvalen_columns/thread_budget.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace corvalen_columns {
namespace {

// Far beyond any machine; keeps a typo of many digits from asking for millions of threads.
constexpr unsigned most_threads = 4096;

// Accepts only digits once blanks and tabs at both ends are dropped: " 8 " gives 8, while "8x",
// "-1" and "0" give nothing. A value above most_threads is lowered to it, so "100000" gives 4096,
// but one too large for 64 bits is refused, as from_chars reports an error for it.
std::optional<unsigned> positive_integer(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without an error at the first character that is no digit, so `end` must also
  // have reached the end of the text: "4x" would otherwise pass as 4.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0) {
    return std::nullopt;
  }
  return static_cast<unsigned>(std::min<std::uint64_t>(value, most_threads));
}

// A file that cannot be opened reads as empty text, from which the callers below get no quota;
// none of them has to test for existence.
std::string read_file(const std::string& path) {
  std::ifstream file(path);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The parts are views into `text`, whose characters must outlive them. Empty parts are kept, and
// even an empty text gives one part, so front() on the result is valid.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// CPUs a quota of `quota` microseconds per `period` gives, rounded up; nothing for no quota.
std::optional<unsigned> quota_cpus(std::string_view quota, std::string_view period) {
  std::int64_t q = 0;
  std::int64_t p = 0;
  // Texts that are not numbers end here, such as the "max" that cgroup v2 writes for no quota, and
  // so does the -1 of cgroup v1, through q <= 0. The test of p also keeps the division below from
  // dividing by zero.
  if (std::from_chars(quota.data(), quota.data() + quota.size(), q).ec != std::errc() ||
      std::from_chars(period.data(), period.data() + period.size(), p).ec != std::errc() ||
      q <= 0 || p <= 0) {
    return std::nullopt;
  }
  // A quota of 150000 per 100000 gives 249999 / 100000 = 2 CPUs.
  return static_cast<unsigned>(std::min<std::int64_t>((q + p - 1) / p, most_threads));
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Zero `cpus` means that no quota was found; `where` is the directory that the lowest one came
// from.
struct Quota {
  unsigned cpus = 0;
  std::string where;
};

// The smallest quota of the process's cgroup and its parents, in the hierarchy mounted at
// `mount` (whose own path in the hierarchy is `mount_root`) for the cgroup `path`.
template <class ReadQuota>
void lowest_quota(const std::string& mount, std::string_view mount_root, std::string path,
                  ReadQuota read_quota, Quota& lowest) {
  // The cgroup's path as seen below the mount point.
  if (mount_root != "/" && path.starts_with(mount_root)) path = path.substr(mount_root.size());
  // Goes from the cgroup up to the mount point, as a parent's quota binds its children too:
  // "/a/b", then "/a", then "/".
  for (;;) {
    const std::string directory = mount + (path == "/" ? "" : path);
    // Strictly lower, so between equal quotas the one read first, deeper in the tree, stays the
    // one reported.
    if (const std::optional<unsigned> cpus = read_quota(directory);
        cpus && (lowest.cpus == 0 || *cpus < lowest.cpus)) {
      lowest = {*cpus, directory};
    }
    if (path.empty() || path == "/") return;
    const std::size_t slash = path.rfind('/');
    // A slash at 0 means the parent is the root, as for "/a"; substr would give an empty path
    // there, and the walk goes on with "/" instead.
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
}

// Joins two lists: mountinfo tells where each hierarchy is mounted, and the cgroup file which
// cgroup the process has in it. `lowest` is carried through every walk, so the result is the
// minimum over all hierarchies. `root` goes before the mount points as well as the /proc paths.
Quota cgroup_quota(const std::string& root) {
  Quota lowest;
  // Both texts stay in named strings because the views made by split() point into them throughout
  // the loops.
  const std::string cgroups = read_file(root + "/proc/self/cgroup");
  const std::string mounts = read_file(root + "/proc/self/mountinfo");
  for (std::string_view mount_line : split(mounts, '\n')) {
    // "36 25 0:30 / /sys/fs/cgroup rw,... shared:1 - cgroup2 cgroup2 rw": the fields after " - "
    // are the type, the source and the options.
    const std::size_t dash = mount_line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const std::vector<std::string_view> fields = split(mount_line.substr(0, dash), ' ');
    const std::vector<std::string_view> tail = split(mount_line.substr(dash + 3), ' ');
    if (fields.size() < 5 || tail.size() < 3) continue;
    const std::string_view mount_root = fields[3];
    const std::string mount = root + std::string(fields[4]);
    if (tail[0] == "cgroup2") {
      for (std::string_view line : split(cgroups, '\n')) {
        // The cgroup v2 entry has no controller list: "0::/user.slice" leaves "/user.slice" as the
        // path.
        if (!line.starts_with("0::")) continue;
        lowest_quota(mount, mount_root, std::string(line.substr(3)),
                     [](const std::string& directory) -> std::optional<unsigned> {
                       const std::string max = trimmed(read_file(directory + "/cpu.max"));
                       const std::vector<std::string_view> parts = split(max, ' ');
                       // The file holds quota and period, so "200000 100000" gives 2 CPUs. A
                       // missing file splits into one empty part and counts as no quota.
                       if (parts.size() != 2) return std::nullopt;
                       return quota_cpus(parts[0], parts[1]);
                     },
                     lowest);
      }
    } else if (tail[0] == "cgroup") {
      const std::vector<std::string_view> options = split(tail[2], ',');
      // Whole names are compared, so a hierarchy with only "cpuset" or "cpuacct" is not taken for
      // the one with the CPU quota.
      if (std::find(options.begin(), options.end(), "cpu") == options.end()) continue;
      for (std::string_view line : split(cgroups, '\n')) {
        // "4:cpu,cpuacct:/user.slice"
        const std::vector<std::string_view> parts = split(line, ':');
        if (parts.size() < 3) continue;
        const std::vector<std::string_view> controllers = split(parts[1], ',');
        if (std::find(controllers.begin(), controllers.end(), "cpu") == controllers.end()) continue;
        lowest_quota(mount, mount_root, std::string(parts[2]),
                     [](const std::string& directory) -> std::optional<unsigned> {
                       return quota_cpus(trimmed(read_file(directory + "/cpu.cfs_quota_us")),
                                         trimmed(read_file(directory + "/cpu.cfs_period_us")));
                     },
                     lowest);
      }
    }
  }
  return lowest;
}

unsigned affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 asks for the calling thread's mask. If it cannot be read, the budget falls back to one
  // thread.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

std::string quoted(std::string_view text) {
  std::string out(1, '\'');
  out.append(text);
  out.push_back('\'');
  return out;
}

}  // namespace

// The library's own variable decides alone. Without it, OMP_NUM_THREADS sets the count, else the
// smaller of affinity and quota, and OMP_THREAD_LIMIT caps either. With 16 CPUs in the mask, a
// quota of 4 and a limit of 2, the budget is 2, and `rule` names both the quota and the cap.
ThreadBudget read_thread_budget(const BudgetSources& sources) {
  ThreadBudget budget;
  if (const char* own = sources.variable("CORVALEN_COLUMNS_THREADS"); own != nullptr && *own) {
    if (const std::optional<unsigned> threads = positive_integer(own)) {
      budget.threads = *threads;
      budget.rule = "CORVALEN_COLUMNS_THREADS=" + std::string(own);
    } else {
      // A bad value is an error with no fallback, and `threads` is not assigned here, whereas bad
      // OMP values below only add a warning.
      budget.error = "CORVALEN_COLUMNS_THREADS must be a positive integer, not " + quoted(own);
    }
    return budget;
  }

  // Parsed first but applied last, once the count it caps is known.
  std::optional<unsigned> limit;
  if (const char* text = sources.variable("OMP_THREAD_LIMIT"); text != nullptr && *text) {
    limit = positive_integer(text);
    if (!limit) {
      budget.warning = "OMP_THREAD_LIMIT=" + quoted(text) + " is not a positive integer; ignored";
    }
  }
  std::optional<unsigned> omp;
  if (const char* text = sources.variable("OMP_NUM_THREADS"); text != nullptr && *text) {
    // A list for nested levels, "4,2": the first is the outer level's.
    omp = positive_integer(split(text, ',').front());
    if (!omp) {
      if (!budget.warning.empty()) budget.warning += "; ";
      budget.warning +=
          "OMP_NUM_THREADS=" + quoted(text) + " does not start with a positive integer; ignored";
    } else {
      budget.threads = *omp;
      budget.rule = "OMP_NUM_THREADS=" + std::string(text);
    }
  }
  if (!omp) {
    const unsigned affinity = sources.affinity_cpus != 0 ? sources.affinity_cpus : affinity_cpus();
    budget.threads = affinity;
    budget.rule = "the affinity mask: " + std::to_string(affinity) + " CPUs";
    // An equal quota changes nothing, and the affinity mask stays the stated rule.
    if (const Quota quota = cgroup_quota(sources.root); quota.cpus != 0 && quota.cpus < affinity) {
      budget.threads = quota.cpus;
      budget.rule = "the CPU quota of cgroup " + quota.where + ": " + std::to_string(quota.cpus) +
                    " CPUs";
    }
  }
  if (limit && *limit < budget.threads) {
    budget.threads = *limit;
    budget.rule += ", capped by OMP_THREAD_LIMIT=" + std::to_string(*limit);
  }
  return budget;
}

ThreadBudget read_thread_budget() {
  BudgetSources sources;
  sources.variable = [](const char* name) -> const char* { return std::getenv(name); };
  return read_thread_budget(sources);
}

}  // namespace corvalen_columns
