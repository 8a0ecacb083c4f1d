// The thread budget, read once per process, and the pool's end at finalisation.
#include "column_threads.hpp"

#include <atomic>
#include <mutex>

#include "corvalen_columns/thread_budget.hpp"
#include "corvalen_columns/work_pool.hpp"
#include "failures.hpp"
#include "py_ref.hpp"

namespace corvalen_binding {
namespace {

// Read once, at first need, and kept for the process. After fork() the child keeps the parent's.
const corvalen_columns::ThreadBudget& budget() noexcept {
  static std::once_flag read;
  static corvalen_columns::ThreadBudget* kept = nullptr;
  std::call_once(read, [] {
    try {
      kept = new corvalen_columns::ThreadBudget(corvalen_columns::read_thread_budget());
    } catch (...) {
      kept = new (std::nothrow) corvalen_columns::ThreadBudget();
    }
    if (kept != nullptr && kept->error.empty()) {
      corvalen_columns::set_pool_threads(kept->threads - 1);
    }
  });
  static const corvalen_columns::ThreadBudget fallback;
  return kept != nullptr ? *kept : fallback;
}

std::atomic<bool> warned{false};
std::atomic<bool> stop_registered{false};

[[gnu::cold, gnu::noinline]] unsigned raise_budget_error(const std::string& error) noexcept {
  PyErr_SetString(PyExc_ValueError, error.c_str());
  return 0;
}

void stop_pool() {
  corvalen_columns::stop_pool();
  // A later Py_Initialize starts afresh, and its first module object registers again.
  stop_registered.store(false);
}

}  // namespace

unsigned threads_for_call(unsigned requested) noexcept {
  if (requested == 1) return 1;
  const corvalen_columns::ThreadBudget& read = budget();
  if (!read.error.empty()) return raise_budget_error(read.error);
  if (!read.warning.empty() && !warned.exchange(true)) {
    if (PyErr_WarnEx(PyExc_RuntimeWarning, read.warning.c_str(), 1) < 0) return 0;
  }
  return requested == 0 ? read.threads : std::min(requested, read.threads);
}

void stop_pool_at_exit() noexcept {
  if (!stop_registered.exchange(true)) Py_AtExit(stop_pool);
}

PyObject* thread_budget_report(PyObject*, PyObject*) noexcept {
  const corvalen_columns::ThreadBudget& read = budget();
  if (!read.error.empty()) return (raise_budget_error(read.error), nullptr);
  return Py_BuildValue("(Is)", read.threads, read.rule.c_str());
}

}  // namespace corvalen_binding
